// The tools panel of the Dock in headless Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, settle, screenshot } from '../support/browser.js';
import { textOf, isShown, clipboard } from '../support/page-helpers.js';
import { signedIn, workspace, latency, ok, fail, G } from '../support/fixtures.js';
import { sizeText } from '../../src/shared/format.js';
import T from '../../src/tools/texts.js';

let env;
before(async () => {
  env = await startBrowser();
});
after(() => env?.close());

// The agent's panel is 340 px wide and at most 520 px high.
const WIDTH = 340;
const MAX_HEIGHT = 520;
const VIEWPORT = { width: WIDTH, height: MAX_HEIGHT };
// No app_info: the panel may not call it (the agent's permission table gives it to the main
// window alone), so a call of it stays unanswered and fails the test.
const toolsAnswers = (change = {}) => ({
  session_info: ok(signedIn()),
  workspace: ok(workspace()),
  tools_action: ok(null),
  file_intake: ok({ new_file: true, not_taken: [], more: 0 }),
  ...change,
});

const dropped = (change = {}) => ({ name: 'budget.xlsx', size: 4096, decrypt: false, start_for: null, ...change });

async function open(change, options) {
  const p = await openPage(env, 'tools.html', { answers: toolsAnswers(change), viewport: VIEWPORT, ...options });
  await settle(p.page);
  await p.page.clock.runFor(25);
  await settle(p.page);
  return p;
}

const section = (page) => page.evaluate(() => [...document.querySelectorAll('[data-section]')].filter((s) => !s.hidden).map((s) => s.dataset.section));
const errorLine = async (page) => ((await isShown(page, '#error-line')) ? textOf(page, '#error-line') : null);
const actions = async (ipc) => (await ipc.calls('tools_action')).map((c) => c.args);

test('start: refresh, "loaded", the height, and the text field focused', async () => {
  const p = await open();
  const { page, ipc } = p;
  const calls = await ipc.calls();
  assert.deepEqual(calls.slice(0, 3).map((c) => [c.cmd, c.args]), [['session_info', {}], ['tools_action', { action: 'loaded' }], ['workspace', {}]]);
  const resize = calls.filter((c) => c.cmd === 'tools_action' && c.args.action === 'resize');
  assert.equal(resize.length, 1);
  assert.match(resize[0].args.value, /^\d+$/);
  const height = await page.evaluate(() => Math.ceil(document.getElementById('head').getBoundingClientRect().height + document.getElementById('inner').scrollHeight + 2));
  assert.equal(resize[0].args.value, String(height));
  assert.deepEqual(await section(page), ['tools']);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'plain-input');
  await screenshot(page, 'tools');
  await p.assertClean();
});

test('keys typed while the panel loads go to its text field, and a hidden panel forgets them', async () => {
  const p = await open({ session_info: { hold: true } });
  const { page, ipc } = p;
  assert.deepEqual(await section(page), ['loading']);
  await page.keyboard.type('Board minutes');
  await page.keyboard.press('Backspace');
  await ipc.release('session_info', ok(signedIn()));
  await settle(page);
  assert.deepEqual(await section(page), ['tools']);
  assert.equal(await page.inputValue('#plain-input'), 'Board minute');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'plain-input');
  await p.assertClean();

  const hidden = await open({ session_info: { hold: true } });
  await hidden.page.keyboard.type('gone');
  await hidden.ipc.dispatch('velmir-tools-hidden');
  await hidden.ipc.release('session_info', ok(signedIn()));
  await settle(hidden.page);
  assert.equal(await hidden.page.inputValue('#plain-input'), '');
  await hidden.assertClean();
});

test('the height is reported again only when it changed by 2 px or more', async () => {
  const p = await open();
  const { page, ipc } = p;
  const resizes = async () => (await actions(ipc)).filter((a) => a.action === 'resize').length;
  const first = await resizes();
  await page.evaluate(() => {
    document.getElementById('inner').append(Object.assign(document.createElement('div'), { className: 'probe' }));
  });
  // Sets the probe's height and waits for the next rendering step, in which the page's resize
  // observer hears of it (a new observer's first report comes in that same step, after the page's).
  const grow = (px) =>
    page.evaluate(
      (height) =>
        new Promise((resolve) => {
          document.querySelector('.probe').style.height = `${height}px`;
          const observer = new ResizeObserver(() => {
            observer.disconnect();
            resolve();
          });
          observer.observe(document.getElementById('inner'));
        }),
      px,
    );
  await grow(1);
  await page.clock.runFor(25);
  await settle(page);
  assert.equal(await resizes(), first, '1 px is not reported');
  await grow(41);
  await page.clock.runFor(10);
  await settle(page);
  assert.equal(await resizes(), first, 'not before 25 ms');
  await page.clock.runFor(20);
  await settle(page);
  assert.equal(await resizes(), first + 1);
  await p.assertClean();
});

