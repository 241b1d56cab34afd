// The main window's Encrypt and Decrypt tabs: picker, drop-down lists, text actions, latency
// display and the file panel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, settle, screenshot } from '../support/browser.js';
import { visibleView, textOf, isShown, alertText, clipboard } from '../support/page-helpers.js';
import { appInfo, status, signedOut, workspace, latency, ok, fail, mainAnswers, G } from '../support/fixtures.js';
import T from '../../src/main/texts.js';

let env;
before(async () => {
  env = await startBrowser();
});
after(() => env?.close());

async function open(answers, options) {
  const p = await openPage(env, 'index.html', { answers, ...options });
  await settle(p.page);
  return p;
}

const optionTexts = (page, list) =>
  page.evaluate((id) => [...document.querySelectorAll(`#${id} [role="option"]`)].map((o) => [o.textContent, o.getAttribute('aria-disabled') !== 'true']), list);
const focusedOption = (page) => page.evaluate(() => document.activeElement?.textContent);

test('picker: projects with groups, the last group preselected, status words and hints', async () => {
  const p = await open(mainAnswers(), { storage: { 'velmir.lastGroup': G.board } });
  const { page } = p;
  assert.equal(await textOf(page, '#project-button'), 'Finance');
  assert.equal(await textOf(page, '#group-button'), 'Board');
  assert.deepEqual(await optionTexts(page, 'project-list'), [['Finance', true], ['Legal', true]]);
  assert.deepEqual(await optionTexts(page, 'group-list'), [['Payroll', true], ['Board', true], ['Audit (waiting for approval)', false]]);
  assert.equal(await textOf(page, '#picker-hint'), T.pickerAvailable(2, 3));
  await page.click('#project-button');
  await page.click('#project-list [data-value="p-legal"]');
  assert.equal(await textOf(page, '#group-button'), T.CHOOSE);
  assert.ok(await page.isDisabled('#group-button'));
  assert.equal(await textOf(page, '#picker-hint'), T.PICKER_NONE_APPROVED);
  assert.ok(await page.locator('#picker-hint').evaluate((n) => n.classList.contains('warning')));
  // Without a group the text is not sent.
  await page.fill('#plain-input', 'hello');
  await page.click('#encrypt-button');
  assert.equal(await alertText(page), T.CHOOSE_APPROVED_GROUP);
  assert.equal((await p.ipc.calls('encrypt_text')).length, 0);
  await p.assertClean();
});

test('picker: a long name ends in an ellipsis clear of the arrow, whole on hover and for screen readers', async () => {
  const project = 'Finance and Controlling for the Northern European Subsidiaries';
  const group = 'Payroll and Compensation Committee (confidential, executive only)';
  const ws = workspace();
  ws.projects[0].name = project;
  ws.projects[0].groups[1].name = group;
  const p = await open(mainAnswers({ workspace: ok(ws) }), { storage: { 'velmir.lastGroup': G.board } });
  const { page } = p;
  for (const [id, name, label] of [
    ['project-button', project, T.PROJECT],
    ['group-button', group, T.GROUP],
  ]) {
    const shown = await page.evaluate((i) => {
      const button = document.getElementById(i);
      const text = button.querySelector('.select-text');
      const style = getComputedStyle(text);
      const arrow = getComputedStyle(button, '::after');
      return {
        cut: text.scrollWidth > text.clientWidth && style.textOverflow === 'ellipsis',
        clearOfArrow: text.getBoundingClientRect().right <= button.getBoundingClientRect().right - parseFloat(arrow.width) - 10,
        title: button.title,
      };
    }, id);
    assert.deepEqual(shown, { cut: true, clearOfArrow: true, title: name }, id);
    await page.getByRole('button', { name: `${label} ${name}`, exact: true }).waitFor({ timeout: 1000 });
  }
  await p.assertClean();
});

test('picker: a failed first workspace and a workspace without groups', async () => {
  const p = await open(mainAnswers({ workspace: fail('gateway_unreachable', 'The gateway cannot be reached.') }));
  const { page, ipc } = p;
  assert.ok(await isShown(page, '#picker-failed'));
  assert.equal(await isShown(page, '#picker'), false);
  await ipc.set('workspace', ok(workspace({ projects: [{ id: 'p', name: 'P', groups: [] }] })));
  await page.click('#picker-retry');
  await settle(page);
  assert.ok(await isShown(page, '#picker-empty'));
  assert.equal(await isShown(page, '#picker-failed'), false);
  await ipc.set('workspace', ok(workspace()));
  await page.click('#picker-check');
  await settle(page);
  assert.ok(await isShown(page, '#picker'));
  assert.equal((await ipc.calls('workspace')).length, 3);
  await p.assertClean();
});

