// Small readers of a page's state for the browser tests.
export const visibleView = (page) =>
  page.evaluate(() => [...document.querySelectorAll('[data-view]')].filter((s) => !s.hidden).map((s) => s.dataset.view));

export const textOf = (page, selector) => page.locator(selector).first().textContent();

export const isShown = (page, selector) => page.locator(selector).first().isVisible();

export const alertText = async (page) => ((await page.locator('#alert').isVisible()) ? page.locator('#alert-text').textContent() : null);

export const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());