test('sizing: at the height it asks for the panel shows all of it; past the limit it scrolls under its head', async () => {
  // The agent sizes the window to the height asked for, kept within 200..520.
  const clamp = (height) => Math.min(MAX_HEIGHT, Math.max(200, height));
  const p = await open({
    encrypt_text: ok({ token: 'VEL:1:tools', latency }),
    file_browse: ok(dropped()),
    file_run: ok({ name: 'budget.xlsx.velmir', decrypted: false, bytes: 4096, group_id: G.payroll, user_id: 'u', timing: '12 ms' }),
    file_progress: ok({ running: false, done: 4096, total: 4096 }),
  });
  const { page, ipc } = p;
  const asked = async () => Number((await actions(ipc)).filter((a) => a.action === 'resize').at(-1).value);
  const takeHeight = async (height) => {
    await page.setViewportSize({ width: WIDTH, height: clamp(height) });
    await page.clock.runFor(25);
    await settle(page);
  };
  const layout = () =>
    page.evaluate(() => {
      const box = (id) => document.getElementById(id).getBoundingClientRect();
      const body = document.getElementById('body');
      return {
        window: window.innerHeight,
        panelBottom: box('panel').bottom,
        headTop: box('head').top,
        chooseBottom: box('choose-file').bottom,
        scrolls: body.scrollHeight > body.clientHeight,
      };
    });

  const short = await asked();
  assert.ok(short < MAX_HEIGHT, `${short}`);
  await takeHeight(short);
  let seen = await layout();
  const headTop = seen.headTop;
  assert.ok(Math.abs(seen.panelBottom - seen.window) < 1, `the panel ends at the window's edge: ${JSON.stringify(seen)}`);
  assert.ok(seen.chooseBottom <= seen.window && !seen.scrolls, JSON.stringify(seen));
  await screenshot(page, 'tools-sized');

  await page.fill('#plain-input', 'note');
  await page.click('#encrypt-button');
  await settle(page);
  await page.click('#choose-file');
  await settle(page);
  await page.click('#file-slot .start');
  await settle(page);
  await page.clock.runFor(25);
  await settle(page);
  const tall = await asked();
  assert.ok(tall > MAX_HEIGHT, `${tall}`);
  await takeHeight(tall);
  seen = await layout();
  assert.ok(seen.scrolls && Math.abs(seen.panelBottom - MAX_HEIGHT) < 1, JSON.stringify(seen));
  await page.locator('#choose-file').scrollIntoViewIfNeeded();
  seen = await layout();
  assert.ok(seen.chooseBottom <= seen.window && seen.headTop === headTop, `"Choose a file…" is reached under the head: ${JSON.stringify(seen)}`);
  await screenshot(page, 'tools-at-limit');
  await p.assertClean();
});

test('after an encryption the token shows in whole lines and "Choose a file…" stays in view', async () => {
  // A token of a short text is some 250 characters; the test and preview builds add the latency.
  const token = `VEL:1:${'fA5KUjsdT26aixwtPk9aaw:zFBPzWivTwyr8Zf1lz_HbQ:'.repeat(5)}`;
  for (const [name, answer] of [
    ['tools-after-encrypt', { token, latency: null }],
    ['tools-after-encrypt-latency', { token, latency }],
  ]) {
    const p = await open({ encrypt_text: ok(answer) });
    const { page, ipc } = p;
    await page.fill('#plain-input', 'Board minutes: the merger closes on 3 March');
    await page.click('#encrypt-button');
    await settle(page);
    await page.clock.runFor(25);
    await settle(page);
    const asked = Number((await actions(ipc)).filter((a) => a.action === 'resize').at(-1).value);
    await page.setViewportSize({ width: WIDTH, height: Math.min(MAX_HEIGHT, asked) });
    await settle(page);
    const seen = await page.evaluate(() => {
      const box = (node) => node.getBoundingClientRect();
      const tokenBox = document.getElementById('token-output');
      const style = getComputedStyle(tokenBox);
      // Lines show in the padding too: what the box shows from its first line down is counted.
      const lines = (tokenBox.clientHeight - parseFloat(style.paddingTop)) / parseFloat(style.lineHeight);
      // What covers the token box's last line, if anything: the panel's edge or the row below.
      const under = document.elementFromPoint(box(tokenBox).left + 20, box(tokenBox).bottom - 4);
      return {
        lines,
        tokenInView: box(tokenBox).top >= box(document.getElementById('head')).bottom && under === tokenBox,
        chooseInView: box(document.getElementById('choose-file')).bottom <= window.innerHeight,
        chooseOnTop: document.elementFromPoint(box(document.getElementById('choose-file')).left + 5, box(document.getElementById('choose-file')).top + 5)?.id,
      };
    });
    await screenshot(page, name);
    // Whole lines, give or take the rounding of its height to whole pixels.
    assert.ok(Math.abs(seen.lines - Math.round(seen.lines)) < 0.05, `${name}: the token box holds whole lines: ${JSON.stringify(seen)}`);
    assert.ok(seen.tokenInView, `${name}: the token box shows whole: ${JSON.stringify(seen)}`);
    assert.ok(seen.chooseInView && seen.chooseOnTop === 'choose-file', `${name}: "Choose a file…" shows: ${JSON.stringify(seen)}`);
    await p.assertClean();
  }
});

test('signed out: the panel says so and opens the main window', async () => {
  const p = await open({ session_info: ok({ signed_in: false }) });
  const { page, ipc } = p;
  assert.deepEqual(await section(page), ['signed-out']);
  assert.equal((await ipc.calls('workspace')).length, 0);
  await screenshot(page, 'tools-signed-out');
  await page.click('#open-main');
  assert.deepEqual((await actions(ipc)).at(-1), { action: 'open_main' });
  await p.assertClean();
});

test('refresh on showing: the workspace is reused for 60 s and two refreshes join', async () => {
  const p = await open();
  const { page, ipc } = p;
  const count = async (cmd) => (await ipc.calls(cmd)).length;
  await ipc.set('session_info', { hold: true });
  await ipc.dispatch('velmir-tools-shown');
  await ipc.dispatch('velmir-tools-shown');
  await settle(page);
  assert.equal(await ipc.heldCount('session_info'), 1, 'the second showing joined the running refresh');
  await ipc.release('session_info', ok(signedIn()));
  await ipc.set('session_info', ok(signedIn()));
  await settle(page);
  assert.equal(await count('session_info'), 2);
  assert.equal(await count('workspace'), 1);
  await page.clock.runFor(60000);
  await ipc.dispatch('velmir-tools-shown');
  await settle(page);
  assert.equal(await count('workspace'), 2);
  assert.deepEqual((await ipc.calls('file_progress')).length, 3);
  await p.assertClean({ unscripted: ['file_progress'] });
});