test('drop-down lists: keys skip entries that cannot be chosen, letters wrap, Escape and Tab close', async () => {
  const groups = [
    { id: 'a1', name: 'Alpha', device_status: 'APPROVED' },
    { id: 'a2', name: 'Atlas', device_status: 'PENDING_APPROVAL' },
    { id: 'a3', name: 'Apex', device_status: 'APPROVED' },
    { id: 'b1', name: 'Beta', device_status: 'APPROVED' },
    { id: 'z1', name: 'Zeta', device_status: 'REVOKED' },
  ];
  const ws = workspace({ projects: [{ id: 'p1', name: 'One', groups }, { id: 'p2', name: 'Two', groups: [{ id: 't1', name: 'T', device_status: 'APPROVED' }] }] });
  const p = await open(mainAnswers({ workspace: ok(ws) }));
  const { page } = p;
  await page.focus('#group-button');
  await page.keyboard.press('ArrowDown');
  assert.ok(await isShown(page, '#group-list'));
  assert.equal(await focusedOption(page), 'Alpha');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focusedOption(page), 'Apex');
  await page.keyboard.press('End');
  assert.equal(await focusedOption(page), 'Beta');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focusedOption(page), 'Beta');
  await page.keyboard.press('Home');
  assert.equal(await focusedOption(page), 'Alpha');
  await page.keyboard.press('a');
  assert.equal(await focusedOption(page), 'Apex');
  await page.keyboard.press('a');
  assert.equal(await focusedOption(page), 'Alpha');
  await page.keyboard.press('z');
  assert.equal(await focusedOption(page), 'Alpha');
  await page.keyboard.press('b');
  await page.keyboard.press('Enter');
  assert.equal(await isShown(page, '#group-list'), false);
  assert.equal(await textOf(page, '#group-button'), 'Beta');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'group-button');
  assert.equal(await textOf(page, '#picker-hint'), T.pickerAvailable(3, 5));

  await page.keyboard.press('Enter');
  assert.ok(await isShown(page, '#group-list'));
  await page.keyboard.press('Escape');
  assert.equal(await isShown(page, '#group-list'), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'group-button');
  await page.keyboard.press(' ');
  await page.keyboard.press('Tab');
  assert.equal(await isShown(page, '#group-list'), false);

  // Opening one list closes the other; a press outside closes all.
  await page.click('#group-button');
  await page.click('#project-button');
  assert.equal(await isShown(page, '#group-list'), false);
  assert.ok(await isShown(page, '#project-list'));
  await page.mouse.click(5, 700);
  assert.equal(await isShown(page, '#project-list'), false);
  await p.assertClean();
});

test('encrypt: checks, the 1 MiB limit after trimming, the call and the result card', async () => {
  const p = await open(mainAnswers({ encrypt_text: ok({ token: 'VEL:1:abc:def:ghi:jkl:mno', latency }) }));
  const { page, ipc } = p;
  await page.click('#encrypt-button');
  assert.equal(await alertText(page), T.ENTER_TEXT);

  const limit = 1048576;
  await page.fill('#plain-input', `  ${'a'.repeat(limit)}\n`);
  assert.equal(await textOf(page, '#plain-counter'), `${(limit + 3).toLocaleString('en-GB')} bytes of 1 MiB`);
  assert.ok(await page.locator('#plain-counter').evaluate((n) => n.classList.contains('over')));
  await page.fill('#plain-input', `  ${'é'.repeat(limit / 2)}x`);
  await page.click('#encrypt-button');
  assert.equal(await alertText(page), T.TOO_MUCH_TEXT);
  assert.equal((await ipc.calls('encrypt_text')).length, 0);

  await page.fill('#plain-input', `  ${'é'.repeat(limit / 2)}  `);
  const mark = await ipc.mark();
  await page.click('#encrypt-button');
  await settle(page);
  const sent = await ipc.since(mark);
  assert.deepEqual(sent.map((c) => c.cmd), ['encrypt_text', 'get_status']);
  assert.equal(sent[0].args.text, 'é'.repeat(limit / 2));
  assert.equal(sent[0].args.groupId, G.payroll);
  assert.equal(await alertText(page), null);

  await page.fill('#plain-input', '  Quarterly numbers  ');
  await ipc.set('encrypt_text', ok({ token: 'VEL:1:abc:def:ghi:jkl:mno', latency }));
  await page.press('#plain-input', 'Control+Enter');
  await settle(page);
  assert.deepEqual((await ipc.calls('encrypt_text')).at(-1).args, { text: 'Quarterly numbers', groupId: G.payroll });
  assert.equal(await page.inputValue('#token-output'), 'VEL:1:abc:def:ghi:jkl:mno');
  assert.equal(await textOf(page, '#encrypt-hint'), 'Only members of Payroll (Finance) can open this, on an approved device.');
  assert.equal(await page.evaluate(() => localStorage.getItem('velmir.lastGroup')), G.payroll);
  await page.click('#token-copy');
  await settle(page);
  assert.equal(await clipboard(page), 'VEL:1:abc:def:ghi:jkl:mno');
  assert.equal(await textOf(page, '#toast'), 'Protected text copied');
  await page.clock.runFor(2500);
  assert.equal(await isShown(page, '#toast'), false);

  await page.click('#encrypt-clear');
  assert.equal(await page.inputValue('#plain-input'), '');
  assert.equal(await isShown(page, '#encrypt-result'), false);
  assert.equal(await textOf(page, '#plain-counter'), '');
  await p.assertClean();
});

