import { test } from 'node:test';
import assert from 'node:assert/strict';
import { diagnose, verdict, reportText, eventLine } from '../../src/main/diagnose.js';
import T from '../../src/main/texts.js';

const healthy = {
  engine_version: '0.9.1',
  reset_possible: true,
  identity: 'ok',
  identity_custody: 'tpm_sealed',
  storage: 'ok',
  sealing: 'ok',
  sealing_custody: 'tpm_sealed',
  tpm: 'present',
  custody_policy: 'auto',
  locked_memory: 'ok',
};
const reply = (engine, extra = {}) => ({
  engine,
  engine_error: null,
  state: 'ready',
  service: 'running',
  missing_files: [],
  events: [],
  ...extra,
});
const marks = (r) => r.checks.map((c) => `${c.mark} ${c.title}: ${c.text}`);

test('a healthy installation: every check ok, no steps, no reset', () => {
  const r = diagnose(reply(healthy), { signedIn: true });
  assert.deepEqual(marks(r), [
    'ok Velmir service: Running and answering (version 0.9.1).',
    'ok Program files: All there.',
    'ok Key folder: Private to the Velmir service.',
    "ok This device's key: Opens. Kept in: Security chip (TPM).",
    'ok Protection for a new key: Works. A new key would be kept in: Security chip (TPM).',
  ]);
  assert.deepEqual(r.steps, []);
  assert.equal(r.resettable, false);
  assert.equal(verdict(r.checks), 'No problems found.');
});

test('the service check without an engine record, by service state', () => {
  const restartRepair = [T.STEP_RESTART, T.STEP_REPAIR];
  const cases = [
    // service, engine_error → mark, text, steps
    ['stopped', null, 'bad', 'Installed, but stopped. The service log below may say why.', restartRepair],
    ['starting', null, 'warn', 'Still starting.', [T.STEP_WAIT_STARTING]],
    ['stopping', null, 'bad', 'Stopping.', restartRepair],
    ['not_installed', null, 'bad', 'Not installed on this computer.', [T.STEP_INSTALL_AGAIN]],
    ['running', 'timeout', 'bad', 'Running, but it took too long to answer.', restartRepair],
    ['running', 'denied', 'bad', 'Running, but it does not answer this app.', restartRepair],
    ['unknown', null, 'bad', 'It cannot be reached.', restartRepair],
    ['development', null, 'bad', 'The development engine is not running (velmir-engine serve --dev).', restartRepair],
    ['running', 'engine_outdated', 'warn', T.SERVICE_OUTDATED, [T.STEP_INSTALL_LATEST]],
  ];
  for (const [service, engineError, mark, text, steps] of cases) {
    const r = diagnose(reply(null, { service, engine_error: engineError }), { signedIn: true });
    assert.deepEqual(r.checks[0], { mark, title: 'Velmir service', text }, service);
    assert.deepEqual(r.steps, steps, service);
    assert.equal(r.resettable, false);
    // Without an engine record the list ends after the program files (left out in development).
    assert.equal(r.checks.length, service === 'development' ? 1 : 2, service);
  }
});

test('missing program files add the repair step once', () => {
  const r = diagnose(reply(null, { service: 'stopped', missing_files: ['velmir-host', 'velmir-engine'] }), { signedIn: true });
  assert.deepEqual(r.checks[1], { mark: 'bad', title: 'Program files', text: 'Missing: velmir-host, velmir-engine.' });
  assert.deepEqual(r.steps, [T.STEP_RESTART, T.STEP_REPAIR]);
  assert.equal(verdict(r.checks), '2 problems found.');
});