test('picker: groups without a status can be chosen; notes on the others; no project at all', async () => {
  const ws = workspace({
    projects: [
      {
        id: 'p1',
        name: 'Finance',
        groups: [
          { id: G.audit, name: 'Audit', device_status: 'PENDING_APPROVAL' },
          { id: G.open, name: 'Open', device_status: null },
          { id: G.contracts, name: 'Contracts', device_status: 'REVOKED' },
          { id: G.board, name: 'Board', device_status: 'SOMETHING' },
        ],
      },
      { id: 'p2', name: 'Legal', groups: [{ id: G.payroll, name: 'Payroll', device_status: 'REJECTED' }] },
    ],
  });
  const p = await open({ workspace: ok(ws) });
  const { page } = p;
  assert.equal(await textOf(page, '#group-button'), 'Open');
  const options = await page.evaluate(() => [...document.querySelectorAll('#group-list [role="option"]')].map((o) => o.textContent));
  assert.deepEqual(options, ['Audit (waiting for approval)', 'Open', 'Contracts (access removed)', 'Board (not available)']);
  await page.click('#project-button');
  await page.click('#project-list [data-value="p2"]');
  assert.equal(await textOf(page, '#picker-hint'), T.NOT_APPROVED_IN_PROJECT);
  await p.assertClean();

  const none = await open({ workspace: ok(workspace({ projects: [] })) });
  assert.equal(await isShown(none.page, '#picker'), false);
  assert.equal(await textOf(none.page, '#picker-hint'), T.NO_PROJECT);
  assert.ok(await none.page.isDisabled('#encrypt-button'));
  await none.assertClean();
});

test('lists: placed inside the window, upwards near the bottom; Escape closes the list, not the window', async () => {
  const p = await open({}, { viewport: { width: WIDTH, height: 200 } });
  const { page, ipc } = p;
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.click('#group-button');
  const place = await page.evaluate(() => {
    const list = document.getElementById('group-list').getBoundingClientRect();
    const button = document.getElementById('group-button').getBoundingClientRect();
    return { listLeft: list.left, listRight: list.right, listWidth: list.width, listBottom: list.bottom, listTop: list.top, buttonTop: button.top, buttonBottom: button.bottom };
  });
  assert.ok(place.listWidth >= 200);
  assert.ok(place.listLeft >= 8 && place.listRight <= WIDTH - 8, JSON.stringify(place));
  const below = 200 - place.buttonBottom;
  if (below < 120 && place.buttonTop > below) assert.ok(place.listBottom <= place.buttonTop - 5, JSON.stringify(place));
  else assert.ok(place.listTop >= place.buttonBottom + 5, JSON.stringify(place));
  await page.keyboard.press('Escape');
  assert.equal(await isShown(page, '#group-list'), false);
  assert.equal((await actions(ipc)).filter((a) => a.action === 'close').length, 0);
  await page.keyboard.press('Escape');
  assert.deepEqual((await actions(ipc)).at(-1), { action: 'close' });
  await p.assertClean();
});

test('encrypt and decrypt: the calls, Copy with "Copied", the last group, Ctrl+Enter', async () => {
  const p = await open({
    encrypt_text: ok({ token: 'VEL:1:tools', latency }),
    decrypt_text: ok({ text: ' plain ', group_id: G.board, user_id: 'u', gdek_version: 1, latency: null }),
  });
  const { page, ipc } = p;
  await page.click('#encrypt-button');
  assert.equal(await errorLine(page), T.ENTER_TEXT);
  await page.fill('#plain-input', ' note ');
  await page.keyboard.press('Control+Enter');
  await settle(page);
  assert.deepEqual((await ipc.calls('encrypt_text')).map((c) => c.args), [{ text: 'note', groupId: G.payroll }]);
  assert.equal(await page.inputValue('#token-output'), 'VEL:1:tools');
  assert.equal(await textOf(page, '#encrypt-hint'), 'Only members of Payroll (Finance) can open this, on an approved device.');
  assert.ok(await isShown(page, '#encrypt-latency'));
  assert.equal(await page.evaluate(() => localStorage.getItem('velmir.lastGroup')), G.payroll);
  assert.equal((await ipc.calls('get_status')).length, 0, 'no status refresh here');
  await page.click('#token-copy');
  await settle(page);
  assert.equal(await clipboard(page), 'VEL:1:tools');
  assert.equal(await textOf(page, '#token-copy'), 'Copied');
  await page.clock.runFor(1500);
  assert.equal(await textOf(page, '#token-copy'), 'Copy');

  await page.click('#tab-decrypt');
  assert.equal(await errorLine(page), null);
  await page.fill('#token-input', ' VEL:1:x ');
  await page.click('#decrypt-button');
  await settle(page);
  assert.deepEqual((await ipc.calls('decrypt_text')).map((c) => c.args), [{ token: 'VEL:1:x' }]);
  assert.equal(await page.inputValue('#plain-output'), 'plain');
  assert.equal(await textOf(page, '#decrypt-hint'), 'Protected for Board (Finance).');
  await screenshot(page, 'tools-decrypted');

  await ipc.dispatch('velmir-tools-hidden');
  for (const id of ['#plain-input', '#token-output', '#token-input', '#plain-output']) assert.equal(await page.inputValue(id), '', id);
  assert.equal(await isShown(page, '#decrypt-result'), false);
  await p.assertClean();
});

test('a failed call after a good one leaves no result card, also after a change of tab', async () => {
  const cases = [
    ['encrypt', '#plain-input', 'encrypt_text', ok({ token: 'VEL:1:tools', latency }), ['Board minutes', 'Board minutes, corrected']],
    ['decrypt', '#token-input', 'decrypt_text', ok({ text: 'The plan', group_id: G.board, user_id: 'u', gdek_version: 1, latency }), ['VEL:1:abc:def', 'VEL:1:abc:deg']],
  ];
  const shown = (page, tab) =>
    page.evaluate((t) => {
      const output = document.querySelector(t === 'encrypt' ? '#token-output' : '#plain-output');
      return [document.getElementById(`${t}-result`).checkVisibility(), output.value, document.getElementById(`${t}-hint`).textContent];
    }, tab);
  for (const [tab, field, command, good, inputs] of cases) {
    const p = await open({ [command]: [good, fail('auth_failed', 'That token does not open: it was changed, or it is for another group.')] });
    const { page } = p;
    await page.click(`#tab-${tab}`);
    await page.fill(field, inputs[0]);
    await page.click(`#${tab}-button`);
    await settle(page);
    assert.equal((await shown(page, tab))[0], true, tab);
    await page.fill(field, inputs[1]);
    await page.click(`#${tab}-button`);
    await settle(page);
    assert.equal(await errorLine(page), 'That token does not open: it was changed, or it is for another group.', tab);
    assert.deepEqual(await shown(page, tab), [false, '', ''], tab);
    // The tab change clears the error line: nothing of the earlier result comes back with it.
    await page.click(`#tab-${tab === 'encrypt' ? 'decrypt' : 'encrypt'}`);
    await page.click(`#tab-${tab}`);
    assert.equal(await errorLine(page), null, tab);
    assert.deepEqual(await shown(page, tab), [false, '', ''], `${tab}, after a change of tab`);
    await p.assertClean();
  }
});

