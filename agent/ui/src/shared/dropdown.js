// The drop-down lists of the project and group choosers: a button that shows the chosen entry and
// opens a list box. Entries that cannot be chosen are shown but skipped by the keyboard.

const openLists = new Set();
let documentHooked = false;

function hookDocument() {
  if (documentHooked) return;
  documentHooked = true;
  document.addEventListener(
    'pointerdown',
    (event) => {
      for (const list of [...openLists]) {
        if (!list.list.contains(event.target) && !list.button.contains(event.target)) list.close(false);
      }
    },
    true,
  );
  window.addEventListener('resize', () => {
    for (const list of [...openLists]) list.close(false);
  });
}

// Index of the next choosable entry from `from` in direction `step`; with `wrap`, round the end.
export function nextChoosable(entries, from, step, wrap = false) {
  const count = entries.length;
  for (let i = 1; i <= count; i += 1) {
    const raw = from + step * i;
    if (!wrap && (raw < 0 || raw >= count)) return -1;
    const index = ((raw % count) + count) % count;
    if (entries[index].choosable) return index;
  }
  return -1;
}

// The next choosable entry after `from` whose name starts with `letter`, wrapping round.
export function nextByLetter(entries, from, letter) {
  const wanted = letter.toLocaleLowerCase();
  const count = entries.length;
  for (let i = 1; i <= count; i += 1) {
    const index = (((from + i) % count) + count) % count;
    const entry = entries[index];
    if (entry.choosable && String(entry.name).toLocaleLowerCase().startsWith(wanted)) return index;
  }
  return -1;
}

export class DropDown {
  // button: the <button>; list: an element for the list box; placeholder: the button's text when
  // nothing is chosen; onChange(value) runs when another entry is chosen; place(list, button)
  // positions the open list.
  constructor({ button, list, placeholder, onChange, place }) {
    hookDocument();
    this.button = button;
    this.list = list;
    this.placeholder = placeholder;
    this.onChange = onChange;
    this.place = place;
    this.entries = [];
    this.value = null;
    this.active = -1;
    button.setAttribute('aria-haspopup', 'listbox');
    button.setAttribute('aria-expanded', 'false');
    list.setAttribute('role', 'listbox');
    list.hidden = true;
    if (button.id) list.setAttribute('aria-labelledby', button.getAttribute('aria-labelledby') ?? button.id);
    button.addEventListener('click', () => (this.isOpen() ? this.close(true) : this.open()));
    button.addEventListener('keydown', (event) => {
      if (['ArrowDown', 'ArrowUp', 'Enter', ' '].includes(event.key)) {
        event.preventDefault();
        this.open();
      }
    });
    list.addEventListener('keydown', (event) => this.onListKey(event));
    list.addEventListener('click', (event) => {
      const option = event.target.closest('[role="option"]');
      if (!option) return;
      const index = Number(option.dataset.index);
      if (this.entries[index]?.choosable) this.choose(index);
    });
  }

  // entries: [{value, name, text, choosable}]; `text` is what the list shows (the name with its
  // status word when it differs).
  setEntries(entries, selected) {
    this.entries = entries;
    this.value = entries.some((e) => e.value === selected && e.choosable) ? selected : null;
    const chosen = entries.find((e) => e.value === this.value);
    // A long name is cut with an ellipsis inside its own box, clear of the arrow; the whole name
    // stays the button's text for screen readers and shows on hover.
    const shown = chosen ? chosen.name : this.placeholder;
    const text = document.createElement('span');
    text.className = 'select-text';
    text.textContent = shown;
    this.button.replaceChildren(text);
    if (chosen) this.button.title = chosen.name;
    else this.button.removeAttribute('title');
    this.button.disabled = !entries.some((e) => e.choosable);
    this.list.replaceChildren(
      ...entries.map((entry, index) => {
        const option = document.createElement('div');
        option.setAttribute('role', 'option');
        option.className = entry.choosable ? 'option' : 'option unavailable';
        option.dataset.index = String(index);
        option.dataset.value = entry.value;
        option.tabIndex = -1;
        option.textContent = entry.text ?? entry.name;
        option.setAttribute('aria-selected', String(entry.value === this.value));
        if (!entry.choosable) option.setAttribute('aria-disabled', 'true');
        return option;
      }),
    );
    if (this.button.disabled) this.close(false);
  }

  isOpen() {
    return openLists.has(this);
  }

  open() {
    if (this.button.disabled) return;
    for (const other of [...openLists]) if (other !== this) other.close(false);
    openLists.add(this);
    this.list.hidden = false;
    this.button.setAttribute('aria-expanded', 'true');
    this.place?.(this.list, this.button);
    const selected = this.entries.findIndex((e) => e.value === this.value);
    this.focusEntry(selected >= 0 ? selected : nextChoosable(this.entries, -1, 1));
  }

  close(focusButton) {
    if (!openLists.delete(this)) return;
    this.list.hidden = true;
    this.button.setAttribute('aria-expanded', 'false');
    if (focusButton) this.button.focus();
  }

  focusEntry(index) {
    if (index < 0) return;
    this.active = index;
    this.list.children[index]?.focus();
  }

  choose(index) {
    const entry = this.entries[index];
    const changed = entry.value !== this.value;
    this.setEntries(this.entries, entry.value);
    this.close(true);
    if (changed) this.onChange?.(entry.value);
  }

  onListKey(event) {
    const { key } = event;
    const moves = {
      ArrowDown: () => nextChoosable(this.entries, this.active, 1),
      ArrowUp: () => nextChoosable(this.entries, this.active, -1),
      Home: () => nextChoosable(this.entries, -1, 1),
      End: () => nextChoosable(this.entries, this.entries.length, -1),
    };
    if (moves[key]) {
      event.preventDefault();
      this.focusEntry(moves[key]());
    } else if (key === 'Enter' || key === ' ') {
      event.preventDefault();
      if (this.entries[this.active]?.choosable) this.choose(this.active);
    } else if (key === 'Escape') {
      // Closes the list only: the page's own Escape (closing a window or a dialog) must not run.
      event.preventDefault();
      event.stopPropagation();
      this.close(true);
    } else if (key === 'Tab') {
      this.close(false);
    } else if (key.length === 1 && /\S/u.test(key) && !event.ctrlKey && !event.metaKey && !event.altKey) {
      event.preventDefault();
      this.focusEntry(nextByLetter(this.entries, this.active, key));
    }
  }
}
