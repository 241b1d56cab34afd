// The tab strips of the main window and the tools panel: the chosen tab is selected and in the
// focus order, and only its panel ("panel-{tab}") shows.
import { $$ } from './dom.js';

export function markTab(tab) {
  for (const button of $$('[role="tab"]')) {
    const selected = button.dataset.tab === tab;
    button.setAttribute('aria-selected', String(selected));
    button.tabIndex = selected ? 0 : -1;
  }
  for (const panel of $$('[role="tabpanel"]')) panel.hidden = panel.id !== `panel-${tab}`;
}
