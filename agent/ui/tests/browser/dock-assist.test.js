// The floating Dock and the Desktop Assist popup in headless Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, settle, screenshot } from '../support/browser.js';
import { ok, fail } from '../support/fixtures.js';
import DT from '../../src/dock/texts.js';
import AT from '../../src/assist/texts.js';

let env;
before(async () => {
  env = await startBrowser();
});
after(() => env?.close());

async function openDock(answers, options) {
  const p = await openPage(env, 'dock.html', { answers: { dock_action: ok(null), ...answers }, viewport: { width: 44, height: 44 }, ...options });
  await settle(p.page);
  return p;
}

const dockState = (page) =>
  page.evaluate(() => ({ badge: !document.getElementById('badge').hidden, label: document.getElementById('dock').getAttribute('aria-label'), title: document.getElementById('dock').title }));

test('Dock: the long poll, the badge and the label; failures retried after 2 s', async () => {
  const p = await openDock({ dock_wait: [ok({ signed_in: false }), { hold: true }] });
  const { page, ipc } = p;
  assert.deepEqual(await dockState(page), { badge: true, label: DT.SIGNED_OUT, title: DT.SIGNED_OUT });
  await screenshot(page, 'dock-signed-out', { minInk: 0.3 });
  assert.deepEqual((await ipc.calls('dock_wait')).map((c) => c.args), [{}, { seen: 'out' }]);
  await ipc.release('dock_wait', ok({ signed_in: true }));
  await settle(page);
  assert.deepEqual(await dockState(page), { badge: false, label: DT.OPEN_VELMIR, title: DT.OPEN_VELMIR });
  await screenshot(page, 'dock', { minInk: 0.3 });
  assert.deepEqual((await ipc.calls('dock_wait')).at(-1).args, { seen: 'in' });
  await ipc.release('dock_wait', fail('internal', 'Something broke.'));
  await settle(page);
  const calls = (await ipc.calls('dock_wait')).length;
  await page.clock.runFor(1999);
  assert.equal((await ipc.calls('dock_wait')).length, calls);
  await page.clock.runFor(1);
  await settle(page);
  assert.equal((await ipc.calls('dock_wait')).length, calls + 1);
  assert.deepEqual((await ipc.calls('dock_wait')).at(-1).args, { seen: 'in' });
  await p.assertClean();
});

test('Dock: a press that moves 3 px opens the panel; 4 px drags once and does not open', async () => {
  const p = await openDock({ dock_wait: { hold: true } });
  const { page, ipc } = p;
  const press = async (moves) => {
    await page.mouse.move(20, 20);
    await page.mouse.down();
    for (const [dx, dy] of moves) await page.mouse.move(20 + dx, 20 + dy);
    await page.mouse.up();
  };
  await press([[3, 0]]);
  await press([[2, 2], [0, 4]]);
  await press([[0, 2]]);
  assert.deepEqual((await ipc.calls('dock_action')).map((c) => c.args.action), ['open', 'drag', 'open']);
  await page.mouse.click(20, 20, { button: 'right' });
  assert.deepEqual((await ipc.calls('dock_action')).at(-1).args, { action: 'menu' });
  const prevented = await page.evaluate(() => {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.getElementById('dock').dispatchEvent(event);
    return event.defaultPrevented;
  });
  assert.ok(prevented, 'the web view menu is suppressed');
  await p.assertClean();
});

test('Dock: dropped files go to the agent, all of them; without the interface nothing happens', async () => {
  const drop = (page) =>
    page.evaluate(() => {
      const data = new DataTransfer();
      data.items.add(new File(['1'], 'one.txt'));
      data.items.add(new File(['2'], 'two.txt'));
      const dock = document.getElementById('dock');
      dock.dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: data }));
      const lit = dock.classList.contains('drop-target');
      const over = new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: data });
      dock.dispatchEvent(over);
      dock.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
      return { lit, accepted: over.defaultPrevented, after: dock.classList.contains('drop-target') };
    });
  const p = await openDock({ dock_wait: { hold: true } });
  assert.deepEqual(await drop(p.page), { lit: true, accepted: true, after: false });
  assert.deepEqual((await p.ipc.record()).drops, [{ message: 'velmir-file-drop', names: ['one.txt', 'two.txt'] }]);
  await p.assertClean();
  const bare = await openDock({ dock_wait: { hold: true } }, { fileDrop: false });
  await drop(bare.page);
  assert.deepEqual((await bare.ipc.record()).drops, []);
  await bare.assertClean();
});

