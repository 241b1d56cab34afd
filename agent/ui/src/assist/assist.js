// The Desktop Assist popup beside selected text: it draws the view the agent sends and reports
// what the person does; the agent decides everything else.
import { call } from '../core.js';
import { el } from '../shared/dom.js';
import T from './texts.js';
import { RETRY_MS, pickerStart, projectEntries, groupEntries, startHighlight, moveHighlight } from './logic.js';

const content = document.getElementById('content');
const ICON = './halbrenix-icon.svg';
const ignore = () => {};
const send = (action, value) =>
  call('assist_action', value === undefined ? { action } : { action, value }).catch(ignore);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Key handling of the view on screen; replaced on every draw.
let onKey = null;
// Fits again whenever the card on screen changes its size.
const cardWatch = new ResizeObserver(() => fit());
// The view on screen: its seq and the size its kind takes, for the fit.
let shown = null;
let fitSent = '';

function icon(className = 'icon') {
  return el('img', { className, attrs: { src: ICON, alt: '', width: '18', height: '18', draggable: 'false' } });
}

function button(text, className, action, label) {
  const b = el('button', { className, text, attrs: { type: 'button' } });
  if (label) {
    b.setAttribute('aria-label', label);
    b.title = label;
  }
  if (action) b.addEventListener('click', () => send(action));
  return b;
}

// A press on a draggable part, outside its buttons, moves the popup.
function draggable(node) {
  node.classList.add('draggable');
  node.addEventListener('pointerdown', (event) => {
    if (event.button === 0 && !event.target.closest('button')) send('drag');
  });
  return node;
}

function chips(list) {
  return list.map((c) => el('span', { className: `chip ${c.tone}`, text: c.text }));
}

function drawShield(view) {
  const decrypt = view.mode === 'decrypt';
  const main = el('button', { className: 'shield-main', attrs: { type: 'button', title: decrypt ? T.DECRYPT_TIP : T.ENCRYPT_TIP } }, [
    icon(),
    el('span', { text: decrypt ? T.DECRYPT : T.ENCRYPT }),
  ]);
  main.addEventListener('click', () => send('open'));
  const grip = draggable(el('span', { className: 'grip', attrs: { title: T.GRIP, 'aria-label': T.GRIP, role: 'img' } }));
  const more = button(T.MORE_OPTIONS, 'shield-more', 'menu');
  return [el('div', { className: 'shield', attrs: { role: 'toolbar', 'aria-label': T.TOOLBAR_LABEL } }, [grip, main, more])];
}

function itemsKeys(items, choose, back) {
  let index = items.findIndex((i) => i.choosable !== false);
  const focus = (i) => {
    if (i < 0) return;
    index = i;
    items[i].node.focus();
  };
  focus(index);
  return (event) => {
    const entries = items.map((i) => ({ choosable: i.choosable !== false }));
    if (['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(event.key)) {
      event.preventDefault();
      focus(moveHighlight(entries, index, event.key));
    } else if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      if (entries[index]?.choosable) choose(index);
    } else back(event);
  };
}

function drawMenu(view) {
  const app = typeof view.app === 'string' && view.app ? view.app : null;
  const entries = [
    [T.HIDE_FOR_NOW, T.HIDE_FOR_NOW_NOTE, 'dismiss', ''],
    [app ? T.turnOffIn(app) : T.TURN_OFF_IN_THIS_APP, T.TURN_OFF_NOTE, 'block_app', ''],
    [T.TURN_OFF_ASSIST, T.TURN_OFF_ASSIST_NOTE, 'disable', 'danger'],
    null,
    [T.OPEN_SETTINGS, null, 'settings', ''],
  ];
  const items = [];
  const list = entries.map((entry) => {
    if (!entry) return el('div', { className: 'separator', attrs: { role: 'separator' } });
    const [title, note, action, tone] = entry;
    const node = el('button', { className: `menu-item ${tone}`, attrs: { type: 'button', role: 'menuitem', tabindex: '-1' } }, [
      el('span', { className: 'item-title', text: title }),
      ...(note ? [el('span', { className: 'item-note', text: note })] : []),
    ]);
    node.addEventListener('click', () => send(action));
    items.push({ node, action });
    return node;
  });
  const head = draggable(
    el('div', { className: 'head' }, [button(T.BACK, 'icon-button text-button', 'menu_back'), el('span', { className: 'head-title', text: T.OPTIONS }), icon('icon head-icon')]),
  );
  const menu = el('div', { className: 'menu', attrs: { role: 'menu', 'aria-label': T.MENU_LABEL, tabindex: '-1' } }, [head, ...list]);
  content.replaceChildren(menu);
  menu.focus();
  onKey = itemsKeys(
    items,
    (i) => send(items[i].action),
    (event) => {
      if (event.key === 'Escape' || event.key === 'ArrowLeft') {
        event.preventDefault();
        send('menu_back');
      }
    },
  );
  return null;
}

