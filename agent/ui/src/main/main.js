// The main window's page: start-up, the tabs and the shell's DOM events.
import { $$, applyTexts } from '../shared/dom.js';
import { markTab, tabInAddress, onPageReloaded } from '../shared/tabs.js';
import { takeLimits } from '../features/limits.js';
import T from './texts.js';
import { state, hooks, silent, toast, RELOADED_TOAST_MS } from './page.js';
import { installViews, drawAppInfo, chooseView, startTimers } from './views.js';
import { installTextTabs, updateCounter } from './text-tabs.js';
import { installFilePanel, resumeFileRun } from './file-panel.js';
import { installSettings, openSettings } from './settings.js';
import { installDialogs, openDiagnose } from './dialogs.js';

function selectTab(tab) {
  state.tab = tab;
  markTab(tab);
  hooks.drawFilePanel();
  if (tab === 'settings' && state.view === 'main') openSettings();
}

let started;
const startedOnce = new Promise((resolve) => {
  started = resolve;
});

function installTabs() {
  const tabs = $$('[role="tab"]');
  for (const button of tabs) {
    button.addEventListener('click', () => selectTab(button.dataset.tab));
    button.addEventListener('keydown', (event) => {
      const step = { ArrowRight: 1, ArrowLeft: -1 }[event.key];
      if (!step) return;
      event.preventDefault();
      const next = tabs[(tabs.indexOf(button) + step + tabs.length) % tabs.length];
      next.focus();
      selectTab(next.dataset.tab);
    });
  }
  hooks.selectTab = selectTab;
}

function installEvents() {
  window.addEventListener('velmir-open-diagnose', () => openDiagnose());
  window.addEventListener('velmir-open-settings', () => selectTab('settings'));
  window.addEventListener('velmir-open-tools', () => {
    if (state.view === 'main' && state.tab === 'settings') selectTab('encrypt');
  });
  onPageReloaded(async () => {
    toast(T.PAGE_RELOADED, RELOADED_TOAST_MS);
    // A file run the old page started goes on without it: the card comes back with it.
    await startedOnce;
    if (state.view === 'main') await resumeFileRun();
  });
}

async function start() {
  applyTexts(T);
  installViews();
  installTextTabs();
  installFilePanel();
  installSettings();
  installDialogs();
  installTabs();
  installEvents();
  selectTab(tabInAddress() ?? 'encrypt');
  startTimers();
  // Until app_info answers, the loading view shows; a limit it gives takes the place of the page's
  // own (1 MiB of text, 2 GiB files).
  state.appInfo = await silent('app_info');
  takeLimits(state.appInfo);
  drawAppInfo();
  updateCounter();
  await chooseView();
  started();
  if (state.appInfo?.open_diagnose === true) await openDiagnose();
}

start();