// Assist popup.
// The popup window's size for each kind of view, as the agent makes it.
const WINDOW = {
  shield: { width: 216, height: 44 },
  menu: { width: 252, height: 254 },
  busy: { width: 240, height: 56 },
  picker: { width: 320, height: 392 },
  card: { width: 360, height: 250 },
  toast: { width: 360, height: 104 },
};

// `told`: the agent's answer gives the kind's size, as the agent's own does.
async function openAssist(view, { seq = 7, size = WINDOW[view.kind], told = false } = {}) {
  const answer = told ? { seq, view, size: WINDOW[view.kind] } : { seq, view };
  const p = await openPage(env, 'assist.html', {
    answers: { assist_wait: [ok(answer), { hold: true }], assist_action: ok(null) },
    viewport: size,
  });
  await settle(p.page);
  return p;
}

const assistActions = async (ipc) => (await ipc.calls('assist_action')).map((c) => c.args);
const kind = (page) => page.evaluate(() => document.getElementById('content').dataset.kind);

test('Assist: the long poll sends seq back as text; the same seq draws nothing; failures wait 1 s', async () => {
  const p = await openAssist({ kind: 'shield', mode: 'decrypt' }, { seq: 41 });
  const { page, ipc } = p;
  assert.equal(await kind(page), 'shield');
  assert.deepEqual((await ipc.calls('assist_wait')).map((c) => c.args), [{}, { seq: '41' }]);
  await page.evaluate(() => {
    document.querySelector('.shield').dataset.mark = 'kept';
  });
  await ipc.release('assist_wait', ok({ seq: 41, view: { kind: 'toast', tone: 'ok', title: 'x', message: 'y' } }));
  await settle(page);
  assert.equal(await page.evaluate(() => document.querySelector('.shield')?.dataset.mark), 'kept');
  await ipc.release('assist_wait', ok({ seq: 42, view: { kind: 'hidden' } }));
  await settle(page);
  assert.equal(await kind(page), 'hidden');
  assert.equal(await page.evaluate(() => document.getElementById('content').childElementCount), 0);
  assert.deepEqual((await ipc.calls('assist_wait')).at(-1).args, { seq: '42' });
  await ipc.release('assist_wait', fail('internal', 'x'));
  await settle(page);
  const count = (await ipc.calls('assist_wait')).length;
  await page.clock.runFor(999);
  assert.equal((await ipc.calls('assist_wait')).length, count);
  await page.clock.runFor(1);
  await settle(page);
  assert.equal((await ipc.calls('assist_wait')).length, count + 1);
  await p.assertClean();
});

test('Assist shield: the main button, more options, the grip drags', async () => {
  for (const [mode, label, tip] of [
    ['encrypt', AT.ENCRYPT, AT.ENCRYPT_TIP],
    ['decrypt', AT.DECRYPT, AT.DECRYPT_TIP],
  ]) {
    const p = await openAssist({ kind: 'shield', mode });
    const { page, ipc } = p;
    const main = page.locator('.shield-main');
    assert.equal(await main.textContent(), label);
    assert.equal(await main.getAttribute('title'), tip);
    assert.equal(await page.getAttribute('.shield', 'aria-label'), 'Velmir');
    await screenshot(page, `assist-shield-${mode}`, { minInk: 0.05 });
    const more = page.locator('.shield-more');
    // The words themselves, on one line of its small type, whole inside the shield's window.
    assert.equal(await more.evaluate((b) => b.innerText.replace(/\s+/g, ' ')), AT.MORE_OPTIONS);
    const lines = await more.evaluate((b) => {
      const words = document.createRange();
      words.selectNodeContents(b);
      return words.getBoundingClientRect().height / parseFloat(getComputedStyle(b).lineHeight);
    });
    assert.equal(Math.round(lines), 1, `${mode}: "${AT.MORE_OPTIONS}" takes ${lines.toFixed(2)} lines`);
    const box = await more.boundingBox();
    const cut = await more.evaluate((b) => b.scrollWidth > b.clientWidth || b.scrollHeight > b.clientHeight);
    // Inside the shield's window.
    assert.ok(!cut && box.x + box.width <= WINDOW.shield.width && box.y + box.height <= WINDOW.shield.height, JSON.stringify(box));
    await main.click();
    await page.getByRole('button', { name: AT.MORE_OPTIONS }).click();
    const grip = await page.locator('.grip').boundingBox();
    await page.mouse.move(grip.x + 4, grip.y + 8);
    await page.mouse.down();
    await page.mouse.up();
    assert.deepEqual(await assistActions(ipc), [{ action: 'open' }, { action: 'menu' }, { action: 'drag' }]);
    await p.assertClean();
  }
});