test('latency display: rows, the slowest step, the copy and its confirmation', async () => {
  const p = await open(mainAnswers({ encrypt_text: ok({ token: 'VEL:x', latency }) }));
  const { page, ipc } = p;
  await page.fill('#plain-input', 'hi');
  await page.click('#encrypt-button');
  await settle(page);
  const rows = await page.evaluate(() =>
    [...document.querySelectorAll('#encrypt-latency .latency-row')].map((r) => [r.querySelector('.latency-label').textContent, r.querySelector('.latency-ms').textContent, r.querySelector('.latency-pct').textContent, r.classList.contains('slowest')]),
  );
  assert.deepEqual(rows, [
    ['Identity unseal (TPM)', '4.10 ms', '7%', false],
    ['TLS handshake', '18.3 ms', '30%', false],
    ['Envelope response (gateway + KMS)', '31.0 ms', '51%', true],
    ['AES-256-GCM operation', '0.12 ms', '0%', false],
    ['Outside the steps (pipe, waits)', '7.53 ms', '12%', false],
    ['Total, as the agent saw it', '61.0 ms', '100%', false],
  ]);
  assert.equal(await textOf(page, '#encrypt-latency .latency-note'), 'Slowest: Envelope response (gateway + KMS). Only test and preview builds show this.');
  await page.click('#encrypt-latency .latency-copy');
  await settle(page);
  assert.equal((await clipboard(page)).split('\n')[0], 'Velmir encrypt\tms\t% of total');
  assert.equal(await textOf(page, '#encrypt-latency .latency-copy'), 'Copied');
  await page.clock.runFor(1500);
  assert.equal(await textOf(page, '#encrypt-latency .latency-copy'), 'Copy');
  // No steps, or no latency at all: no display.
  for (const value of [null, { steps: [], round_trip_us: 5 }]) {
    await ipc.set('encrypt_text', ok({ token: 'VEL:y', latency: value }));
    await page.click('#encrypt-button');
    await settle(page);
    assert.equal(await isShown(page, '#encrypt-latency'), false);
  }
  await p.assertClean();
});

test('encrypt failure: the message with its wait, the text kept and no card', async () => {
  const p = await open(mainAnswers({ encrypt_text: fail('rate_limited', 'Too many requests.', 30) }));
  const { page } = p;
  await page.fill('#plain-input', 'keep');
  await page.click('#encrypt-button');
  await settle(page);
  assert.equal(await alertText(page), 'Too many requests. Wait 30 s.');
  assert.equal(await page.inputValue('#plain-input'), 'keep');
  assert.equal(await isShown(page, '#encrypt-result'), false);
  await page.click('#alert-dismiss');
  assert.equal(await alertText(page), null);
  // The alert stays whatever tab shows, until it is dismissed or an action clears it.
  await page.fill('#plain-input', '');
  await page.click('#encrypt-button');
  assert.equal(await alertText(page), T.ENTER_TEXT);
  await page.click('#tab-decrypt');
  assert.equal(await alertText(page), T.ENTER_TEXT);
  await page.click('#tab-settings');
  await settle(page);
  assert.equal(await alertText(page), T.ENTER_TEXT);
  await page.click('#tab-decrypt');
  await page.click('#decrypt-button');
  assert.equal(await alertText(page), T.PASTE_FIRST);
  await p.assertClean({ unscripted: ['assist_prefs'] });
});

// What an earlier call gave belongs to other input: a call that fails after it leaves no result
// card, and none comes back with a change of tab.
const failedAfterGood = [
  {
    tab: 'encrypt',
    field: '#plain-input',
    button: '#encrypt-button',
    command: 'encrypt_text',
    answers: [ok({ token: 'VEL:1:abc:def:ghi:jkl:mno', latency }), fail('rate_limited', 'Too many requests.', 30)],
    inputs: ['Board minutes', 'Board minutes, corrected'],
    result: ['#encrypt-result', '#token-output', '#encrypt-hint', '#encrypt-latency'],
    error: 'Too many requests. Wait 30 s.',
  },
  {
    tab: 'decrypt',
    field: '#token-input',
    button: '#decrypt-button',
    command: 'decrypt_text',
    answers: [
      ok({ text: 'The plan', group_id: G.board, user_id: 'u', gdek_version: 1, latency }),
      fail('auth_failed', 'That token does not open: it was changed, or it is for another group.'),
    ],
    inputs: ['VEL:1:abc:def:ghi:jkl:mno', 'VEL:1:abc:def:ghi:jkl:mnp'],
    result: ['#decrypt-result', '#plain-output', '#decrypt-hint', '#decrypt-latency'],
    error: 'That token does not open: it was changed, or it is for another group.',
  },
];

// What shows of a tab's result: the card, its text, its line and its latency display.
const resultShown = (page, [card, output, hint, timing]) =>
  page.evaluate(
    ([c, o, h, t]) => ({
      card: document.querySelector(c).checkVisibility(),
      text: document.querySelector(o).value,
      line: document.querySelector(h).textContent,
      latency: document.querySelector(t).checkVisibility(),
    }),
    [card, output, hint, timing],
  );

