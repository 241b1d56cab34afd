// The tab strips of the main window and the tools panel: the chosen tab is selected and in the
// focus order, and only its panel ("panel-{tab}") shows. The chosen tab is kept in the page's
// address ("#settings"): a page the agent has to load again comes back on it.
import { $$ } from './dom.js';

export function markTab(tab) {
  if (window.location.hash !== `#${tab}`) window.history.replaceState(null, '', `#${tab}`);
  for (const button of $$('[role="tab"]')) {
    const selected = button.dataset.tab === tab;
    button.setAttribute('aria-selected', String(selected));
    button.tabIndex = selected ? 0 : -1;
  }
  for (const panel of $$('[role="tabpanel"]')) panel.hidden = panel.id !== `panel-${tab}`;
}

// The tab the page's address names, if the strip has it.
export function tabInAddress() {
  const named = window.location.hash.slice(1);
  return $$('[role="tab"]').some((button) => button.dataset.tab === named) ? named : null;
}

// Calls `say` once if the agent loaded this page again after the page's process ended: what the
// page showed is back, what was typed in it is not. The agent's word may come before or after
// this page's scripts run: a mark on the window, then an event.
export function onPageReloaded(say) {
  const mark = '__velmirPageReloaded';
  if (window[mark] === true) {
    delete window[mark];
    say();
    return;
  }
  window.addEventListener('velmir-page-reloaded', () => {
    delete window[mark];
    say();
  });
}