test('Assist menu: focus, keys that wrap, choosing, and going back', async () => {
  const p = await openAssist({ kind: 'menu', app: 'LibreOffice Writer' });
  const { page, ipc } = p;
  const focused = () => page.evaluate(() => document.activeElement.querySelector('.item-title')?.textContent ?? document.activeElement.getAttribute('role'));
  assert.equal(await focused(), AT.HIDE_FOR_NOW);
  assert.equal(await page.getAttribute('[role="menu"]', 'aria-label'), AT.MENU_LABEL);
  // The head's way back says "Back" in words, as its name and on screen, beside "Options".
  const back = page.getByRole('button', { name: AT.BACK, exact: true });
  assert.equal(await back.evaluate((b) => b.innerText.trim()), AT.BACK);
  assert.equal(await page.textContent('.menu .head-title'), AT.OPTIONS);
  const head = await page.locator('.menu .head').boundingBox();
  const backBox = await back.boundingBox();
  assert.ok(backBox.y >= head.y && backBox.y + backBox.height <= head.y + head.height, JSON.stringify({ head, backBox }));
  await screenshot(page, 'assist-menu');
  await page.keyboard.press('ArrowUp');
  assert.equal(await focused(), AT.OPEN_SETTINGS);
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), AT.HIDE_FOR_NOW);
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'Turn off in LibreOffice Writer');
  await page.keyboard.press('End');
  await page.keyboard.press('ArrowUp');
  assert.equal(await focused(), AT.TURN_OFF_ASSIST);
  await page.keyboard.press('Enter');
  await page.keyboard.press('Home');
  await page.keyboard.press(' ');
  await page.keyboard.press('Escape');
  await page.keyboard.press('ArrowLeft');
  await back.click();
  const mark = (await assistActions(ipc)).length;
  await page.getByRole('menuitem', { name: /Turn off in LibreOffice Writer/ }).click();
  await page.getByRole('menuitem', { name: /Open Velmir settings/ }).click();
  const all = await assistActions(ipc);
  assert.deepEqual(all.slice(0, mark), [{ action: 'disable' }, { action: 'dismiss' }, { action: 'menu_back' }, { action: 'menu_back' }, { action: 'menu_back' }]);
  assert.deepEqual(all.slice(mark), [{ action: 'block_app' }, { action: 'settings' }]);
  await p.assertClean();

  for (const app of [null, '']) {
    const q = await openAssist({ kind: 'menu', app });
    assert.ok(await q.page.getByText(AT.TURN_OFF_IN_THIS_APP).isVisible());
    await q.assertClean();
  }
});