test('tools wrapper: signed-out codes switch the panel; others show the error line with the wait', async () => {
  const cases = [
    [fail('login_required', 'Sign in again.'), ['signed-out'], null],
    [fail('not_signed_in', 'You are not signed in.'), ['signed-out'], null],
    [fail('rate_limited', 'Too many requests.', 12), ['tools'], 'Too many requests. Wait 12 s.'],
    ['command encrypt_text not allowed', ['tools'], T.SOMETHING_WRONG],
  ];
  for (const [error, sections, line] of cases) {
    const p = await open({ encrypt_text: typeof error === 'string' ? { error } : error });
    await p.page.fill('#plain-input', 'x');
    await p.page.click('#encrypt-button');
    await settle(p.page);
    assert.deepEqual(await section(p.page), sections);
    if (line) assert.equal(await errorLine(p.page), line);
    await p.assertClean();
  }
});

test('header: a press outside its buttons drags; "×" closes', async () => {
  const p = await open();
  const { page, ipc } = p;
  const head = await page.locator('#head .head-title').boundingBox();
  await page.mouse.move(head.x + 5, head.y + 5);
  await page.mouse.down();
  await page.mouse.up();
  await page.click('#close');
  const sent = (await actions(ipc)).filter((a) => a.action !== 'resize' && a.action !== 'loaded');
  assert.deepEqual(sent, [{ action: 'drag' }, { action: 'close' }]);
  await p.assertClean();
});


test('a file handed over with a group starts at once for that group', async () => {
  const p = await open({
    file_dropped: ok(dropped({ start_for: G.board })),
    file_run: ok({ name: 'budget.xlsx.velmir', decrypted: false, bytes: 4096, group_id: G.board, user_id: 'u', timing: '12 ms' }),
    file_progress: ok({ running: false, done: 4096, total: 4096 }),
  });
  const { page, ipc } = p;
  const mark = await ipc.mark();
  await ipc.dispatch('velmir-file-drop');
  await settle(page);
  // With the run's answer the page takes the agent's note of it, kept for a page loaded anew.
  assert.deepEqual((await ipc.since(mark)).map((c) => c.cmd), ['session_info', 'file_intake', 'file_dropped', 'file_run', 'file_progress']);
  assert.deepEqual((await ipc.calls('file_run')).map((c) => c.args), [{ groupId: G.board }]);
  assert.equal(await textOf(page, '#group-button'), 'Board');
  assert.equal(await textOf(page, '#file-slot .file-status'), '✓ Saved as budget.xlsx.velmir, in the same folder. Only members of Board (Finance) can open it. Test build: 12 ms.');
  assert.ok(await isShown(page, '#file-slot .file-status'));
  await screenshot(page, 'tools-file');
  await p.assertClean();
});

test('a file handed over for a group waiting for approval does not start', async () => {
  const p = await open({ file_dropped: ok(dropped({ start_for: G.audit })) });
  await p.ipc.dispatch('velmir-file-drop');
  await settle(p.page);
  assert.equal(await errorLine(p.page), T.CANNOT_ENCRYPT_FOR_GROUP);
  assert.equal((await p.ipc.calls('file_run')).length, 0);
  assert.equal(await textOf(p.page, '#file-slot .file-line'), '4.0 KB · for the group chosen above');
  await p.assertClean();
});

test('limits: the panel checks 1 MiB of text and 2 GiB files itself, from its start', async () => {
  const MIB = 1024 * 1024;
  const GIB = 1024 * MIB;
  const p = await open({
    encrypt_text: ok({ token: 'VEL:1:tools', latency: null }),
    file_browse: [ok(dropped({ size: 2 * GIB + 1 })), ok(dropped({ size: 2 * GIB }))],
  });
  const { page, ipc } = p;
  // One two-byte letter and the rest one byte each: one byte over, counted as UTF-8.
  await page.fill('#plain-input', `é${'a'.repeat(MIB - 1)}`);
  await page.click('#encrypt-button');
  await settle(page);
  assert.equal(await errorLine(page), T.TOO_MUCH_TEXT);
  assert.equal((await ipc.calls('encrypt_text')).length, 0, 'nothing sent');
  await page.fill('#plain-input', ` ${'a'.repeat(MIB)} `);
  await page.click('#encrypt-button');
  await settle(page);
  assert.equal(await errorLine(page), null);
  assert.equal((await ipc.calls('encrypt_text')).length, 1, 'exactly 1 MiB after trimming is sent');

  await page.click('#choose-file');
  await settle(page);
  assert.equal(await textOf(page, '#file-slot .file-line'), T.fileTooLarge(sizeText(2 * GIB + 1)));
  assert.equal(await page.locator('#file-slot .start').isEnabled(), false);
  await page.locator('#file-slot').scrollIntoViewIfNeeded();
  await screenshot(page, 'tools-file-too-large');
  await page.click('#choose-file');
  await settle(page);
  assert.notEqual(await textOf(page, '#file-slot .file-line'), T.fileTooLarge(sizeText(2 * GIB)));
  assert.equal(await page.locator('#file-slot .start').isEnabled(), true, 'exactly 2 GiB can be started');
  assert.deepEqual(await ipc.calls('app_info'), []);
  await p.assertClean();
});