test('key folder, key and sealing checks', () => {
  const cases = [
    [{ storage: 'missing', identity: 'none' }, ['info', T.FOLDER_MISSING], ['info', T.KEY_NONE]],
    [{ storage: 'too_open' }, ['bad', T.FOLDER_TOO_OPEN], null],
    [{ storage: 'not_a_folder' }, ['bad', T.FOLDER_NOT_A_FOLDER], null],
    [{ storage: 'unreadable' }, ['bad', T.FOLDER_UNREADABLE], null],
    [{ identity: 'damaged' }, null, ['bad', T.KEY_DAMAGED]],
    [{ identity: 'cannot_unseal', identity_custody: 'tpm_sealed' }, null, ['bad', T.KEY_CANNOT_UNSEAL + T.KEY_TPM_LOST]],
    [{ identity: 'cannot_unseal', identity_custody: 'os_store' }, null, ['bad', T.KEY_CANNOT_UNSEAL + T.KEY_STORE_LOST]],
    [{ identity: 'ok', identity_custody: 'os_store' }, null, ['ok', 'Opens. Kept in: OS key store.']],
    [{ identity: 'ok', identity_custody: 'strange' }, null, ['ok', 'Opens. Kept in: strange.']],
    [{ identity: 'busy' }, null, ['warn', T.KEY_UNCHECKED]],
  ];
  for (const [change, folder, key] of cases) {
    const r = diagnose(reply({ ...healthy, ...change }), { signedIn: true });
    const byTitle = Object.fromEntries(r.checks.map((c) => [c.title, [c.mark, c.text]]));
    if (folder) assert.deepEqual(byTitle['Key folder'], folder, JSON.stringify(change));
    if (key) assert.deepEqual(byTitle["This device's key"], key, JSON.stringify(change));
  }
  const sealing = [
    [{ sealing: 'ok', tpm: 'present', sealing_custody: 'os_store', custody_policy: 'auto' }, 'warn', T.sealingFallback('OS key store')],
    [{ sealing: 'ok', tpm: 'absent', sealing_custody: 'os_store', custody_policy: 'auto' }, 'ok', T.sealingWorks('OS key store')],
    [{ sealing: 'ok', tpm: 'present', sealing_custody: 'os_store', custody_policy: 'os_store' }, 'ok', T.sealingWorks('OS key store')],
    [{ sealing: 'failed', custody_policy: 'tpm' }, 'bad', T.SEALING_TPM_ONLY],
    [{ sealing: 'failed', custody_policy: 'auto' }, 'bad', T.SEALING_NOTHING],
  ];
  for (const [change, mark, text] of sealing) {
    const r = diagnose(reply({ ...healthy, ...change }), { signedIn: true });
    assert.deepEqual(r.checks.find((c) => c.title === 'Protection for a new key'), { mark, title: 'Protection for a new key', text });
    if (mark === 'bad') assert.deepEqual(r.steps, [T.STEP_RESTART, T.STEP_ASK_ADMIN_SEALING]);
  }
});

test('steps are listed once each, in the order first added', () => {
  const r = diagnose(reply({ ...healthy, identity: 'busy', sealing: 'failed', locked_memory: 'failed', storage: 'unreadable' }), { signedIn: true });
  assert.deepEqual(r.steps, [T.STEP_REPAIR, T.STEP_RESTART, T.STEP_ASK_ADMIN_SEALING]);
  assert.deepEqual(r.checks.at(-1), { mark: 'warn', title: 'Memory for keys', text: T.MEMORY_NOT_LOCKED });
  assert.equal(verdict(r.checks), '4 problems found.');
});

test('the restart step, for the service and a development engine alike', () => {
  const cases = [
    // change → steps
    [{ identity: 'busy' }, [T.STEP_RESTART]],
    [{ sealing: 'failed' }, [T.STEP_RESTART, T.STEP_ASK_ADMIN_SEALING]],
    [{ locked_memory: 'failed' }, [T.STEP_RESTART]],
  ];
  for (const [change, steps] of cases) {
    for (const service of ['running', 'development']) {
      assert.deepEqual(diagnose(reply({ ...healthy, ...change }, { service }), { signedIn: true }).steps, steps, `${service} ${JSON.stringify(change)}`);
    }
  }
});

test('the fixed steps and texts of Diagnose, word for word', () => {
  const cases = [
    [T.STEP_RESTART, 'Restart the computer, then run Diagnose again.'],
    [T.STEP_INSTALL_AGAIN, 'Install Velmir again from the official download page.'],
    [T.STEP_INSTALL_LATEST, 'Install the latest version of Velmir.'],
    [T.STEP_WAIT_STARTING, 'Wait a few seconds, then choose Check again.'],
    [T.SERVICE_TEXTS.development, 'The development engine is not running (velmir-engine serve --dev).'],
  ];
  for (const [text, want] of cases) assert.equal(text, want);
});