// One line in a small window: the spinner, the label and, when the wait can be given up, "Cancel".
function drawBusy(view) {
  const label = view.label ?? '';
  const parts = [
    el('span', { className: 'spinner', attrs: { 'aria-hidden': 'true' } }),
    el('span', { className: 'busy-label', text: label, attrs: { title: label } }),
  ];
  if (view.cancel) {
    const cancel = button(T.CANCEL, 'button small busy-cancel', 'close');
    cancel.title = T.STOP_WAITING;
    parts.push(cancel);
  }
  onKey = view.cancel
    ? (event) => {
        if (event.key === 'Escape') {
          event.preventDefault();
          send('close');
        }
      }
    : null;
  return [draggable(el('div', { className: 'busy', attrs: { role: 'status' } }, parts))];
}

function drawPicker(view) {
  const projects = Array.isArray(view.projects) ? view.projects : [];
  const several = projects.length > 1;
  const box = el('div', { className: 'picker', attrs: { role: 'dialog', 'aria-label': T.PICKER_LABEL, tabindex: '-1' } });
  content.replaceChildren(box);

  const show = (step, projectIndex) => {
    const inGroups = step === 'groups';
    const entries = inGroups ? groupEntries(view, projectIndex) : projectEntries(view);
    const back = button('‹', 'icon-button back', null, T.BACK_TO_PROJECTS);
    back.hidden = !(inGroups && several);
    back.addEventListener('click', () => show('projects', -1));
    const title = inGroups ? projects[projectIndex]?.name ?? '' : T.CHOOSE_PROJECT;
    const stepLine = inGroups ? (several ? T.STEP_TWO : T.ONLY_STEP) : T.STEP_ONE;
    const head = draggable(
      el('div', { className: 'head' }, [
        back,
        icon('icon head-icon'),
        el('div', { className: 'head-texts' }, [el('p', { className: 'head-title', text: title }), el('p', { className: 'head-step', text: stepLine })]),
        button(T.CLOSE, 'icon-button', 'close', T.CLOSE_LABEL),
      ]),
    );
    const items = entries.map((entry, index) => {
      const node = el(
        'div',
        {
          className: `entry${entry.choosable ? '' : ' unavailable'}`,
          attrs: { role: 'option', tabindex: '-1', 'aria-disabled': String(!entry.choosable) },
        },
        [
          el('div', { className: 'entry-texts' }, [
            el('span', { className: 'entry-name', text: entry.name }),
            ...(entry.line ? [el('span', { className: 'entry-line', text: entry.line })] : []),
          ]),
          ...chips(entry.chips),
          ...(!inGroups && entry.choosable ? [el('span', { className: 'arrow', text: '›', attrs: { 'aria-hidden': 'true' } })] : []),
        ],
      );
      const choose = () => {
        if (!entry.choosable) return;
        if (inGroups) send('pick', entry.id);
        else show('groups', index);
      };
      node.addEventListener('click', choose);
      return { node, choosable: entry.choosable, choose };
    });
    const list = el('div', { className: 'entries', attrs: { role: 'listbox', 'aria-label': title } }, items.map((i) => i.node));
    box.replaceChildren(head, list, el('p', { className: 'foot', text: T.PICKER_KEYS }));
    const start = startHighlight(entries, inGroups ? view.last : undefined);
    let index = start;
    const focus = (i) => {
      if (i < 0) return;
      index = i;
      items[i].node.focus();
    };
    if (start >= 0) focus(start);
    else box.focus();
    onKey = (event) => {
      const flags = items.map((i) => ({ choosable: i.choosable }));
      if (['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(event.key)) {
        event.preventDefault();
        focus(moveHighlight(flags, index, event.key));
      } else if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        items[index]?.choose();
      } else if (event.key === 'Escape') {
        event.preventDefault();
        send('close');
      } else if ((event.key === 'Backspace' || event.key === 'ArrowLeft') && inGroups && several) {
        event.preventDefault();
        show('projects', -1);
      }
    };
  };
  const start = pickerStart(view);
  show(start.step, start.project);
  return null;
}