test('group choice: the last group used when usable in the project, else its first usable one', async () => {
  const ws = workspace({
    projects: [
      {
        id: 'p-fin',
        name: 'Finance',
        groups: [
          { id: G.audit, name: 'Audit', device_status: 'PENDING_APPROVAL' },
          { id: G.payroll, name: 'Payroll', device_status: 'APPROVED' },
          { id: G.board, name: 'Board', device_status: 'APPROVED' },
        ],
      },
      { id: 'p-ops', name: 'Ops', groups: [{ id: G.open, name: 'Open', device_status: null }] },
    ],
  });
  const cases = [
    // the last group stored → the group the panel starts with
    [G.board, 'Board'],
    [G.audit, 'Payroll'],
    [G.open, 'Open'],
    [null, 'Payroll'],
  ];
  for (const [last, expected] of cases) {
    const p = await open({ workspace: ok(ws) }, { storage: last ? { 'velmir.lastGroup': last } : {} });
    assert.equal(await textOf(p.page, '#group-button'), expected, String(last));
    await p.assertClean();
  }

  const p = await open({ workspace: ok(ws) }, { storage: { 'velmir.lastGroup': G.board } });
  const { page, ipc } = p;
  await page.click('#group-button');
  await page.click('#group-list [data-value="' + G.payroll + '"]');
  assert.equal(await textOf(page, '#group-button'), 'Payroll', 'a group chosen by hand stays');
  await page.click('#project-button');
  await page.click('#project-list [data-value="p-ops"]');
  assert.equal(await textOf(page, '#group-button'), 'Open');
  await page.click('#project-button');
  await page.click('#project-list [data-value="p-fin"]');
  assert.equal(await textOf(page, '#group-button'), 'Board', 'back in its project, the last group used');
  await page.click('#group-button');
  await page.click('#group-list [data-value="' + G.payroll + '"]');
  // Drawn again from the workspace when the panel shows: the group chosen stays.
  await ipc.dispatch('velmir-tools-shown');
  await settle(page);
  assert.equal(await textOf(page, '#project-button'), 'Finance');
  assert.equal(await textOf(page, '#group-button'), 'Payroll');
  await p.assertClean({ unscripted: ['file_progress'] });
});

test('a group chosen by hand stays when a file comes from the Dock, and the run is for it', async () => {
  const p = await open(
    {
      file_dropped: ok(dropped()),
      file_run: ok({ name: 'budget.xlsx.velmir', decrypted: false, bytes: 4096, group_id: G.board, user_id: 'u', timing: null }),
      file_progress: ok({ running: false, done: 4096, total: 4096 }),
    },
    { storage: { 'velmir.lastGroup': G.payroll } },
  );
  const { page, ipc } = p;
  assert.equal(await textOf(page, '#group-button'), 'Payroll');
  await page.click('#group-button');
  await page.click('#group-list [data-value="' + G.board + '"]');
  // The panel hides and shows again, then a file dropped on the Dock comes: each draws the
  // picker again from the workspace, which is loaded anew once it is 60 s old.
  await ipc.dispatch('velmir-tools-hidden');
  await page.clock.runFor(61000);
  await ipc.dispatch('velmir-tools-shown');
  await settle(page);
  assert.equal(await textOf(page, '#group-button'), 'Board');
  await ipc.dispatch('velmir-file-drop');
  await settle(page);
  assert.equal(await textOf(page, '#group-button'), 'Board');
  assert.equal(await textOf(page, '#file-slot .file-name'), 'budget.xlsx');
  await screenshot(page, 'tools-hand-chosen-group');
  await page.click('#file-slot .start');
  await settle(page);
  assert.deepEqual((await ipc.calls('file_run')).map((c) => c.args), [{ groupId: G.board }]);
  assert.ok((await ipc.calls('workspace')).length >= 2, 'the workspace was loaded anew');

  // A group chosen by hand that is no longer usable gives way: Board is the last group used now,
  // and not usable either, so the first usable group.
  const revoked = workspace();
  revoked.projects[0].groups.find((g) => g.id === G.board).device_status = 'REVOKED';
  await ipc.set('workspace', ok(revoked));
  await page.clock.runFor(61000);
  await ipc.dispatch('velmir-tools-shown');
  await settle(page);
  assert.equal(await textOf(page, '#group-button'), 'Payroll');
  await p.assertClean({ unscripted: ['file_progress'] });
});

test('choosing a file follows the tab; a protected file opens the Decrypt tab; the card', async () => {
  const p = await open({ file_browse: ok(dropped({ name: 'x.velmir', decrypt: true, size: 900 })), file_run: { hold: true }, file_progress: ok({ running: true, done: 450, total: 900 }) });
  const { page, ipc } = p;
  await page.click('#tab-decrypt');
  await page.click('#choose-file');
  await settle(page);
  assert.deepEqual((await ipc.calls('file_browse')).map((c) => c.args), [{ mode: 'decrypt' }]);
  assert.equal(await textOf(page, '#file-slot .file-line'), '900 bytes · protected with Velmir');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), T.DECRYPT_FILE);
  await page.click('#file-slot .start');
  await settle(page);
  assert.deepEqual((await ipc.calls('file_run')).map((c) => c.args), [{ groupId: null }]);
  // Shown again while running: the progress is taken at once.
  await ipc.dispatch('velmir-tools-shown');
  await settle(page);
  assert.equal(await textOf(page, '#file-slot .file-status'), '50% · 450 bytes of 900 bytes');
  await page.click('#choose-file');
  assert.equal(await errorLine(page), T.FILE_BUSY);
  await ipc.release('file_run', fail('login_required', 'Sign in again.'));
  await settle(page);
  assert.deepEqual(await section(page), ['signed-out']);
  await page.click('#open-main');
  await settle(page);
  await ipc.set('session_info', ok({ signed_in: false }));
  await ipc.set('file_dropped', ok(dropped()));
  await ipc.dispatch('velmir-file-drop');
  await settle(page);
  // Seen, so that the agent takes the next file that comes; not taken, and no card.
  assert.equal((await ipc.calls('file_dropped')).length, 1, 'a file that comes while signed out is seen');
  assert.deepEqual(await section(page), ['signed-out']);
  assert.equal(await textOf(page, '#file-slot .file-name'), 'x.velmir', 'the card is the earlier file\'s');
  await p.assertClean();
});

