// Every page in the states a person meets, at the size of its window: each rendered text reads at
// 4.5:1 or more against what lies under it, and no text is cut by its box or by the window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, settle, screenshot } from '../support/browser.js';
import { lowContrastTexts, cutTexts } from '../support/readability.js';
import { appInfo, status, signedIn, signedOut, workspace, latency, ok, fail, mainAnswers, G } from '../support/fixtures.js';

let env;
before(async () => {
  env = await startBrowser();
});
after(() => env?.close());

const MAIN = { width: 560, height: 720 };
const TOOLS = { width: 340, height: 520 };

const assistPrefs = { enabled: true, copy_fallback: false, blocked_apps: ['KeePassXC', 'Terminal'], shortcuts: true, running: false, supported: true, dock: true };
const engineRecord = {
  engine_version: '0.9.1',
  reset_possible: true,
  identity: 'cannot_unseal',
  identity_custody: 'os_store',
  storage: 'missing',
  sealing: 'ok',
  sealing_custody: 'os_store',
  tpm: 'present',
  custody_policy: 'auto',
  locked_memory: 'failed',
};
const events = [{ time: '2026-03-02T08:59:00Z', level: 'error', id: 6003, text: 'The device identity could not be read.' }];
const doneRun = { name: 'quarterly-report.pdf.velmir', decrypted: false, bytes: 4096, group_id: G.board, user_id: 'u', timing: '12 ms' };
const chosenFile = { name: 'quarterly-report.pdf', size: 2097152, decrypt: false, start_for: null };
const longText = 'The board meets on Thursday at nine. '.repeat(12);

const assistWindow = { shield: [216, 44], menu: [252, 254], busy: [240, 56], picker: [320, 392], card: [360, 250], toast: [360, 104] };
const assistState = (name, view) => ({
  name,
  file: 'assist.html',
  viewport: { width: assistWindow[view.kind][0], height: assistWindow[view.kind][1] },
  fixed: { fixedHeight: true, frames: '#content > *' },
  answers: { assist_wait: [ok({ seq: '1', view }), { hold: true }] },
});
const manyGroups = Array.from({ length: 9 }, (_, i) => ({ id: `g${i}`, name: `Group number ${i + 1}`, status: i % 3 ? 'APPROVED' : 'PENDING_APPROVAL', usable: i % 3 !== 0 }));

const click = (selector) => async (page) => {
  await page.click(selector);
  await settle(page);
};