test('a failed call after a good one leaves no result card, also after a change of tab', async () => {
  for (const c of failedAfterGood) {
    const p = await open(mainAnswers({ [c.command]: c.answers }), { storage: { 'velmir.lastGroup': G.board } });
    const { page } = p;
    await page.click(`#tab-${c.tab}`);
    await page.fill(c.field, c.inputs[0]);
    await page.click(c.button);
    await settle(page);
    const good = await resultShown(page, c.result);
    assert.ok(good.card && good.text && good.line && good.latency, `${c.tab}: ${JSON.stringify(good)}`);
    await page.fill(c.field, c.inputs[1]);
    await page.click(c.button);
    await settle(page);
    assert.equal(await alertText(page), c.error, c.tab);
    const none = { card: false, text: '', line: '', latency: false };
    assert.deepEqual(await resultShown(page, c.result), none, c.tab);
    await page.click(`#tab-${c.tab === 'encrypt' ? 'decrypt' : 'encrypt'}`);
    await page.click(`#tab-${c.tab}`);
    assert.deepEqual(await resultShown(page, c.result), none, `${c.tab}, after a change of tab`);
    assert.equal(await page.inputValue(c.field), c.inputs[1], `${c.tab}: the field keeps its text`);
    await p.assertClean();
  }
});

test('decrypt: check, the trimmed token, the group line, and Clear', async () => {
  const cases = [
    [G.board, 'Protected for Board (Finance).'],
    ['77777777-7777-4777-8777-777777777777', T.DECRYPTED_FOR_MEMBER],
  ];
  for (const [groupId, line] of cases) {
    const p = await open(mainAnswers({ decrypt_text: ok({ text: '  The plan  \n', group_id: groupId, user_id: 'u', gdek_version: 1, latency: null }) }));
    const { page, ipc } = p;
    await page.click('#tab-decrypt');
    await page.click('#decrypt-button');
    assert.equal(await alertText(page), T.PASTE_FIRST);
    await page.fill('#token-input', '  VEL:1:token \n');
    await page.press('#token-input', 'Control+Enter');
    await settle(page);
    assert.deepEqual((await ipc.calls('decrypt_text')).map((c) => c.args), [{ token: 'VEL:1:token' }]);
    assert.equal(await page.inputValue('#plain-output'), 'The plan');
    assert.equal(await textOf(page, '#decrypt-hint'), line);
    assert.equal(await isShown(page, '#decrypt-latency'), false);
    await page.click('#plain-copy');
    await settle(page);
    assert.equal(await clipboard(page), 'The plan');
    assert.equal(await textOf(page, '#toast'), 'Text copied');
    await page.click('#decrypt-clear');
    assert.equal(await page.inputValue('#token-input'), '');
    assert.equal(await isShown(page, '#decrypt-result'), false);
    await p.assertClean();
  }
});

const file = (change = {}) => ({ name: 'report.pdf', size: 2097152, decrypt: false, start_for: null, ...change });

test('"Clear" of either text tab forgets the chosen file, unless it is being run', async () => {
  const p = await open(
    mainAnswers({
      file_browse: [ok(file()), ok(file({ name: 'x.velmir', decrypt: true })), ok(file())],
      file_run: { hold: true },
      file_progress: ok({ running: true, done: 0, total: 2097152 }),
    }),
  );
  const { page } = p;
  const cards = () => page.locator('.file-card').count();
  for (const [tab, clear] of [
    ['encrypt', '#encrypt-clear'],
    ['decrypt', '#decrypt-clear'],
  ]) {
    await page.click(`#tab-${tab}`);
    await page.click(`#browse-${tab}`);
    await settle(page);
    assert.equal(await cards(), 1, tab);
    await page.click(clear);
    assert.equal(await cards(), 0, tab);
    assert.ok(await isShown(page, `#zone-${tab}-empty`), tab);
  }
  await page.click('#tab-encrypt');
  await page.click('#browse-encrypt');
  await settle(page);
  await page.getByRole('button', { name: T.ENCRYPT_FILE }).click();
  await settle(page);
  await page.click('#encrypt-clear');
  assert.equal(await page.getAttribute('#zone-encrypt .file-card', 'data-state'), 'running');
  await p.assertClean();
});