test('a failed file run: "Nothing was saved." on the card, the reason in the error line, and the start button again', async () => {
  for (const [code, message] of [
    ['file_damaged', 'That file does not open: it was changed or cut short, or it is for another group.'],
    ['gateway_unreachable', 'Velmir cannot reach its server.'],
  ]) {
    const p = await open({
      file_browse: ok(dropped({ name: 'x.velmir', decrypt: true, size: 900 })),
      file_run: [fail(code, message), { hold: true }],
      file_progress: ok({ running: false, done: 0, total: 0 }),
    });
    const { page, ipc } = p;
    await page.click('#tab-decrypt');
    await page.click('#choose-file');
    await settle(page);
    await page.click('#file-slot .start');
    await settle(page);
    assert.equal(await textOf(page, '#file-slot .file-status'), T.NOTHING_SAVED, code);
    assert.equal(await errorLine(page), message, code);
    assert.ok(await page.locator('#file-slot .start').isEnabled(), code);
    await page.click('#file-slot .start');
    await settle(page);
    assert.equal((await ipc.calls('file_run')).length, 2, code);
    await p.assertClean();
  }
});

test('files not taken: named beside the file taken, and while it runs, without taking another', async () => {
  const p = await open({
    file_intake: ok({ new_file: true, not_taken: ['b.txt', 'c.txt', 'd "4".txt', 'e.txt'], more: 2 }),
    file_dropped: ok(dropped({ start_for: G.board })),
    file_run: { hold: true },
    file_progress: ok({ running: true, done: 0, total: 4096 }),
  });
  const { page, ipc } = p;
  await ipc.dispatch('velmir-file-drop');
  await settle(page);
  const note = async () => ((await isShown(page, '#note-line')) ? textOf(page, '#note-line') : null);
  assert.equal(await note(), '“b.txt”, “c.txt”, “d "4".txt” and 3 more were not taken: Velmir protects one file at a time. Choose each again when the current file is done.');
  assert.deepEqual((await ipc.calls('file_run')).map((c) => c.args), [{ groupId: G.board }]);
  assert.equal(await errorLine(page), null, 'the run starting leaves the names shown');
  await screenshot(page, 'tools-file-not-taken');

  // Another file comes while this one runs: the agent did not take it, and the page takes none.
  await ipc.set('file_intake', ok({ new_file: false, not_taken: ['late.pdf'], more: 0 }));
  const mark = await ipc.mark();
  await ipc.dispatch('velmir-file-drop');
  await ipc.dispatch('velmir-file-drop');
  await settle(page);
  assert.deepEqual((await ipc.since(mark)).map((c) => c.cmd).filter((c) => c !== 'file_progress'), ['session_info', 'file_intake', 'session_info', 'file_intake']);
  assert.equal(await note(), '“late.pdf” was not taken: Velmir protects one file at a time. Choose it again when the current file is done.');
  assert.equal(await errorLine(page), null);
  assert.equal(await textOf(page, '#file-slot .file-name'), 'budget.xlsx');

  // The next file taken clears the names; hiding the panel clears them too.
  await ipc.release('file_run', ok({ name: 'budget.xlsx.velmir', decrypted: false, bytes: 4096, group_id: G.board, user_id: 'u', timing: null }));
  await ipc.set('file_intake', ok({ new_file: true, not_taken: ['x.txt'], more: 0 }));
  await ipc.set('file_dropped', ok(dropped({ name: 'next.txt' })));
  await ipc.dispatch('velmir-file-drop');
  await settle(page);
  assert.equal(await note(), '“x.txt” was not taken: Velmir protects one file at a time. Choose it again when the current file is done.');
  await ipc.set('file_intake', ok({ new_file: true, not_taken: [], more: 0 }));
  await ipc.dispatch('velmir-file-drop');
  await settle(page);
  assert.equal(await note(), null);
  await p.assertClean();
});

// Where `selector` shows in the panel at its tallest: whether it lies between the head and the
// file row that keeps to the bottom, and what a click at its centre reaches.
const sight = (page, selector) =>
  page.evaluate((s) => {
    const node = document.querySelector(s);
    const box = node.getBoundingClientRect();
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    const hit = document.elementFromPoint(x, y);
    return {
      x,
      y,
      between: box.top >= document.getElementById('head').getBoundingClientRect().bottom && box.bottom <= document.querySelector('.drop-line').getBoundingClientRect().top,
      reached: hit === node || node.contains(hit),
    };
  }, selector);

test('what the panel adds at its tallest shows above its file row: files not taken, the card, "Show in folder", an error', async () => {
  const token = `VEL:1:${'fA5KUjsdT26aixwtPk9aaw:zFBPzWivTwyr8Zf1lz_HbQ:'.repeat(5)}`;
  const p = await open({
    encrypt_text: ok({ token, latency }),
    file_intake: ok({ new_file: true, not_taken: ['b.txt', 'c.txt'], more: 0 }),
    file_dropped: ok(dropped({ start_for: G.board })),
    file_run: { hold: true },
    file_progress: ok({ running: true, done: 0, total: 4096 }),
    file_reveal: ok(null),
  });
  const { page, ipc } = p;
  // A token with its latency fills the panel at its tallest: the content scrolls from here on.
  await page.fill('#plain-input', 'Board minutes: the merger closes on 3 March');
  await page.click('#encrypt-button');
  await settle(page);
  assert.ok(await page.evaluate(() => document.getElementById('body').scrollHeight > document.getElementById('body').clientHeight));

  await ipc.dispatch('velmir-file-drop');
  await settle(page);
  for (const selector of ['#note-line', '#file-slot .file-card']) {
    const seen = await sight(page, selector);
    assert.ok(seen.between && seen.reached, `${selector} shows: ${JSON.stringify(seen)}`);
  }
  await screenshot(page, 'tools-tallest-not-taken');

  // The run ends while the person looks at the token again.
  await page.evaluate(() => document.getElementById('body').scrollTo(0, 0));
  await ipc.release('file_run', ok({ name: 'budget.xlsx.velmir', decrypted: false, bytes: 4096, group_id: G.board, user_id: 'u', timing: null }));
  await settle(page);
  const reveal = page.getByRole('button', { name: T.SHOW_IN_FOLDER });
  const seen = await sight(page, '#file-slot .actions button');
  assert.equal(await reveal.textContent(), T.SHOW_IN_FOLDER);
  assert.ok(seen.between && seen.reached, `"Show in folder" shows: ${JSON.stringify(seen)}`);
  await screenshot(page, 'tools-tallest-done');
  await page.mouse.click(seen.x, seen.y);
  await settle(page);
  assert.equal((await ipc.calls('file_reveal')).length, 1, 'a click where it shows reaches it');

  // An error of the panel shows where it is, above the card, while the person looks elsewhere.
  await ipc.set('file_reveal', fail('file_io', 'The folder could not be opened.'));
  await page.evaluate(() => document.getElementById('body').scrollTo(0, 0));
  await page.evaluate(() => document.querySelector('#file-slot .actions button').click());
  await settle(page);
  const error = await sight(page, '#error-line');
  assert.equal(await errorLine(page), 'The folder could not be opened.');
  assert.ok(error.between && error.reached, `the error shows: ${JSON.stringify(error)}`);
  await p.assertClean();
});

