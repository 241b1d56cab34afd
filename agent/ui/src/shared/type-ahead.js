// Keys a person types while a page has nothing to type into yet: its window shows while the page
// still asks the agent what to show. They are kept in order and typed into the field that the
// page puts the caret in once it shows one, so that nothing typed while a page finishes loading
// is lost. Only typing is kept (characters, Backspace, Tab, Enter); shortcuts and other keys pass
// as they would.

const TEXT_FIELD = 'textarea, input:not([type]), input[type="text"], input[type="email"], input[type="password"], input[type="search"]';
const FOCUSABLE = 'input, textarea, select, button, a[href], [tabindex]';

const isTextField = (node) => node instanceof HTMLElement && node.matches(TEXT_FIELD);

// The key as it is kept, or null for one that is not typing.
function typedKey(event) {
  if (event.isComposing || event.ctrlKey || event.metaKey) return null;
  if (event.altKey && !event.getModifierState('AltGraph')) return null;
  if (event.key === 'Tab') return event.shiftKey ? 'Shift+Tab' : 'Tab';
  if (event.key === 'Backspace' || event.key === 'Enter') return event.key;
  return [...event.key].length === 1 ? event.key : null;
}

// What a person's typing does to a field: the text at the caret (or in place of the selection),
// or one character taken back. Email fields have no caret to ask: there it is the end.
function edit(field, text, back) {
  let start = field.selectionStart ?? field.value.length;
  const end = field.selectionEnd ?? field.value.length;
  if (back && start === end) start -= [...field.value.slice(0, start)].pop()?.length ?? 0;
  const value = field.value.slice(0, start) + text + field.value.slice(end);
  if (field.maxLength >= 0 && value.length > field.maxLength) return;
  field.value = value;
  if (field.selectionStart !== null) field.setSelectionRange(start + text.length, start + text.length);
  field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: back ? 'deleteContentBackward' : 'insertText', data: back ? null : text }));
}

function moveFocus(step) {
  const order = [...document.querySelectorAll(FOCUSABLE)].filter(
    (node) => !node.disabled && node.tabIndex >= 0 && node.getClientRects().length > 0,
  );
  if (order.length === 0) return;
  const at = order.indexOf(document.activeElement);
  const next = at < 0 ? (step > 0 ? 0 : order.length - 1) : (at + step + order.length) % order.length;
  order[next].focus();
}

function typeKey(key) {
  if (key === 'Tab' || key === 'Shift+Tab') {
    moveFocus(key === 'Tab' ? 1 : -1);
    return;
  }
  const field = document.activeElement;
  // Nowhere to type: the key would have done nothing in the page either.
  if (!isTextField(field) || field.readOnly || field.disabled) return;
  if (key === 'Enter') {
    if (field instanceof HTMLTextAreaElement) edit(field, '\n', false);
    else field.form?.requestSubmit();
  } else if (key === 'Backspace') edit(field, '', true);
  else edit(field, key, false);
}

// Keeps keys from now on until release().
export function createTypeAhead() {
  const kept = [];
  let holding = true;
  window.addEventListener(
    'keydown',
    (event) => {
      if (!holding || isTextField(document.activeElement)) return;
      const key = typedKey(event);
      if (key === null) return;
      event.preventDefault();
      event.stopPropagation();
      kept.push(key);
    },
    true,
  );
  return {
    // Whether keys wait to be typed.
    get pending() {
      return kept.length > 0;
    },
    hold() {
      holding = true;
    },
    // Forgets the kept keys (what was typed goes with the text it was typed for).
    forget() {
      kept.length = 0;
    },
    // Types the kept keys where the caret is, or into `field` when the page put it nowhere to
    // type, and lets keys through again.
    release(field = null) {
      holding = false;
      if (kept.length === 0) return;
      if (!isTextField(document.activeElement)) field?.focus();
      for (const key of kept.splice(0)) typeKey(key);
    },
  };
}