const states = [
  { name: 'main-service', answers: mainAnswers({ get_status: fail('engine_unavailable', 'The Velmir service is not running.') }) },
  {
    name: 'main-service-development',
    answers: mainAnswers({ app_info: ok(appInfo({ engine: 'development' })), get_status: fail('engine_unavailable', 'The Velmir service is not running.') }),
  },
  { name: 'main-signin', answers: mainAnswers({ session_info: ok(signedOut()), open_link: ok(null) }), act: click('[data-link="terms"]') },
  { name: 'main-setup', answers: mainAnswers({ get_status: ok(status({ state: 'no_identity' })), create_identity: { hold: true } }), act: click('#setup-button') },
  {
    name: 'main-pending',
    storage: { 'velmir.setupPending': '1' },
    answers: mainAnswers({
      get_status: ok(status({ state: 'unregistered' })),
      create_identity: fail('bad_request', 'The request was not valid.'),
      register_device: ok({ device_id: 'dvc_x', status: 'PENDING_APPROVAL' }),
    }),
    act: click('#setup-button'),
  },
  { name: 'main-degraded', answers: mainAnswers({ get_status: ok(status({ state: 'degraded' })), session_info: ok(signedOut()) }) },
  {
    name: 'main-encrypt',
    answers: mainAnswers({
      get_status: ok(status({ custody: 'os_store' })),
      session_info: ok(signedIn({ seconds_left: 300 })),
      encrypt_text: ok({ token: 'VEL:1:abc:def', latency }),
      file_browse: ok(chosenFile),
      file_run: ok(doneRun),
    }),
    act: async (page) => {
      await page.fill('#plain-input', 'Quarterly numbers');
      await click('#encrypt-button')(page);
      await click('#browse-encrypt')(page);
      await page.getByRole('button', { name: 'Encrypt file' }).click();
      await settle(page);
    },
  },
  {
    name: 'main-decrypt',
    answers: mainAnswers({
      workspace: ok(workspace({ device: null })),
      decrypt_text: ok({ text: 'The plan', group_id: G.board, user_id: 'u', gdek_version: 1, latency }),
      file_browse: ok({ ...chosenFile, name: 'plan.docx.velmir', decrypt: true }),
      file_run: { hold: true },
      file_progress: ok({ running: true, done: 1048576, total: 2097152 }),
    }),
    act: async (page) => {
      await page.click('#tab-decrypt');
      await page.fill('#token-input', 'VEL:1:x');
      await click('#decrypt-button')(page);
      await click('#browse-decrypt')(page);
      await page.getByRole('button', { name: 'Decrypt file' }).click();
      await page.clock.runFor(250);
      await settle(page);
    },
  },
  {
    name: 'main-drop-overlay',
    answers: mainAnswers(),
    act: (page) =>
      page.evaluate(() => {
        const data = new DataTransfer();
        data.items.add(new File(['x'], 'plan.docx'));
        document.body.dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: data }));
      }),
  },
  {
    name: 'main-picker-list',
    answers: mainAnswers({ encrypt_text: fail('rate_limited', 'Too many requests.', 30) }),
    act: async (page) => {
      await page.fill('#plain-input', 'x');
      await click('#encrypt-button')(page);
      await page.click('#group-button');
    },
  },
  {
    name: 'main-settings',
    answers: mainAnswers({
      assist_prefs: ok(assistPrefs),
      workspace: ok(workspace({ device: null, notices: [{ text: 'Maintenance on Saturday.', created_at: '2026-03-01T10:00:00Z' }] })),
    }),
    act: async (page) => {
      await click('#tab-settings')(page);
      await page.click('.details summary');
    },
    then: (page) => page.locator('#card-assist').scrollIntoViewIfNeeded(),
  },
  {
    name: 'main-diagnose',
    answers: mainAnswers({ diagnose: ok({ engine: engineRecord, engine_error: null, state: 'degraded', service: 'running', missing_files: [], events }) }),
    act: click('#tab-settings'),
    then: click('#settings-diagnose'),
  },
  {
    name: 'main-reset',
    answers: mainAnswers({ session_info: ok(signedIn({ method: 'github' })), reset_identity: fail('reset_failed', 'The device could not be reset.') }),
    act: async (page) => {
      await click('#tab-settings')(page);
      await page.click('#settings-reset');
      await page.check('#reset-understand');
      await page.fill('#reset-confirmation', 'RESET');
      await page.fill('#reset-password', 'pw');
      await click('#reset-submit')(page);
    },
  },
  {
    name: 'tools',
    file: 'tools.html',
    viewport: TOOLS,
    answers: {
      app_info: ok(appInfo()),
      session_info: ok(signedIn()),
      workspace: ok(workspace()),
      tools_action: ok(null),
      encrypt_text: ok({ token: 'VEL:1:tools', latency }),
      file_browse: ok(chosenFile),
      file_run: ok(doneRun),
    },
    act: async (page) => {
      await page.fill('#plain-input', 'note');
      await click('#encrypt-button')(page);
      await click('#choose-file')(page);
      await click('#file-slot .start')(page);
    },
  },
  {
    name: 'tools-no-group',
    file: 'tools.html',
    viewport: TOOLS,
    answers: { app_info: ok(appInfo()), session_info: ok(signedIn()), workspace: ok(workspace({ projects: [] })), tools_action: ok(null), file_browse: fail('file_io', 'The file could not be read.') },
    act: click('#choose-file'),
  },
  {
    name: 'tools-signed-out',
    file: 'tools.html',
    viewport: TOOLS,
    answers: { app_info: ok(appInfo()), session_info: ok(signedOut()), tools_action: ok(null) },
  },
  assistState('assist-shield', { kind: 'shield', mode: 'encrypt' }),
  assistState('assist-menu', { kind: 'menu', mode: 'encrypt', app: 'LibreOffice Writer' }),
  assistState('assist-busy-encrypting', { kind: 'busy', label: 'Encrypting for Board…', cancel: true }),
  assistState('assist-busy-loading', { kind: 'busy', label: 'Loading your groups…', cancel: true }),
  assistState('assist-picker-projects', {
    kind: 'picker',
    last: null,
    projects: [
      { name: 'Finance', groups: manyGroups },
      { name: 'Legal', groups: [{ id: 'g-con', name: 'Contracts', status: 'REJECTED', usable: false }] },
    ],
  }),
  assistState('assist-picker-groups', { kind: 'picker', last: 'g4', projects: [{ name: 'Finance', groups: manyGroups }] }),
  assistState('assist-card', { kind: 'card', text: longText, group: 'Board', copied: true }),
  assistState('assist-toast', { kind: 'toast', tone: 'error', title: 'Could not decrypt', message: 'This device is not approved for the group this text was protected for.' }),
  // The longest notices the popup shows: an encryption whose token could only be copied.
  ...[
    ['left', 'You left the app, so nothing was replaced. The token is copied: paste it with Ctrl+V.'],
    ['changed', 'The selection changed, so nothing was replaced. The token is copied: paste it with Ctrl+V.'],
    ['refused', "This desktop didn't let Velmir paste here. The token is copied: paste it with Ctrl+V."],
  ].map(([why, message]) => assistState(`assist-toast-not-pasted-${why}`, { kind: 'toast', tone: 'error', title: 'Encrypted, but not pasted', message })),
];