test('the names of files not taken: one, two, three, and more', () => {
  const tail = 'Velmir protects one file at a time.';
  assert.equal(T.notTaken(['a'], 0), `“a” was not taken: ${tail} Choose it again when the current file is done.`);
  assert.equal(T.notTaken(['a', 'b'], 0), `“a” and “b” were not taken: ${tail} Choose each again when the current file is done.`);
  assert.equal(T.notTaken(['a', 'b', 'c'], 0), `“a”, “b” and “c” were not taken: ${tail} Choose each again when the current file is done.`);
  assert.equal(T.notTaken(['a', 'b', 'c', 'd'], 0), `“a”, “b”, “c” and 1 more were not taken: ${tail} Choose each again when the current file is done.`);
  assert.equal(T.notTaken(['a'], 5), `“a” and 5 more were not taken: ${tail} Choose each again when the current file is done.`);
  assert.equal(T.refused(['a'], 'Why.'), '“a” was not taken: Why.');
  assert.equal(T.refused(['a', 'b', 'c', 'd', 'e'], 'Why.'), '“a”, “b”, “c” and 2 more were not taken: Why.');
  assert.equal(T.moreNotTaken(1), '1 more file was not taken.');
  assert.equal(T.moreNotTaken(3), '3 more files were not taken.');
});

test('files that cannot be taken at all: named with the agent\'s reason, grouped by reason', async () => {
  const far = 'Drop one file at a time. Folders cannot be protected; zip them first.';
  const bad = 'Some of what you entered cannot be used. Check it and try again.';
  const p = await open({
    file_intake: ok({
      new_file: true,
      not_taken: ['b.txt'],
      more: 2,
      refused: [
        { name: 'far.pdf', code: 'not_a_file', message: far },
        { name: 'bad%zz', code: 'bad_input', message: bad },
        { name: 'x.doc', code: 'not_a_file', message: far },
      ],
    }),
    file_dropped: ok(dropped()),
  });
  const { page, ipc } = p;
  await ipc.dispatch('velmir-file-drop');
  await settle(page);
  const note = async () => ((await isShown(page, '#note-line')) ? textOf(page, '#note-line') : null);
  assert.equal(
    await note(),
    '“b.txt” was not taken: Velmir protects one file at a time. Choose it again when the current file is done. ' +
      `“far.pdf” and “x.doc” were not taken: ${far} “bad%zz” was not taken: ${bad} 2 more files were not taken.`,
  );
  assert.equal(await textOf(page, '#file-slot .file-name'), 'budget.xlsx');
  await page.evaluate(() => document.querySelector('#note-line').scrollIntoView());
  await screenshot(page, 'tools-file-refused');

  // Nothing taken: only the names, and the card stays as it was.
  await ipc.set('file_intake', ok({ new_file: false, not_taken: [], more: 0, refused: [{ name: 'far.pdf', code: 'not_a_file', message: far }] }));
  const mark = await ipc.mark();
  await ipc.dispatch('velmir-file-drop');
  await settle(page);
  assert.equal(await note(), `“far.pdf” was not taken: ${far}`);
  assert.deepEqual((await ipc.since(mark)).map((c) => c.cmd).filter((c) => c !== 'file_progress'), ['session_info', 'file_intake']);
  assert.equal(await textOf(page, '#file-slot .file-name'), 'budget.xlsx');
  await p.assertClean();
});

const FILE_IO = 'The file could not be read or saved. Check that it is not open in another program and that its folder can be written to.';
const BAD_INPUT = 'Some of what you entered cannot be used. Check it and try again.';

test('a launch whose files cannot be taken: each named with its own reason, the refusal not told twice', async () => {
  // The first file is missing: the agent names it and takes the next one in turn.
  const p = await open({
    file_intake: ok({ new_file: true, not_taken: ['c.txt'], more: 0, refused: [{ name: 'gone.pdf', code: 'file_io', message: FILE_IO }] }),
    file_dropped: ok(dropped()),
  });
  const { page, ipc } = p;
  const note = async () => ((await isShown(page, '#note-line')) ? textOf(page, '#note-line') : null);
  await ipc.dispatch('velmir-file-drop');
  await settle(page);
  assert.equal(await note(), `${T.notTaken(['c.txt'], 0)} “gone.pdf” was not taken: ${FILE_IO}`);
  assert.equal(await textOf(page, '#file-slot .file-name'), 'budget.xlsx');
  assert.equal(await errorLine(page), null);
  await page.evaluate(() => document.querySelector('#note-line').scrollIntoView());
  await screenshot(page, 'tools-launch-first-missing');

  // None can be taken: the refusal the page fetches is the one the note names.
  await ipc.set('file_intake', ok({ new_file: true, not_taken: [], more: 0, refused: [{ name: 'gone.pdf', code: 'file_io', message: FILE_IO }, { name: 'lost.pdf', code: 'file_io', message: FILE_IO }] }));
  await ipc.set('file_dropped', fail('file_io', FILE_IO));
  await ipc.dispatch('velmir-file-drop');
  await settle(page);
  assert.equal(await note(), `“gone.pdf” and “lost.pdf” were not taken: ${FILE_IO}`);
  assert.equal(await errorLine(page), null, 'the reason is told once, with the names');
  assert.equal(await textOf(page, '#file-slot .file-name'), 'budget.xlsx');

  // A refusal the note did not name is shown as ever.
  await ipc.set('file_intake', ok({ new_file: true, not_taken: [], more: 0, refused: [] }));
  await ipc.set('file_dropped', fail('not_a_file', T.ONE_FILE));
  await ipc.dispatch('velmir-file-drop');
  await settle(page);
  assert.equal(await errorLine(page), T.ONE_FILE);
  await p.assertClean();
});