test('Assist busy: the label, Cancel and Escape only when cancel is offered', async () => {
  const p = await openAssist({ kind: 'busy', label: 'Encrypting for Board…', cancel: true });
  const { page, ipc } = p;
  assert.equal(await page.textContent('.busy-label'), 'Encrypting for Board…');
  assert.equal(await page.getAttribute('.busy button', 'title'), AT.STOP_WAITING);
  assert.equal(await page.textContent('.busy button'), AT.CANCEL);
  assert.ok(await page.getByRole('button', { name: AT.CANCEL }).isVisible());
  await screenshot(page, 'assist-busy', { minInk: 0.05 });
  await page.click('.busy button');
  await page.keyboard.press('Escape');
  assert.deepEqual(await assistActions(ipc), [{ action: 'close' }, { action: 'close' }]);
  await p.assertClean();
  // The agent's own labels show whole beside "Cancel".
  for (const label of ['Loading your groups…', 'Encrypting…', 'Decrypting…']) {
    const r = await openAssist({ kind: 'busy', label, cancel: true });
    const whole = await r.page.evaluate(() => {
      const shown = document.querySelector('.busy-label');
      return shown.scrollWidth <= shown.clientWidth && shown.scrollHeight <= shown.clientHeight && document.querySelector('.busy').getBoundingClientRect().bottom <= innerHeight - 4;
    });
    assert.equal(whole, true, label);
    if (label.startsWith('Loading')) await screenshot(r.page, 'assist-busy-loading', { minInk: 0.05 });
    await r.assertClean();
  }
  const q = await openAssist({ kind: 'busy', label: 'Working…', cancel: false });
  assert.equal(await q.page.locator('.busy button').count(), 0);
  await q.page.keyboard.press('Escape');
  assert.deepEqual(await assistActions(q.ipc), []);
  await q.assertClean();
});

const pickerView = (change = {}) => ({
  kind: 'picker',
  last: 'g-board',
  projects: [
    {
      name: 'Finance',
      groups: [
        { id: 'g-pay', name: 'Payroll', status: 'APPROVED', usable: true },
        { id: 'g-board', name: 'Board', status: 'APPROVED', usable: true },
        { id: 'g-audit', name: 'Audit', status: 'PENDING_APPROVAL', usable: false },
      ],
    },
    { name: 'Legal', groups: [{ id: 'g-con', name: 'Contracts', status: 'REJECTED', usable: false }] },
    { name: 'Design', groups: [{ id: 'g-ui', name: 'UI', status: null, usable: true }, { id: 'g-rev', name: 'Review', status: 'REVOKED', usable: false }] },
  ],
  ...change,
});

const entries = (page) =>
  page.evaluate(() => [...document.querySelectorAll('.entry')].map((e) => [e.textContent, e.getAttribute('aria-disabled') === 'true']));
const focusedEntry = (page) => page.evaluate(() => document.activeElement.querySelector('.entry-name')?.textContent ?? null);

test('Assist picker: starts at the last group, steps back to projects, picks', async () => {
  const p = await openAssist(pickerView());
  const { page, ipc } = p;
  assert.equal(await page.getAttribute('[role="dialog"]', 'aria-label'), AT.PICKER_LABEL);
  assert.equal(await page.textContent('.head-title'), 'Finance');
  assert.equal(await page.textContent('.head-step'), AT.STEP_TWO);
  assert.ok(await page.getByRole('button', { name: AT.BACK_TO_PROJECTS }).isVisible());
  assert.deepEqual(await entries(page), [
    ['PayrollThis device is approved', false],
    ['BoardThis device is approvedLast used', false],
    ['AuditPending approval', true],
  ]);
  assert.equal(await focusedEntry(page), 'Board');
  await screenshot(page, 'assist-picker');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focusedEntry(page), 'Payroll', 'Down skips the entry that cannot be chosen and wraps');
  await page.keyboard.press('Backspace');
  assert.equal(await page.textContent('.head-title'), AT.CHOOSE_PROJECT);
  assert.equal(await page.textContent('.head-step'), AT.STEP_ONE);
  assert.equal(await page.getByRole('button', { name: AT.BACK_TO_PROJECTS }).isVisible(), false);
  assert.deepEqual(await entries(page), [
    ['Finance3 groupsLast used›', false],
    ['Legal1 groupNot approved', true],
    ['Design2 groups›', false],
  ]);
  assert.equal(await focusedEntry(page), 'Finance');
  await screenshot(page, 'assist-picker-projects');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focusedEntry(page), 'Design');
  await page.keyboard.press('Enter');
  assert.equal(await page.textContent('.head-title'), 'Design');
  assert.equal(await focusedEntry(page), 'UI');
  await page.keyboard.press('Enter');
  await page.click('.entry >> text=Review');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await page.textContent('.head-title'), AT.CHOOSE_PROJECT);
  await page.click('.entry >> text=Finance');
  await page.click('.entry >> text=Payroll');
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: AT.CLOSE_LABEL }).click();
  assert.deepEqual(await assistActions(ipc), [
    { action: 'pick', value: 'g-ui' },
    { action: 'pick', value: 'g-pay' },
    { action: 'close' },
    { action: 'close' },
  ]);
  await p.assertClean();
});

