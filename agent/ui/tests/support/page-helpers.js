// Small readers of a page's state for the browser tests.
export const visibleView = (page) =>
  page.evaluate(() => [...document.querySelectorAll('[data-view]')].filter((s) => !s.hidden).map((s) => s.dataset.view));

export const textOf = (page, selector) => page.locator(selector).first().textContent();

export const isShown = (page, selector) => page.locator(selector).first().isVisible();

export const alertText = async (page) => ((await page.locator('#alert').isVisible()) ? page.locator('#alert-text').textContent() : null);

export const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());

// The role, name and description a screen reader gets for an element, from the browser's own
// accessibility tree.
export async function accessible(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { root } = await cdp.send('DOM.getDocument');
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
    const node = nodes.find((n) => !n.ignored);
    return { role: node.role?.value, name: node.name?.value, description: node.description?.value };
  } finally {
    await cdp.detach();
  }
}