test('file panel: browse, run with progress, cancel without an error', async () => {
  const p = await open(
    mainAnswers({
      file_browse: ok(file()),
      file_run: { hold: true },
      file_progress: [ok({ running: true, done: 0, total: 0 }), ok({ running: true, done: 1048576, total: 2097152 })],
      file_cancel: ok(null),
    }),
  );
  const { page, ipc } = p;
  const mark = await ipc.mark();
  await page.click('#browse-encrypt');
  await settle(page);
  assert.deepEqual((await ipc.since(mark)).map((c) => [c.cmd, c.args]), [['get_status', {}], ['file_browse', { mode: 'encrypt' }]]);
  assert.equal(await textOf(page, '#zone-encrypt .file-name'), 'report.pdf');
  assert.equal(await textOf(page, '#zone-encrypt .file-line'), '2.0 MB · for Payroll (Finance)');
  assert.equal(await isShown(page, '#zone-encrypt-empty'), false);
  await page.getByRole('button', { name: T.ENCRYPT_FILE }).click();
  await settle(page);
  assert.deepEqual((await ipc.calls('file_run')).map((c) => c.args), [{ groupId: G.payroll }]);
  assert.equal(await textOf(page, '#zone-encrypt .file-status'), T.STARTING);
  assert.equal(await page.getByRole('button', { name: T.REMOVE }).count(), 0);
  await page.clock.runFor(250);
  await settle(page);
  assert.equal(await textOf(page, '#zone-encrypt .file-status'), T.STARTING);
  await page.clock.runFor(250);
  await settle(page);
  assert.equal(await textOf(page, '#zone-encrypt .file-status'), '50% · 1.0 MB of 2.0 MB');
  assert.equal(await page.locator('#zone-encrypt progress').evaluate((b) => [b.value, b.max].join('/')), '1048576/2097152');
  await page.getByRole('button', { name: T.CANCEL }).click();
  await settle(page);
  assert.equal((await ipc.calls('file_cancel')).length, 1);
  await ipc.release('file_run', fail('cancelled', 'Cancelled.'));
  await settle(page);
  const polls = (await ipc.calls('file_progress')).length;
  await page.clock.runFor(1000);
  assert.equal((await ipc.calls('file_progress')).length, polls, 'polling stops with the run');
  assert.equal(await textOf(page, '#zone-encrypt .file-status'), T.CANCELLED_NOTHING_SAVED);
  assert.equal(await alertText(page), null);
  assert.ok(await isShown(page, '#zone-encrypt .button.primary'));
  await p.assertClean();
});

test('file panel: a finished encryption, Show in folder, and the last group stored', async () => {
  const p = await open(
    mainAnswers({
      file_browse: ok(file()),
      file_run: ok({ name: 'report.pdf.velmir', decrypted: false, bytes: 2097152, group_id: G.payroll, user_id: 'u', timing: null }),
      file_progress: ok({ running: false, done: 2097152, total: 2097152 }),
      file_reveal: ok(null),
    }),
  );
  const { page, ipc } = p;
  await page.click('#group-button');
  await page.click(`#group-list [data-value="${G.board}"]`);
  await page.click('#browse-encrypt');
  await settle(page);
  assert.equal(await textOf(page, '#zone-encrypt .file-line'), '2.0 MB · for Board (Finance)');
  await page.getByRole('button', { name: T.ENCRYPT_FILE }).click();
  await settle(page);
  assert.equal(
    await textOf(page, '#zone-encrypt .file-status'),
    '✓ Saved as report.pdf.velmir, in the same folder. Only members of Board (Finance) can open it, on an approved device.',
  );
  assert.equal(await page.evaluate(() => localStorage.getItem('velmir.lastGroup')), G.board);
  await page.getByRole('button', { name: T.SHOW_IN_FOLDER }).click();
  await settle(page);
  assert.equal((await ipc.calls('file_reveal')).length, 1);
  await page.getByRole('button', { name: T.REMOVE }).click();
  assert.equal(await page.locator('.file-card').count(), 0);
  assert.ok(await isShown(page, '#zone-encrypt-empty'));
  await p.assertClean();
});

// The run an old page started, as the agent tells the page loaded anew after its web process
// ended: the card comes back running and ends with the run, or with how the run went meanwhile.
test('file panel: a page loaded anew learns the run its old page started', async () => {
  const run = (outcome) => ({ name: 'report.pdf', size: 2097152, decrypt: false, group_id: G.payroll, outcome });
  const saved = { ok: true, value: { name: 'report.pdf.velmir', decrypted: false, bytes: 2097152, group_id: G.payroll, user_id: 'u', timing: null } };
  const savedText = '✓ Saved as report.pdf.velmir, in the same folder. Only members of Payroll (Finance) can open it, on an approved device.';
  const failed = { ok: false, error: { code: 'file_damaged', message: 'This file is damaged.' } };
  const cases = [
    {
      name: 'still running, then done',
      progress: [
        ok({ running: true, done: 1048576, total: 2097152, run: run(null) }),
        ok({ running: false, done: 2097152, total: 2097152, run: run(saved) }),
      ],
      first: '50% · 1.0 MB of 2.0 MB',
      last: savedText,
      alert: null,
    },
    { name: 'done meanwhile', progress: [ok({ running: false, done: 2097152, total: 2097152, run: run(saved) })], first: savedText, last: savedText, alert: null },
    {
      name: 'failed meanwhile',
      progress: [ok({ running: false, done: 0, total: 2097152, run: run(failed) })],
      first: T.NOTHING_SAVED,
      last: T.NOTHING_SAVED,
      alert: failed.error.message,
    },
  ];
  for (const c of cases) {
    const p = await open(mainAnswers({ file_progress: c.progress }));
    const { page, ipc } = p;
    assert.equal((await ipc.calls('file_progress')).length, 0, `${c.name}: a page loaded the first time asks nothing`);
    await page.evaluate(() => window.dispatchEvent(new Event('velmir-page-reloaded')));
    await settle(page);
    assert.equal(await textOf(page, '#zone-encrypt .file-name'), 'report.pdf', c.name);
    assert.equal(await textOf(page, '#zone-encrypt .file-status'), c.first, c.name);
    await page.clock.runFor(250);
    await settle(page);
    assert.equal(await textOf(page, '#zone-encrypt .file-status'), c.last, c.name);
    assert.equal(await alertText(page), c.alert, c.name);
    const polls = (await ipc.calls('file_progress')).length;
    await page.clock.runFor(1000);
    assert.equal((await ipc.calls('file_progress')).length, polls, `${c.name}: polling stops with the run`);
    assert.equal(await page.getByRole('button', { name: T.CANCEL }).count(), 0, c.name);
    await p.assertClean();
  }
});