test('Assist picker: one project opens on its groups without a back button; no usable last', async () => {
  const single = await openAssist(pickerView({ projects: [pickerView().projects[2]], last: null }));
  assert.equal(await single.page.textContent('.head-step'), AT.ONLY_STEP);
  assert.equal(await single.page.getByRole('button', { name: AT.BACK_TO_PROJECTS }).isVisible(), false);
  assert.equal(await focusedEntry(single.page), 'UI');
  await single.page.keyboard.press('Backspace');
  assert.equal(await single.page.textContent('.head-title'), 'Design');
  await single.assertClean();
  const lastUnusable = await openAssist(pickerView({ last: 'g-audit' }));
  assert.equal(await lastUnusable.page.textContent('.head-title'), AT.CHOOSE_PROJECT);
  await lastUnusable.assertClean();
});

test('Assist card: the group line, Copy, Ctrl+C without a selection, Escape', async () => {
  const p = await openAssist({ kind: 'card', text: 'The board meets on Thursday.', group: 'Board', copied: false });
  const { page, ipc } = p;
  assert.equal(await page.getAttribute('[role="dialog"]', 'aria-label'), AT.CARD_LABEL);
  assert.equal(await page.textContent('.head-step'), 'For Board');
  assert.equal(await page.textContent('.card-text'), 'The board meets on Thursday.');
  assert.equal(await page.textContent('.card-note'), AT.CARD_NOTE);
  await screenshot(page, 'assist-card');
  await page.click('.copy');
  await page.keyboard.press('Control+c');
  await page.evaluate(() => {
    const range = document.createRange();
    range.selectNodeContents(document.querySelector('.card-text'));
    window.getSelection().addRange(range);
  });
  await page.keyboard.press('Control+c');
  await page.keyboard.press('Escape');
  assert.deepEqual(await assistActions(ipc), [{ action: 'copy' }, { action: 'copy' }, { action: 'close' }]);
  await ipc.release('assist_wait', ok({ seq: 8, view: { kind: 'card', text: 'x', group: null, copied: true } }));
  await settle(page);
  assert.equal(await page.textContent('.head-step'), AT.WITH_GROUP_KEY);
  assert.equal(await page.textContent('.copy'), '✓' + AT.COPIED);
  await p.assertClean();
});

test('Assist toast: an alert or a status line, and Dismiss', async () => {
  for (const [tone, role] of [
    ['error', 'alert'],
    ['ok', 'status'],
  ]) {
    const p = await openAssist({ kind: 'toast', tone, title: 'Could not decrypt', message: 'This device is not approved for that group.' });
    const { page, ipc } = p;
    assert.equal(await page.getAttribute('.toast', 'role'), role);
    assert.equal(await page.textContent('.toast b'), 'Could not decrypt');
    await screenshot(page, `assist-toast-${tone}`, { minInk: 0.05 });
    await page.getByRole('button', { name: AT.DISMISS }).click();
    assert.deepEqual(await assistActions(ipc), [{ action: 'close' }]);
    const prevented = await page.evaluate(() => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      return event.defaultPrevented;
    });
    assert.ok(prevented);
    await p.assertClean();
  }
});