test('reset advice', () => {
  const cases = [
    // change, signed in → resettable, last step
    [{ identity: 'cannot_unseal' }, true, true, T.STEP_RESET_SIGNED_IN],
    [{ identity: 'damaged' }, false, true, T.STEP_RESET_SIGNED_OUT],
    [{ storage: 'too_open' }, true, true, T.STEP_RESET_SIGNED_IN],
    [{ storage: 'not_a_folder' }, true, true, T.STEP_RESET_SIGNED_IN],
    [{ storage: 'unreadable' }, true, false, T.STEP_REPAIR],
    [{ identity: 'damaged', reset_possible: false }, true, false, T.STEP_RESET_LATER],
    [{ storage: 'too_open', reset_possible: false }, true, false, undefined],
    [{ identity: 'none' }, true, false, undefined],
  ];
  for (const [change, signedIn, resettable, last] of cases) {
    const r = diagnose(reply({ ...healthy, ...change }), { signedIn });
    assert.equal(r.resettable, resettable, JSON.stringify(change));
    assert.equal(r.steps.at(-1), last, JSON.stringify(change));
  }
});

test('verdict counts bad and warn checks only', () => {
  const c = (mark) => ({ mark, title: 't', text: 'x' });
  assert.equal(verdict([c('ok'), c('info')]), 'No problems found.');
  assert.equal(verdict([c('warn'), c('info')]), '1 problem found.');
  assert.equal(verdict([c('bad'), c('warn'), c('bad')]), '3 problems found.');
});

test('report text', () => {
  const result = reply(
    { ...healthy, identity: 'cannot_unseal', sealing_custody: 'os_store', identity_custody: null },
    {
      engine_error: null,
      missing_files: ['velmir-host'],
      events: [{ time: '2026-01-01T00:00:00Z', level: 'error', id: 6003, text: 'identity unreadable' }, { level: 'info', id: 6000, text: 'engine started' }],
    },
  );
  const r = diagnose(result, { signedIn: true });
  const text = reportText({
    result,
    appInfo: { agent_version: '0.3.2-beta.3', build: 'beta' },
    now: new Date('2026-02-03T04:05:06.000Z'),
    checks: r.checks,
    steps: r.steps,
  });
  assert.equal(
    text,
    [
      'Velmir Diagnose',
      'Time: 2026-02-03T04:05:06.000Z',
      'App: 0.3.2-beta.3 (beta)',
      'Service: running',
      'Device state: ready',
      'Engine: 0.9.1',
      'Storage: ok; identity: cannot_unseal',
      'Sealing: ok (os_store); TPM: present; custody setting: auto; locked memory: ok; reset possible: yes',
      'Missing files: velmir-host',
      '',
      'Checks:',
      '[ok] Velmir service: Running and answering (version 0.9.1).',
      '[bad] Program files: Missing: velmir-host.',
      '[ok] Key folder: Private to the Velmir service.',
      `[bad] This device's key: ${T.KEY_CANNOT_UNSEAL}${T.KEY_STORE_LOST}`,
      `[warn] Protection for a new key: ${T.sealingFallback('OS key store')}`,
      '',
      'What to do:',
      `1. ${T.STEP_REPAIR}`,
      `2. ${T.STEP_RESET_SIGNED_IN}`,
      '',
      'Service log:',
      '2026-01-01T00:00:00Z error 6003 identity unreadable',
      ' info 6000 engine started',
    ].join('\n'),
  );
  const bare = reportText({
    result: { engine: null, engine_error: 'timeout', state: null, service: 'running', missing_files: [], events: [] },
    appInfo: undefined,
    now: new Date(0),
    checks: [],
    steps: [],
  });
  assert.equal(bare, ['Velmir Diagnose', 'Time: 1970-01-01T00:00:00.000Z', 'App: unknown', 'Service: running (timeout)', 'Device state: unknown', '', 'Checks:'].join('\n'));
});

test('a shown log line: local time, level in upper case, two blanks between fields', () => {
  const local = (t) => (t === undefined ? '' : `L(${t})`);
  assert.equal(eventLine({ time: 5, level: 'warn', id: 6010, text: 'x y' }, local), 'L(5)  WARN  6010  x y');
  assert.equal(eventLine({ level: 'info', id: 1, text: 't' }, local), '  INFO  1  t');
});