test('a name the file manager could not pass on: named with that reason, not the agent\'s', async () => {
  const lost = 'caf\uFFFD latin1.txt';
  const p = await open({
    file_intake: ok({ new_file: true, not_taken: [], more: 0, refused: [{ name: lost, code: 'bad_input', message: BAD_INPUT }] }),
    file_dropped: fail('bad_input', BAD_INPUT),
  });
  const { page, ipc } = p;
  await ipc.dispatch('velmir-file-drop');
  await settle(page);
  const note = await textOf(page, '#note-line');
  assert.equal(note, `“${lost}” was not taken: ${T.NAME_NOT_PASSED}`);
  assert.equal(note, `“${lost}” was not taken: The file manager could not pass on its name, which is not in UTF-8. Choose it with Choose a file… instead, or rename it.`);
  assert.equal(await errorLine(page), null);
  await page.evaluate(() => document.querySelector('#note-line').scrollIntoView());
  await screenshot(page, 'tools-name-not-passed');

  // Refused as unusable for another reason (a malformed address), or a name that holds the
  // character for another reason: the agent's own message.
  await ipc.set('file_intake', ok({ new_file: false, not_taken: [], more: 0, refused: [{ name: 'bad%zz', code: 'bad_input', message: BAD_INPUT }, { name: 'x\uFFFD.txt', code: 'file_io', message: FILE_IO }] }));
  await ipc.dispatch('velmir-file-drop');
  await settle(page);
  assert.equal(await textOf(page, '#note-line'), `“bad%zz” was not taken: ${BAD_INPUT} “x\uFFFD.txt” was not taken: ${FILE_IO}`);
  await p.assertClean();
});

test('signed out at the first start: every file of the launch is named, with the sign-in as the reason', async () => {
  const p = await open({
    session_info: ok({ signed_in: false }),
    file_intake: ok({ new_file: true, not_taken: ['b.txt'], more: 0, refused: [{ name: 'gone.pdf', code: 'file_io', message: FILE_IO }] }),
    file_dropped: ok(dropped()),
  });
  const { page, ipc } = p;
  assert.deepEqual(await section(page), ['signed-out']);
  await ipc.dispatch('velmir-file-drop');
  await settle(page);
  assert.deepEqual(await section(page), ['signed-out']);
  const named = `“budget.xlsx” and “b.txt” were not taken: ${T.SIGN_IN_FIRST} “gone.pdf” was not taken: ${FILE_IO}`;
  assert.ok(await isShown(page, '#signed-out-note'));
  assert.equal(await textOf(page, '#signed-out-note'), named);
  assert.ok(!(await textOf(page, '#signed-out-note')).includes('one file at a time'));
  assert.equal((await ipc.calls('file_dropped')).length, 1, 'seen, so that the agent takes the next file');
  await screenshot(page, 'tools-signed-out-launch');

  // Nothing new came: the agent only named files; no fetch.
  await ipc.set('file_intake', ok({ new_file: false, not_taken: ['late.txt'], more: 0, refused: [] }));
  await ipc.dispatch('velmir-file-drop');
  await settle(page);
  assert.equal(await textOf(page, '#signed-out-note'), `“late.txt” was not taken: ${T.SIGN_IN_FIRST}`);
  assert.equal((await ipc.calls('file_dropped')).length, 1);

  // Signed in: the names were for that moment.
  await ipc.set('session_info', ok(signedIn()));
  await ipc.dispatch('velmir-tools-shown');
  await settle(page);
  assert.deepEqual(await section(page), ['tools']);
  assert.equal(await isShown(page, '#signed-out-note'), false);
  await p.assertClean({ unscripted: ['file_progress'] });
});

test('a file dropped on the panel while signed out: the panel says to sign in first, where it shows', async () => {
  const p = await open({ session_info: ok({ signed_in: false }) });
  const { page, ipc } = p;
  assert.deepEqual(await section(page), ['signed-out']);
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File(['x'], 'a.txt'));
    for (const type of ['dragenter', 'dragover', 'drop']) {
      document.querySelector('[data-section="signed-out"]').dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
    }
  });
  await settle(page);
  assert.ok(await isShown(page, '#signed-out-note'), 'the reason shows');
  assert.equal(await textOf(page, '#signed-out-note'), T.SIGN_IN_FIRST);
  assert.deepEqual((await ipc.record()).drops, [], 'nothing handed over');
  await p.assertClean();
});

test('drops on the panel: one file is handed over, others refused, and without the interface', async () => {
  const drop = (page, names) =>
    page.evaluate((list) => {
      const data = new DataTransfer();
      for (const name of list) data.items.add(new File(['x'], name));
      for (const type of ['dragenter', 'dragover', 'drop']) {
        document.getElementById('inner').dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
      }
    }, names);
  const p = await open();
  await drop(p.page, ['a.txt', 'b.txt']);
  assert.equal(await errorLine(p.page), T.ONE_FILE);
  await drop(p.page, ['a.txt']);
  assert.equal(await errorLine(p.page), null);
  assert.deepEqual((await p.ipc.record()).drops, [{ message: 'velmir-file-drop', names: ['a.txt'] }]);
  await p.assertClean();
  const bare = await open({}, { fileDrop: false });
  await drop(bare.page, ['a.txt']);
  assert.equal(await errorLine(bare.page), T.USE_CHOOSE);
  await bare.assertClean();
});