test('file panel: 2 GiB can be started, one byte more cannot', async () => {
  for (const [size, enabled, line] of [
    [2147483648, true, '2.0 GB · for Payroll (Finance)'],
    [2147483649, false, T.fileTooLarge('2.0 GB')],
  ]) {
    const p = await open(mainAnswers({ file_browse: ok(file({ size })) }));
    await p.page.click('#browse-encrypt');
    await settle(p.page);
    assert.equal(await textOf(p.page, '#zone-encrypt .file-line'), line);
    assert.equal(await p.page.getByRole('button', { name: T.ENCRYPT_FILE }).isEnabled(), enabled);
    await p.assertClean();
  }
});

test('limits: the page checks the sizes app_info gives it, and its own 1 MiB and 2 GiB without', async () => {
  const withLimits = (limits) => ({ ...appInfo(), limits });
  const { limits: _none, ...withoutLimits } = appInfo();
  const cases = [
    // app_info answer → whether the page itself refuses 17 bytes and a file of 4,097 bytes
    ['small limits', ok(withLimits({ text_bytes: 16, file_bytes: 4096 })), true],
    ['no limits', ok(withoutLimits), false],
    ['unreadable limits', ok(withLimits({ text_bytes: '16', file_bytes: -1 })), false],
    ['app_info failed', fail('internal', 'Something broke.'), false],
  ];
  for (const [name, info, checked] of cases) {
    const p = await open(
      mainAnswers({
        app_info: info,
        encrypt_text: fail('too_large', 'That is too much text for one message.'),
        file_browse: ok(file({ size: 4097 })),
      }),
    );
    const { page, ipc } = p;
    await page.fill('#plain-input', 'a'.repeat(17));
    assert.equal(await page.locator('#plain-counter').evaluate((n) => n.classList.contains('over')), checked, name);
    await page.click('#encrypt-button');
    await settle(page);
    assert.equal((await ipc.calls('encrypt_text')).length, checked ? 0 : 1, name);
    assert.equal(await alertText(page), checked ? T.TOO_MUCH_TEXT : 'That is too much text for one message.', name);
    if (checked) {
      await page.fill('#plain-input', 'a'.repeat(16));
      await page.click('#encrypt-button');
      await settle(page);
      assert.deepEqual((await ipc.calls('encrypt_text')).map((c) => c.args.text), ['a'.repeat(16)], `${name}: the limit itself is sent`);
    }
    await page.click('#browse-encrypt');
    await settle(page);
    assert.equal(await textOf(page, '#zone-encrypt .file-line'), checked ? T.fileTooLarge('4.0 KB') : '4.0 KB · for Payroll (Finance)', name);
    assert.equal(await page.getByRole('button', { name: T.ENCRYPT_FILE }).isEnabled(), !checked, name);
    await p.assertClean();
  }
});

async function dropFiles(page, names) {
  await page.evaluate((list) => {
    const data = new DataTransfer();
    for (const name of list) data.items.add(new File(['x'], name));
    const target = document.querySelector('#zone-encrypt');
    for (const type of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
    }
  }, names);
}

test('file drop: hand-over, the DOM event, and a protected file opening the Decrypt tab', async () => {
  const p = await open(mainAnswers({ file_dropped: ok(file({ name: 'plan.docx.velmir', size: 5000, decrypt: true })) }));
  const { page, ipc } = p;
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File(['x'], 'plan.docx.velmir'));
    document.querySelector('#zone-encrypt').dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: data }));
  });
  assert.ok(await isShown(page, '#drop-overlay'));
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File(['x'], 'plan.docx.velmir'));
    document.querySelector('#zone-encrypt').dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
  });
  assert.equal(await isShown(page, '#drop-overlay'), false);
  assert.deepEqual((await ipc.record()).drops, [{ message: 'velmir-file-drop', names: ['plan.docx.velmir'] }]);
  await page.clock.runFor(1000);
  await ipc.dispatch('velmir-file-drop');
  await settle(page);
  assert.deepEqual((await ipc.since(0)).slice(-2).map((c) => c.cmd), ['get_status', 'file_dropped']);
  assert.equal(await page.getAttribute('#tab-decrypt', 'aria-selected'), 'true');
  assert.equal(await textOf(page, '#zone-decrypt .file-line'), '4.9 KB · protected with Velmir');
  assert.ok(await page.getByRole('button', { name: T.DECRYPT_FILE }).isEnabled());
  await page.clock.runFor(4000);
  assert.equal(await alertText(page), null, 'the 4 s timer was stopped by the event');
  await p.assertClean();
});