// The view asks for its card's size, the card laid out at the window's corner at the kind's size
// whatever the window's, in either look: where the desktop shows the window through (rounded
// corners) and where it shows the clear parts black (the framework marks the page; square
// corners). The agent shows the window at that size, so nothing around the card takes a click.
test('Assist fit: the card\'s size in either look, and the window that follows keeps it', async () => {
  for (const [view, shot] of [
    [pickerView(), 'assist-picker'],
    [{ kind: 'shield', mode: 'encrypt' }, 'assist-shield'],
    [{ kind: 'busy', label: 'Encrypting…', cancel: true }, 'assist-busy'],
  ]) {
    for (const opaque of [false, true]) {
      const what = `${view.kind}${opaque ? ', opaque' : ''}`;
      const { width, height } = WINDOW[view.kind];
      const p = await openAssist(view, { seq: 9, told: true });
      const { page, ipc } = p;
      const fits = async () => (await assistActions(ipc)).filter((a) => a.action === 'fit').map((a) => a.value);
      const card = () =>
        page.evaluate(() => {
          const box = document.getElementById('content').firstElementChild.getBoundingClientRect();
          return { left: box.left, top: box.top, right: Math.ceil(box.right), bottom: Math.ceil(box.bottom) };
        });
      if (opaque) {
        await page.evaluate(() => {
          document.documentElement.setAttribute('data-opaque-window', '');
          window.dispatchEvent(new CustomEvent('velmir-window-look'));
        });
        await settle(page);
      }
      const drawn = await card();
      assert.deepEqual([drawn.left, drawn.top], [0, 0], what);
      assert.ok(drawn.right <= width && drawn.bottom <= height, `${what}: ${JSON.stringify(drawn)}`);
      assert.deepEqual(await fits(), [`9:${drawn.right}x${drawn.bottom}`], what);
      if (view.kind === 'picker') assert.ok(drawn.bottom < height, `${what}: the picker's card is shorter than its kind`);
      // The window follows: the card keeps its size, nothing scrolls, nothing more is asked.
      await page.setViewportSize({ width: drawn.right, height: drawn.bottom });
      await settle(page);
      assert.deepEqual(await card(), drawn, what);
      assert.equal(await page.evaluate(() => document.documentElement.scrollHeight <= innerHeight && document.documentElement.scrollWidth <= innerWidth), true, what);
      assert.equal((await fits()).length, 1, what);
      await screenshot(page, `${shot}${opaque ? '-opaque' : ''}-fitted`, { minInk: 0.05 });
      await p.assertClean();
    }
  }
});

// On a loaded desktop the page draws a view before its window has grown from the view before:
// focusing the view's first entry then scrolls the page under the small window. The view still
// asks for its whole card, which the window shows unscrolled once it has that size.
test('Assist fit: a view drawn in the window of the view before asks for its whole card', async () => {
  const shield = { seq: 9, view: { kind: 'shield', mode: 'encrypt' }, size: WINDOW.shield };
  for (const view of [pickerView(), { kind: 'menu', mode: 'encrypt', app: 'Text Editor' }, { kind: 'card', text: 'Meet at 10:00', group: 'Finance', copied: false }]) {
    const p = await openPage(env, 'assist.html', {
      answers: { assist_wait: [ok(shield), { hold: true }], assist_action: ok(null) },
      viewport: { width: 157, height: 34 },
    });
    const { page, ipc } = p;
    await page.evaluate(() => {
      document.documentElement.setAttribute('data-opaque-window', '');
      window.dispatchEvent(new CustomEvent('velmir-window-look'));
    });
    await settle(page);
    await ipc.release('assist_wait', ok({ seq: 10, view, size: WINDOW[view.kind] }));
    await settle(page);
    // Whichever box scrolls under the small window (the window's own, or the body's, whose
    // overflow is hidden too), the card asked for stays whole.
    await page.evaluate(() => {
      window.scrollTo(13, 9);
      document.body.scrollLeft = 40;
      document.body.scrollTop = 30;
      window.dispatchEvent(new CustomEvent('velmir-window-look'));
    });
    await settle(page);
    const fits = (await assistActions(ipc)).filter((a) => a.action === 'fit' && a.value.startsWith('10:')).map((a) => a.value);
    assert.ok(fits.length > 0, view.kind);
    assert.equal(new Set(fits).size, 1, `${view.kind}: asked ${fits.join(', ')}`);
    const [width, height] = fits.at(-1).slice(3).split('x').map(Number);
    await page.setViewportSize({ width, height });
    await settle(page);
    const seen = await page.evaluate(() => {
      const box = document.getElementById('content').firstElementChild.getBoundingClientRect();
      return { scrolled: [scrollX, scrollY], right: Math.ceil(box.right), bottom: Math.ceil(box.bottom) };
    });
    assert.deepEqual(seen, { scrolled: [0, 0], right: width, bottom: height }, `${view.kind}: asked ${fits.join(', ')}`);
    assert.ok(height > 100, `${view.kind}: ${height}`);
    await p.assertClean();
  }
});