for (const state of states) {
  test(`${state.name}: every text reads at 4.5:1 and none is cut`, async () => {
    const p = await openPage(env, state.file ?? 'index.html', { answers: state.answers, viewport: state.viewport ?? MAIN, storage: state.storage });
    const { page } = p;
    await settle(page);
    await page.clock.runFor(25);
    await settle(page);
    await state.act?.(page);
    await state.then?.(page);
    assert.deepEqual(await page.evaluate(lowContrastTexts, 4.5), [], 'low contrast');
    assert.deepEqual(await page.evaluate(cutTexts, state.fixed ?? {}), [], 'cut texts');
    await screenshot(page, `readable-${state.name}`, { minInk: 0.02 });
  });
}

// A token pasted in the Decrypt tab: the characters of a token are all alike, so each takes the
// same width and a line breaks wherever it is full, at a hyphen or not; a token of a million
// characters still wraps inside the card.
test('a token in the Decrypt tab: one width per character, lines full to the edge, never wider than its card', async () => {
  const pages = [
    ['index.html', MAIN, mainAnswers()],
    ['tools.html', TOOLS, { app_info: ok(appInfo()), session_info: ok(signedIn()), workspace: ok(workspace()), tools_action: ok(null) }],
  ];
  // The height the field would need for `text`: its lines.
  const needs = (page, text) =>
    page.evaluate((t) => {
      const field = document.getElementById('token-input');
      field.value = t;
      return field.scrollHeight;
    }, text);
  for (const [file, viewport, answers] of pages) {
    const p = await openPage(env, file, { answers, viewport });
    const { page } = p;
    await settle(page);
    await page.click('#tab-decrypt');
    const narrow = await needs(page, `VEL:1:${'il'.repeat(400)}`);
    const wide = await needs(page, `VEL:1:${'WM'.repeat(400)}`);
    assert.equal(narrow, wide, `${file}: one width per character`);
    const plain = await needs(page, `VEL:1:${'fA5KUjsd'.repeat(100)}`);
    const hyphens = await needs(page, `VEL:1:${'fA5-Ujs_'.repeat(100)}`);
    assert.equal(hyphens, plain, `${file}: lines are not cut short at hyphens`);
    await page.fill('#token-input', `VEL:1:${'fA5KUjsdT26aixwtPk9a-w:zFBPzWivTwyr8Zf1lz_HbQ:'.repeat(22000)}`);
    const fits = await page.evaluate(() => {
      const field = document.getElementById('token-input');
      const card = field.closest('[role="tabpanel"]').getBoundingClientRect();
      const box = field.getBoundingClientRect();
      return { overflow: field.scrollWidth - field.clientWidth, inside: box.left >= card.left && box.right <= card.right, page: document.documentElement.scrollWidth <= window.innerWidth };
    });
    assert.deepEqual(fits, { overflow: 0, inside: true, page: true }, file);
    await page.evaluate(() => document.getElementById('token-input').scrollTo(0, 0));
    await screenshot(page, `readable-${file.replace('.html', '')}-token-pasted`);
    await p.assertClean();
  }
});