// A file manager's drag as the web view hands it to the page: the drop's addresses, no files.
// The overlay shows, and the drop goes to the agent with no names: the agent reads the files from
// the drop it saw.
test('file drop: a drop that carries only its addresses is handed over', async () => {
  const p = await open(mainAnswers({ file_dropped: ok(file({ name: 'notes.txt', size: 5 })) }));
  const { page, ipc } = p;
  const drag = (type) =>
    page.evaluate((kind) => {
      const data = new DataTransfer();
      data.setData('text/uri-list', 'file:///home/ada/notes.txt');
      document.querySelector('#zone-encrypt').dispatchEvent(new DragEvent(kind, { bubbles: true, cancelable: true, dataTransfer: data }));
    }, type);
  await drag('dragenter');
  assert.ok(await isShown(page, '#drop-overlay'));
  await drag('drop');
  assert.equal(await isShown(page, '#drop-overlay'), false);
  assert.deepEqual((await ipc.record()).drops, [{ message: 'velmir-file-drop', names: [] }]);
  await ipc.dispatch('velmir-file-drop');
  await settle(page);
  assert.equal(await alertText(page), null);
  assert.match(await textOf(page, '#zone-encrypt .file-card'), /notes\.txt/);
  await p.assertClean();
});

test('file drop: lost hand-over, two files, no hand-over interface, a refused drop', async () => {
  const lost = await open(mainAnswers());
  await dropFiles(lost.page, ['a.txt']);
  await lost.page.clock.runFor(4000);
  assert.equal(await alertText(lost.page), T.DROP_LOST);
  await lost.assertClean();

  const two = await open(mainAnswers());
  await dropFiles(two.page, ['a.txt', 'b.txt']);
  assert.equal(await alertText(two.page), T.ONE_FILE);
  assert.deepEqual((await two.ipc.record()).drops, []);
  await two.assertClean();

  const bare = await open(mainAnswers(), { fileDrop: false });
  await dropFiles(bare.page, ['a.txt']);
  assert.equal(await alertText(bare.page), T.NO_DROP_HANDOVER);
  await bare.assertClean();

  const refused = await open(mainAnswers({ file_dropped: fail('not_a_file', 'That is a folder, not a file.') }));
  await refused.ipc.dispatch('velmir-file-drop');
  await settle(refused.page);
  assert.equal(await alertText(refused.page), 'That is a folder, not a file.');
  assert.equal(await refused.page.locator('.file-card').count(), 0);
  await refused.assertClean();
});

// Dragged from a file manager that lost the bytes of a name that is not UTF-8: the agent finds no
// file under the name it got and refuses it as unusable; the page names the file and says why.
test('file drop: a name the file manager could not pass on is named, with that reason', async () => {
  const name = 'caf\uFFFD latin1.txt';
  const p = await open(mainAnswers({ file_dropped: fail('bad_input', 'Some of what you entered cannot be used. Check it and try again.') }));
  await dropFiles(p.page, [name]);
  await p.ipc.dispatch('velmir-file-drop');
  await settle(p.page);
  assert.equal(await alertText(p.page), T.nameNotPassed(name));
  assert.equal(
    T.nameNotPassed(name),
    '“caf\uFFFD latin1.txt”: the file manager could not pass on this file\'s name, which is not in UTF-8. Use Browse… to choose it instead, or rename it.',
  );
  assert.equal(await p.page.locator('.file-card').count(), 0);
  await screenshot(p.page, 'main-drop-name-not-passed');
  await p.assertClean();
});

// Where `selector` shows in the window: whether it lies below the top bar and above the window's
// bottom edge, and whether a click at its centre reaches it.
const sight = (page, selector) =>
  page.evaluate((s) => {
    const node = document.querySelector(s);
    const box = node.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return {
      top: box.top,
      bottom: box.bottom,
      inside: box.top >= document.getElementById('topbar').getBoundingClientRect().bottom && box.bottom <= window.innerHeight,
      reached: node === hit || node.contains(hit),
    };
  }, selector);

const inSight = (seen) => seen.inside && seen.reached;

// A short window whose page is scrolled, to its end or to its top, when a dropped file comes.
const SHORT = { width: 560, height: 420 };
const scrollTo = (page, where) => page.evaluate((w) => window.scrollTo(0, w === 'end' ? document.documentElement.scrollHeight : 0), where);