function drawCard(view) {
  const copy = el('button', { className: `button small primary copy${view.copied ? ' copied' : ''}`, attrs: { type: 'button' } }, [
    ...(view.copied ? [el('span', { className: 'check', text: '✓', attrs: { 'aria-hidden': 'true' } })] : []),
    el('span', { text: view.copied ? T.COPIED : T.COPY }),
  ]);
  copy.addEventListener('click', () => send('copy'));
  const head = draggable(
    el('div', { className: 'head' }, [
      icon('icon head-icon'),
      el('div', { className: 'head-texts' }, [
        el('p', { className: 'head-title', text: T.DECRYPTED }),
        el('p', { className: 'head-step', text: view.group ? T.forGroup(view.group) : T.WITH_GROUP_KEY }),
      ]),
      button(T.CLOSE, 'icon-button', 'close', T.CLOSE_LABEL),
    ]),
  );
  const card = el('div', { className: 'card', attrs: { role: 'dialog', 'aria-label': T.CARD_LABEL, tabindex: '-1' } }, [
    head,
    el('div', { className: 'card-text', text: view.text ?? '' }),
    el('p', { className: 'card-note', text: T.CARD_NOTE }),
    el('div', { className: 'card-foot' }, [copy]),
  ]);
  content.replaceChildren(card);
  card.focus();
  onKey = (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      send('close');
    } else if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'c') {
      const selected = String(window.getSelection?.() ?? '');
      if (!selected) {
        event.preventDefault();
        send('copy');
      }
    }
  };
  return null;
}

function drawToast(view) {
  const error = view.tone === 'error';
  return [
    el('div', { className: `toast ${error ? 'error' : 'ok'}`, attrs: { role: error ? 'alert' : 'status' } }, [
      el('span', { className: 'toast-icon', text: error ? '!' : '✓', attrs: { 'aria-hidden': 'true' } }),
      el('div', { className: 'toast-texts' }, [el('b', { text: view.title ?? '' }), el('span', { text: view.message ?? '' })]),
      button(T.CLOSE, 'icon-button', 'close', T.DISMISS),
    ]),
  ];
}

const DRAW = { shield: drawShield, menu: drawMenu, busy: drawBusy, picker: drawPicker, card: drawCard, toast: drawToast };

export function draw(view, seq, size) {
  const kind = Object.hasOwn(DRAW, view?.kind) ? view.kind : 'hidden';
  onKey = null;
  content.dataset.kind = kind;
  shown = null;
  cardWatch.disconnect();
  if (kind === 'hidden') {
    content.replaceChildren();
    return;
  }
  const width = Number(size?.width) > 0 ? Number(size.width) : 0;
  const height = Number(size?.height) > 0 ? Number(size.height) : 0;
  // Without the kind's size (an agent that gives none) the card takes the window's.
  for (const [name, length] of [
    ['--view-width', width],
    ['--view-height', height],
  ]) {
    if (length) content.style.setProperty(name, `${length}px`);
    else content.style.removeProperty(name);
  }
  const nodes = DRAW[kind](view);
  if (nodes) content.replaceChildren(...nodes);
  if (seq !== undefined && width && height) shown = { seq, width, height };
  // The card itself is watched: a shield's width changes with its text, inside a content box of
  // a fixed width.
  if (content.firstElementChild) cardWatch.observe(content.firstElementChild);
  fit();
}

// The window takes the size of the view's card on the page (at most the kind's size), and the
// agent shows it only once the page has told it: nothing around the card takes a click from the
// window below, and the window never shows a view the page has not drawn. The card is measured
// from the corner of the content it lies in, not from the window's: a view is often drawn while
// the window still has the size of the view before, and focusing its first entry then scrolls
// the page (the window's or the body's own scroll) under that size, which would take the
// scrolled-off part from the card's size.
function fit() {
  if (!shown) return;
  let { width, height } = shown;
  const card = content.firstElementChild;
  if (card) {
    const box = card.getBoundingClientRect();
    const corner = content.getBoundingClientRect();
    width = Math.min(width, Math.max(1, Math.ceil(box.right - corner.left)));
    height = Math.min(height, Math.max(1, Math.ceil(box.bottom - corner.top)));
  }
  const value = `${shown.seq}:${width}x${height}`;
  if (value === fitSent) return;
  fitSent = value;
  send('fit', value);
}

// The long poll: `seq` goes back as the text it came as; an answer with a new seq is drawn.
async function watchViews() {
  let held = null;
  for (;;) {
    try {
      const answer = await call('assist_wait', held === null ? {} : { seq: String(held) });
      if (answer && answer.seq !== held) {
        held = answer.seq;
        draw(answer.view, String(answer.seq), answer.size);
      }
    } catch {
      await pause(RETRY_MS);
    }
  }
}

document.addEventListener('keydown', (event) => onKey?.(event));
window.addEventListener('velmir-window-look', fit);
window.addEventListener('contextmenu', (event) => event.preventDefault());
watchViews();
