// Small DOM helpers. Every text a page shows goes in as text, never as markup.

export const $ = (selector, root = document) => root.querySelector(selector);
export const $$ = (selector, root = document) => [...root.querySelectorAll(selector)];

export function el(tag, options = {}, children = []) {
  const element = document.createElement(tag);
  const { className, text, attrs, hidden } = options;
  if (className) element.className = className;
  if (text !== undefined) element.textContent = text;
  if (hidden) element.hidden = true;
  for (const [name, value] of Object.entries(attrs ?? {})) element.setAttribute(name, value);
  element.append(...children);
  return element;
}

export function show(element, visible) {
  element.hidden = !visible;
}

export function setText(element, text) {
  element.textContent = text ?? '';
}

// Fills the page's fixed texts from its texts module: data-t (text), data-t-label (aria-label),
// data-t-title (tooltip), data-t-placeholder and data-t-alt. A key that the module lacks is a fault of the
// page, reported at once.
export function applyTexts(texts, root = document) {
  const take = (key) => {
    if (typeof texts[key] !== 'string') throw new Error(`page text ${key} is missing`);
    return texts[key];
  };
  for (const node of root.querySelectorAll('[data-t]')) node.textContent = take(node.dataset.t);
  for (const node of root.querySelectorAll('[data-t-label]')) node.setAttribute('aria-label', take(node.dataset.tLabel));
  for (const node of root.querySelectorAll('[data-t-title]')) node.title = take(node.dataset.tTitle);
  for (const node of root.querySelectorAll('[data-t-placeholder]')) node.placeholder = take(node.dataset.tPlaceholder);
  for (const node of root.querySelectorAll('[data-t-alt]')) node.alt = take(node.dataset.tAlt);
}

// Marks a button busy and disabled while its call runs.
export async function whileBusy(button, work) {
  button.disabled = true;
  button.setAttribute('aria-busy', 'true');
  try {
    return await work();
  } finally {
    button.disabled = false;
    button.removeAttribute('aria-busy');
  }
}
