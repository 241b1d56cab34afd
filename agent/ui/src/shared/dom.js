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

// `text` as nodes, with each of `commands` in it as a command to type, which never breaks across
// lines (a line break at the "--" of an option would make it two commands).
export function textWithCommands(text, commands) {
  const nodes = [];
  let rest = text;
  while (rest) {
    let at = -1;
    let found = null;
    for (const command of commands) {
      const index = rest.indexOf(command);
      if (index >= 0 && (at < 0 || index < at)) {
        at = index;
        found = command;
      }
    }
    if (!found) {
      nodes.push(document.createTextNode(rest));
      break;
    }
    if (at > 0) nodes.push(document.createTextNode(rest.slice(0, at)));
    nodes.push(el('code', { className: 'command', text: found }));
    rest = rest.slice(at + found.length);
  }
  return nodes;
}