test('file drop in a scrolled window: the refusal and the card of the file taken are brought into sight', async () => {
  const refused = await open(mainAnswers({ file_dropped: fail('not_a_file', 'That is a folder, not a file.') }), { viewport: SHORT });
  await scrollTo(refused.page, 'end');
  assert.ok(await refused.page.evaluate(() => window.scrollY > 0), 'the page scrolls');
  await refused.ipc.dispatch('velmir-file-drop');
  await settle(refused.page);
  assert.equal(await alertText(refused.page), 'That is a folder, not a file.');
  const alert = await sight(refused.page, '#alert');
  assert.ok(inSight(alert), `the alert shows: ${JSON.stringify(alert)}`);
  await screenshot(refused.page, 'main-drop-refused-scrolled');
  await refused.assertClean();

  for (const [name, dropped, start] of [
    ['to encrypt', file(), T.ENCRYPT_FILE],
    ['to decrypt', file({ name: 'plan.docx.velmir', decrypt: true }), T.DECRYPT_FILE],
  ]) {
    const p = await open(mainAnswers({ file_dropped: ok(dropped) }), { viewport: SHORT });
    await scrollTo(p.page, 'top');
    await p.ipc.dispatch('velmir-file-drop');
    await settle(p.page);
    assert.equal(await p.page.locator('.file-card .button.primary').textContent(), start, name);
    for (const part of ['.file-card', '.file-card .button.primary']) {
      const seen = await sight(p.page, part);
      assert.ok(inSight(seen), `${name}: ${part} shows: ${JSON.stringify(seen)}`);
    }
    await screenshot(p.page, `main-drop-card-${dropped.decrypt ? 'decrypt' : 'encrypt'}`);
    await p.assertClean();
  }
});

test('file encryption turned off: no zones, and a drop says why', async () => {
  const p = await open(mainAnswers({ get_status: ok(status({ file_encryption: false })) }));
  const { page, ipc } = p;
  assert.equal(await isShown(page, '#zone-encrypt'), false);
  await page.click('#tab-decrypt');
  assert.equal(await isShown(page, '#zone-decrypt'), false);
  await dropFiles(page, ['a.txt']);
  await settle(page);
  assert.equal(await alertText(page), T.FILES_OFF);
  assert.deepEqual((await ipc.record()).drops, []);
  await ipc.dispatch('velmir-file-drop');
  await settle(page);
  assert.equal((await ipc.calls('file_dropped')).length, 0);
  await p.assertClean();
});

test('file drop while signed out: a toast, nothing taken', async () => {
  const p = await open(mainAnswers({ session_info: ok(signedOut()) }));
  assert.deepEqual(await visibleView(p.page), ['signin']);
  await p.ipc.dispatch('velmir-file-drop');
  await settle(p.page);
  assert.equal(await textOf(p.page, '#toast'), T.SIGN_IN_FIRST);
  assert.equal((await p.ipc.calls('file_dropped')).length, 0);
  await p.assertClean();
});

test('file run failure: "Nothing was saved." on the card, the reason in the alert, and the card ready to start again', async () => {
  const cases = [
    { code: 'envelope_invalid', message: 'The key envelope is not valid.' },
    { code: 'file_damaged', message: 'That file does not open: it was changed or cut short, or it is for another group.' },
    { code: 'not_velmir_file', message: 'That is not a file Velmir protected.' },
  ];
  for (const { code, message } of cases) {
    const p = await open(
      mainAnswers({
        file_browse: ok(file({ decrypt: true, name: 'x.velmir' })),
        file_run: [fail(code, message), { hold: true }],
        file_progress: ok({ running: false, done: 0, total: 0 }),
      }),
    );
    const { page, ipc } = p;
    await page.click('#tab-decrypt');
    await page.click('#browse-decrypt');
    await settle(page);
    await page.getByRole('button', { name: T.DECRYPT_FILE }).click();
    await settle(page);
    assert.deepEqual((await ipc.calls('file_run')).map((c) => c.args), [{ groupId: null }], code);
    assert.equal(await textOf(page, '#zone-decrypt .file-status'), T.NOTHING_SAVED, code);
    assert.equal(await alertText(page), message, code);
    // The reason stays in the alert while the person looks elsewhere.
    await page.click('#tab-settings');
    await settle(page);
    await page.click('#tab-decrypt');
    assert.equal(await alertText(page), message, code);
    assert.equal(await page.getAttribute('#zone-decrypt .file-card', 'data-state'), 'ready', code);
    const actions = await page.evaluate(() => [...document.querySelectorAll('#zone-decrypt .file-card .actions button')].map((b) => b.textContent));
    assert.deepEqual(actions, [T.DECRYPT_FILE, T.REMOVE], code);
    // The same file may be started again.
    const start = page.getByRole('button', { name: T.DECRYPT_FILE });
    assert.ok(await start.isEnabled(), code);
    await start.click();
    await settle(page);
    assert.equal((await ipc.calls('file_run')).length, 2, code);
    assert.equal(await page.getAttribute('#zone-decrypt .file-card', 'data-state'), 'running', code);
    await p.assertClean({ unscripted: ['assist_prefs'] });
  }
});
