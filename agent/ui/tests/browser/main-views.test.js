// The main window's views, sign-in, set-up, timers and the shell's events, in headless Chromium
// under the agent's content security policy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, settle, screenshot } from '../support/browser.js';
import { accessible, visibleView, textOf, isShown, alertText, clipboard } from '../support/page-helpers.js';
import { appInfo, status, signedIn, signedOut, workspace, ok, fail, mainAnswers } from '../support/fixtures.js';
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

test('views: each state of the engine and the session shows its view', async () => {
  const cases = [
    {
      name: 'main-service',
      answers: mainAnswers({ get_status: fail('engine_unavailable', 'The Velmir service is not running.') }),
      view: 'service',
      heading: T.SERVICE_TITLE,
      focus: 'service-retry',
    },
    { name: 'main-signin', answers: mainAnswers({ session_info: ok(signedOut()) }), view: 'signin', heading: T.SIGNIN_TITLE, focus: 'email' },
    {
      name: 'main-degraded',
      answers: mainAnswers({ get_status: ok(status({ state: 'degraded' })), session_info: ok(signedOut()) }),
      view: 'degraded',
      heading: T.DEGRADED_TITLE,
      focus: 'degraded-continue',
    },
    {
      name: 'main-setup',
      answers: mainAnswers({ get_status: ok(status({ state: 'no_identity', device_id: null })) }),
      view: 'setup',
      heading: T.SETUP_TITLE,
      focus: 'device-name',
    },
    {
      name: 'main-banner',
      answers: mainAnswers({ session_info: ok(signedIn({ seconds_left: 290 })) }),
      view: 'main',
      heading: null,
      focus: '',
    },
  ];
  for (const c of cases) {
    const p = await open(c.answers);
    assert.deepEqual(await visibleView(p.page), [c.view], c.name);
    assert.equal(await isShown(p.page, '#topbar'), c.view === 'main', c.name);
    if (c.heading) assert.equal(await textOf(p.page, `[data-view="${c.view}"] h1`), c.heading);
    assert.equal(await p.page.evaluate(() => document.activeElement.id), c.focus, `${c.name}: where the keyboard starts`);
    await screenshot(p.page, c.name);
    await p.assertClean();
    await p.close();
  }
});

test('the service view gives its three hints however the engine runs; a command to type stays on one line', async () => {
  const narrow = { width: 360, height: 720 };
  const hints = [
    'Wait a few seconds and try again; it may still be starting.',
    'Restart your computer.',
    'If it keeps happening, reinstall Velmir or contact your administrator.',
  ];
  for (const engine of ['service', 'development']) {
    const p = await open(
      mainAnswers({
        app_info: ok(appInfo({ engine })),
        get_status: fail('engine_unavailable', 'The Velmir service is not running.'),
        diagnose: ok({ engine: null, engine_error: 'engine_unavailable', state: null, service: engine === 'service' ? 'stopped' : 'development', missing_files: [], events: [] }),
      }),
      { viewport: narrow },
    );
    const { page } = p;
    const shown = await page.evaluate(() => [...document.querySelectorAll('[data-view="service"] .hints li')].filter((l) => l.checkVisibility()).map((l) => l.textContent));
    assert.deepEqual(shown, hints, engine);
    await screenshot(page, `main-service-${engine}`);
    await page.click('#service-why');
    await settle(page);
    const steps = await page.evaluate(() => [...document.querySelectorAll('#diagnose-steps li')].map((l) => l.textContent));
    assert.deepEqual(steps, ['Restart the computer, then run Diagnose again.', T.STEP_REPAIR], engine);
    if (engine === 'development') {
      const commands = await page.evaluate(() => [...document.querySelectorAll('#diagnose-dialog code.command')].map((c) => [c.textContent, c.getClientRects().length]));
      assert.deepEqual(commands, [['velmir-engine serve --dev', 1]]);
      await screenshot(page, 'main-diagnose-development');
    }
    await p.assertClean();
  }
});

test('loading shows a spinner until the first view choice', async () => {
  const p = await open(mainAnswers({ get_status: { hold: true } }));
  assert.deepEqual(await visibleView(p.page), ['loading']);
  assert.ok(await isShown(p.page, '.spinner.large'));
  assert.deepEqual(await p.page.evaluate(() => document.querySelector('[data-view="loading"]').innerText.trim()), '');
  await screenshot(p.page, 'main-loading', { minInk: 0.0005 });
  await p.ipc.release('get_status', ok(status()));
  await settle(p.page);
  assert.deepEqual(await visibleView(p.page), ['main']);
  assert.deepEqual(await p.ipc.names(), ['app_info', 'get_status', 'session_info', 'workspace']);
  await p.assertClean();
  await p.close();
});

test('keys typed while the page loads reach the form it then shows, in order, with nothing put over them', async () => {
  // A session that ended still names its account: that email is not put over what was typed.
  const ended = { ...signedOut(), email: 'old.account@example.com' };
  const typing = async (page) => {
    await page.keyboard.type('ana@example.com');
    await page.keyboard.press('Tab');
    await page.keyboard.type('pw 12');
    await page.keyboard.press('Backspace');
  };
  const cases = [
    { name: 'sign-in', session: signedOut(), fields: { email: 'ana@example.com', password: 'pw 1' }, focus: 'password' },
    { name: 'sign-in after a session ended', session: ended, fields: { email: 'ana@example.com', password: 'pw 1' }, focus: 'password' },
  ];
  for (const c of cases) {
    const p = await open(mainAnswers({ get_status: { hold: true }, session_info: ok(c.session) }));
    const { page, ipc } = p;
    await typing(page);
    assert.deepEqual(await visibleView(page), ['loading'], c.name);
    await ipc.release('get_status', ok(status({ state: 'unregistered' })));
    await settle(page);
    assert.deepEqual(await visibleView(page), ['signin'], c.name);
    assert.deepEqual(await page.evaluate(() => ({ email: document.querySelector('#email').value, password: document.querySelector('#password').value })), c.fields, c.name);
    assert.equal(await page.evaluate(() => document.activeElement.id), c.focus, c.name);
    // Typed on from there, the keys follow the ones that were kept.
    await page.keyboard.type('3');
    assert.equal(await page.inputValue('#password'), 'pw 13', c.name);
    await p.assertClean();
  }

  // Enter typed while the page loads signs in with what was typed before it.
  const p = await open(mainAnswers({ get_status: { hold: true }, session_info: ok(signedOut()), login: ok(signedOut()) }));
  await p.page.keyboard.type('ana@example.com');
  await p.page.keyboard.press('Tab');
  await p.page.keyboard.type('secret');
  await p.page.keyboard.press('Enter');
  await p.ipc.release('get_status', ok(status()));
  await settle(p.page);
  assert.deepEqual((await p.ipc.calls('login')).map((c) => c.args), [{ email: 'ana@example.com', password: 'secret' }]);
  await p.assertClean();

  // Signed in already: what was typed goes to the text to protect.
  const main = await open(mainAnswers({ get_status: { hold: true } }));
  await main.page.keyboard.type('Board minutes');
  await main.ipc.release('get_status', ok(status()));
  await settle(main.page);
  assert.deepEqual(await visibleView(main.page), ['main']);
  assert.equal(await main.page.inputValue('#plain-input'), 'Board minutes');
  assert.equal(await textOf(main.page, '#plain-counter'), T.textCounter('13'));
  await main.assertClean();
});

test("the loading view is a spinner only, named and shown before the page's script has run", async () => {
  const context = await env.browser.newContext({ viewport: { width: 560, height: 720 }, javaScriptEnabled: false });
  try {
    const page = await context.newPage();
    await page.goto(`${env.server.origin}/index.html`);
    assert.deepEqual(await visibleView(page), ['loading']);
    assert.ok(await page.getByRole('progressbar', { name: T.LOADING_LABEL }).isVisible());
    const shown = await page.evaluate(() =>
      [...document.querySelectorAll('[data-view="loading"] *')].filter((e) => e.checkVisibility()).map((e) => e.className),
    );
    assert.deepEqual(shown, ['spinner large']);
    await screenshot(page, 'main-before-script', { minInk: 0.0005 });
  } finally {
    await context.close();
  }
});

test('sign-in page: links, providers, badge and the settings warning follow app_info', async () => {
  const cases = [
    [appInfo(), { signup: true, forgot: true, terms: true, privacy: true, and: true, agree: true, google: true, github: true, social: true }],
    [appInfo({ links: ['terms'], social: ['github'] }), { signup: false, forgot: false, terms: true, privacy: false, and: false, agree: true, google: false, github: true, social: true }],
    [appInfo({ links: [], social: [] }), { signup: false, forgot: false, terms: false, privacy: false, and: false, agree: false, google: false, github: false, social: false }],
  ];
  for (const [info, want] of cases) {
    const p = await open(mainAnswers({ app_info: ok(info), session_info: ok(signedOut()) }));
    const seen = {};
    const selectors = {
      signup: '#signup-line',
      forgot: '#forgot-line',
      terms: '[data-link="terms"]',
      privacy: '[data-link="privacy"]',
      and: '#agree-and',
      agree: '#agree-line',
      google: '#social-google',
      github: '#social-github',
      social: '#social-block',
    };
    for (const [key, selector] of Object.entries(selectors)) seen[key] = await isShown(p.page, selector);
    assert.deepEqual(seen, want, JSON.stringify(info.links) + JSON.stringify(info.social));
    await p.assertClean();
    await p.close();
  }
  // The provider buttons come in the order the agent gives them.
  for (const social of [['google', 'github'], ['github', 'google']]) {
    const p = await open(mainAnswers({ app_info: ok(appInfo({ social })), session_info: ok(signedOut()) }));
    const shown = await p.page.evaluate(() =>
      [...document.querySelectorAll('#social-block button')].filter((b) => b.checkVisibility()).map((b) => b.dataset.provider),
    );
    assert.deepEqual(shown, social);
    await p.assertClean();
    await p.close();
  }
  // The providers' marks keep their letters inside the circle.
  const marks = await open(mainAnswers({ session_info: ok(signedOut()) }));
  const fits = await marks.page.evaluate(() =>
    [...document.querySelectorAll('.provider-mark')].map((mark) => {
      const range = document.createRange();
      range.selectNodeContents(mark);
      const text = range.getBoundingClientRect();
      const circle = mark.getBoundingClientRect();
      // The letters' box within the square inscribed in the circle.
      const side = circle.width / Math.SQRT2;
      return [mark.textContent, text.width <= side && text.left >= circle.left + (circle.width - side) / 2 - 0.5];
    }),
  );
  assert.deepEqual(fits, [['G', true], ['GH', true]]);
  await marks.close();
  const bad = await open(mainAnswers({ app_info: ok(appInfo({ settings_ok: false, build: 'test' })) }));
  assert.equal(await alertText(bad.page), T.SETTINGS_MISTAKE);
  assert.equal(await textOf(bad.page, '#build-badge'), 'TEST BUILD');
  await bad.close();
  const failed = await open(mainAnswers({ app_info: fail('internal', 'Something broke.') }));
  assert.equal(await isShown(failed.page, '#build-badge'), false);
  assert.deepEqual(await visibleView(failed.page), ['main']);
  await failed.close();
});

test('password sign-in: checks, the call, the emptied password and the view choice after it', async () => {
  const p = await open(mainAnswers({ session_info: ok(signedOut()) }));
  const { page, ipc } = p;
  assert.equal(await page.evaluate(() => document.activeElement.id), 'email');
  await page.click('#signin-button');
  assert.equal(await alertText(page), T.ENTER_EMAIL_PASSWORD);
  assert.equal((await ipc.calls('login')).length, 0);

  await ipc.set('login', fail('rate_limited', 'Too many sign-in attempts.', 30));
  await page.fill('#email', '  ana.lima@example.com ');
  await page.fill('#password', 'secret pass');
  await page.click('#signin-button');
  await settle(page);
  assert.equal(await alertText(page), 'Too many sign-in attempts. Wait 30 s.');
  assert.equal(await page.inputValue('#password'), '');
  assert.deepEqual((await ipc.calls('login')).map((c) => c.args), [{ email: 'ana.lima@example.com', password: 'secret pass' }]);

  await ipc.set('login', ok(signedIn()));
  await ipc.set('session_info', ok(signedIn()));
  await page.fill('#password', 'secret pass');
  const mark = await ipc.mark();
  await page.press('#password', 'Enter');
  await settle(page);
  assert.deepEqual((await ipc.since(mark)).map((c) => c.cmd), ['login', 'get_status', 'session_info', 'workspace']);
  assert.deepEqual(await visibleView(page), ['main']);
  assert.equal(await page.inputValue('#password'), '');
  assert.equal(await textOf(page, '#status-pill'), 'Protected');
  assert.equal(await textOf(page, '#account-button'), 'AL');
  await p.assertClean();
  await p.close();
});

test('sign-in form: a missing field gets the keyboard, the email first', async () => {
  const p = await open(mainAnswers({ session_info: ok(signedOut()) }));
  const { page, ipc } = p;
  for (const [email, password, focus] of [
    ['', '', 'email'],
    ['   ', '', 'email'],
    ['', 'secret pass', 'email'],
    ['ana.lima@example.com', '', 'password'],
  ]) {
    await page.fill('#email', email);
    await page.fill('#password', password);
    await page.click('#signin-button');
    assert.equal(await alertText(page), T.ENTER_EMAIL_PASSWORD, `"${email}", "${password}"`);
    assert.equal(await page.evaluate(() => document.activeElement.id), focus, `"${email}", "${password}"`);
  }
  assert.equal((await ipc.calls('login')).length, 0);
  await p.assertClean();
  await p.close();
});

test('sign-in form: each field and its Show button have names of their own', async () => {
  const p = await open(mainAnswers({ session_info: ok(signedOut()) }));
  const { page } = p;
  const names = async () => ({
    email: (await accessible(page, '#email')).name,
    password: (await accessible(page, '#password')).name,
    toggle: (await accessible(page, '#password-toggle')).name,
  });
  assert.deepEqual(await names(), { email: T.EMAIL, password: T.PASSWORD, toggle: T.SHOW_PASSWORD_LABEL });
  await page.click('#password-toggle');
  assert.deepEqual(await names(), { email: T.EMAIL, password: T.PASSWORD, toggle: T.HIDE_PASSWORD_LABEL });
  // The label still leads to its field.
  await page.getByText(T.PASSWORD, { exact: true }).click();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'password');
  await p.assertClean();
  await p.close();
});

// What the browser sign-in box shows, paragraph by paragraph, and its buttons.
const boxContent = (page, id) =>
  page.evaluate((i) => {
    const box = document.getElementById(i);
    const shown = (e) => e.checkVisibility();
    return {
      lines: [...box.querySelectorAll('p')].filter(shown).map((p) => [p.textContent, p.querySelector('b')?.textContent ?? null]),
      buttons: [...box.querySelectorAll('button')].filter(shown).map((b) => b.textContent),
    };
  }, id);
const browserBoxWanted = (buttons) => ({
  lines: [
    ['Choose where to sign in. Velmir opens again when you are done.', 'Choose where to sign in.'],
    [
      "Open your default browser, or copy the link and paste it into another browser on this computer, for example one already signed in to Google or GitHub. Copy it with this button, not from the Google or GitHub page's address bar.",
      null,
    ],
  ],
  buttons,
});

test('browser sign-in: the box, its buttons, and a cancel that shows no error', async () => {
  const p = await open(mainAnswers({ session_info: ok(signedOut()), social_login: { hold: true } }));
  const { page, ipc } = p;
  await page.click('#social-google');
  await settle(page);
  assert.ok(await isShown(page, '#browser-box'));
  for (const id of ['#social-google', '#social-github', '#signin-button']) assert.ok(await page.isDisabled(id), id);
  assert.deepEqual((await ipc.calls('social_login')).map((c) => c.args), [{ provider: 'google' }]);

  const box = page.locator('#browser-box');
  await ipc.set('social_open', ok(false));
  await box.getByRole('button', { name: T.OPEN_IN_BROWSER }).click();
  await settle(page);
  assert.equal(await alertText(page), T.LINK_NOT_READY);
  await ipc.set('social_link', ok(null));
  await page.click('#alert-dismiss');
  await box.getByRole('button', { name: T.COPY_SIGN_IN_LINK }).click();
  await settle(page);
  assert.equal(await alertText(page), T.LINK_NOT_READY);
  await ipc.set('social_link', ok('https://id.example.com/start?s=abc'));
  await box.getByRole('button', { name: T.COPY_SIGN_IN_LINK }).click();
  await settle(page);
  assert.equal(await clipboard(page), 'https://id.example.com/start?s=abc');
  assert.equal(await textOf(page, '#toast'), 'Sign-in link copied');
  // The box stays as it was: its bold line, its help and its three buttons.
  assert.deepEqual(await boxContent(page, 'browser-box'), browserBoxWanted([T.OPEN_IN_BROWSER, T.COPY_SIGN_IN_LINK, T.CANCEL]));

  await page.click('#alert-dismiss');
  await ipc.set('social_cancel', ok(null));
  await box.getByRole('button', { name: T.CANCEL }).click();
  await ipc.release('social_login', fail('cancelled', 'Cancelled.'));
  await settle(page);
  assert.equal(await isShown(page, '#browser-box'), false);
  assert.equal(await alertText(page), null);
  assert.equal(await page.isDisabled('#signin-button'), false);
  assert.equal((await ipc.calls('social_cancel')).length, 1);

  // A provider failure is shown; a success goes on to the view choice.
  await page.click('#social-github');
  await ipc.release('social_login', fail('social_denied', 'The sign-in was refused.'));
  await settle(page);
  assert.equal(await alertText(page), 'The sign-in was refused.');
  await ipc.set('session_info', ok(signedIn({ method: 'github' })));
  await page.click('#social-github');
  await ipc.release('social_login', ok(signedIn({ method: 'github' })));
  await settle(page);
  assert.deepEqual(await visibleView(page), ['main']);
  await p.assertClean();
  await p.close();
});

test('browser sign-in: the box after the browser opens, and the form in the window', async () => {
  const p = await open(mainAnswers({ session_info: ok(signedOut()), social_login: { hold: true }, social_open: ok(true), social_cancel: ok(null) }));
  const { page, ipc } = p;
  await page.click('#social-google');
  await settle(page);
  const box = page.locator('#browser-box');
  // The clicked provider button gives way to the box; the focus goes with it.
  assert.equal(await page.evaluate(() => document.activeElement.textContent), T.OPEN_IN_BROWSER);
  const inWindow = () =>
    page.evaluate(() => {
      const bottom = document.getElementById('signin-button').getBoundingClientRect().bottom;
      return bottom <= document.documentElement.clientHeight;
    });
  assert.ok(await inWindow(), 'the email form and its button stay in the window while the box shows');
  await box.getByRole('button', { name: T.OPEN_IN_BROWSER }).click();
  await settle(page);
  assert.deepEqual(await boxContent(page, 'browser-box'), browserBoxWanted([T.OPEN_IN_BROWSER, T.COPY_SIGN_IN_LINK, T.CANCEL]));
  assert.ok(await inWindow());
  await box.getByRole('button', { name: T.CANCEL }).click();
  assert.equal((await ipc.calls('social_cancel')).length, 1);
  await ipc.release('social_login', fail('cancelled', 'Cancelled.'));
  await settle(page);
  assert.equal(await isShown(page, '#browser-box'), false);
  assert.ok(await isShown(page, '#social-google'));
  // A new browser sign-in shows the same box.
  await page.click('#social-github');
  await settle(page);
  assert.deepEqual(await boxContent(page, 'browser-box'), browserBoxWanted([T.OPEN_IN_BROWSER, T.COPY_SIGN_IN_LINK, T.CANCEL]));
  await p.assertClean();
});

test('links open through the agent and say so', async () => {
  const p = await open(mainAnswers({ session_info: ok(signedOut()), open_link: ok(null) }));
  const { page, ipc } = p;
  for (const name of ['sign_up', 'forgot_password', 'terms', 'privacy']) await page.click(`[data-link="${name}"]`);
  await settle(page);
  assert.deepEqual((await ipc.calls('open_link')).map((c) => c.args.link), ['sign_up', 'forgot_password', 'terms', 'privacy']);
  assert.ok(await isShown(page, '#link-opened'));
  await ipc.set('open_link', fail('not_configured', 'That link is not set.'));
  await page.click('[data-link="terms"]');
  await settle(page);
  assert.equal(await alertText(page), 'That link is not set.');
  await p.assertClean();
  await p.close();
});

test('degraded key: explained once, then the sign-in form stays', async () => {
  const p = await open(mainAnswers({ get_status: ok(status({ state: 'degraded' })), session_info: ok(signedOut()) }));
  const { page } = p;
  assert.deepEqual(await visibleView(page), ['degraded']);
  await page.click('#degraded-continue');
  assert.deepEqual(await visibleView(page), ['signin']);
  // The 30 s timer does not bring the explanation back; nor does a view choice.
  await page.clock.runFor(30000);
  await settle(page);
  assert.deepEqual(await visibleView(page), ['signin']);
  await p.assertClean();
  await p.close();
});

test('device set-up: both steps, the existing identity counted as done, then pending', async () => {
  const storage = { 'velmir.setupPending': '1' };
  const p = await open(
    mainAnswers({
      get_status: ok(status({ state: 'unregistered' })),
      create_identity: fail('bad_request', 'The request was not valid.'),
      register_device: ok({ device_id: 'dvc_x', status: 'PENDING_APPROVAL' }),
    }),
    { storage },
  );
  const { page, ipc } = p;
  assert.deepEqual(await visibleView(page), ['setup']);
  assert.equal(await textOf(page, '#setup-links-to'), 'Links this device to ana.lima@example.com');
  assert.equal(await page.getAttribute('#device-name', 'placeholder'), 'host-7');
  assert.equal(await isShown(page, '#setup-steps'), false);
  await page.fill('#device-name', '  Work laptop  ');
  await ipc.set('get_status', ok(status({ state: 'registered_pending' })));
  const mark = await ipc.mark();
  await page.click('#setup-button');
  await settle(page);
  assert.deepEqual(
    (await ipc.since(mark)).map((c) => [c.cmd, c.args]),
    [
      ['create_identity', {}],
      ['register_device', { name: 'Work laptop' }],
      ['get_status', {}],
    ],
  );
  assert.deepEqual(await visibleView(page), ['pending']);
  assert.equal(await textOf(page, '#pending-fingerprint'), status().key_fingerprint);
  assert.equal(await page.evaluate(() => localStorage.getItem('velmir.setupPending')), null);
  await screenshot(page, 'main-pending');
  // The view choice leaves pending alone; Continue goes to main with the Encrypt tab.
  await page.clock.runFor(15000);
  await settle(page);
  assert.deepEqual(await visibleView(page), ['pending']);
  await page.click('#pending-continue');
  await settle(page);
  assert.deepEqual(await visibleView(page), ['main']);
  assert.equal(await page.getAttribute('#tab-encrypt', 'aria-selected'), 'true');
  await p.assertClean();
  await p.close();
});

test('device set-up: a failed step is marked and nothing further is sent', async () => {
  const cases = [
    ['create_identity', fail('timeout', 'The service took too long.'), ['failed', 'waiting'], ['create_identity']],
    ['register_device', fail('gateway_unreachable', 'The gateway cannot be reached.', 12), ['done', 'failed'], ['create_identity', 'register_device', 'get_status']],
  ];
  for (const [cmd, error, states, calls] of cases) {
    const p = await open(
      mainAnswers({
        get_status: ok(status({ state: 'no_identity' })),
        create_identity: ok({ device_id: 'dvc_x' }),
        register_device: ok(null),
        [cmd]: error,
      }),
    );
    const { page, ipc } = p;
    await page.fill('#device-name', '');
    const mark = await ipc.mark();
    await page.click('#setup-button');
    await settle(page);
    assert.deepEqual((await ipc.since(mark)).map((c) => c.cmd), calls);
    assert.deepEqual([await page.getAttribute('#setup-step-1', 'data-state'), await page.getAttribute('#setup-step-2', 'data-state')], states);
    assert.equal(await alertText(page), error.error.message + (error.error.retry_after_seconds ? ` Wait ${error.error.retry_after_seconds} s.` : ''));
    assert.deepEqual(await visibleView(page), ['setup']);
    if (cmd === 'register_device') assert.deepEqual((await ipc.calls('register_device'))[0].args, { name: null });
    await p.assertClean();
    await p.close();
  }
});

test('timers: the session every 15 s, the status every 30 s, the workspace every 120 s', async () => {
  const p = await open(mainAnswers());
  const { page, ipc } = p;
  const count = async (cmd) => (await ipc.calls(cmd)).length;
  const before = { session: await count('session_info'), status: await count('get_status'), ws: await count('workspace') };
  await page.clock.runFor(15000);
  await settle(page);
  assert.equal(await count('session_info'), before.session + 1);
  assert.equal(await count('get_status'), before.status);
  await page.clock.runFor(15000);
  await settle(page);
  assert.equal(await count('session_info'), before.session + 2);
  assert.equal(await count('get_status'), before.status + 1);
  await page.clock.runFor(90000);
  await settle(page);
  assert.equal(await count('workspace'), before.ws + 1);
  // The session ends: the next 15 s tick moves to the sign-in form and keeps the typed text.
  await page.fill('#plain-input', 'keep me');
  await ipc.set('session_info', ok(signedOut()));
  await page.clock.runFor(15000);
  await settle(page);
  assert.deepEqual(await visibleView(page), ['signin']);
  assert.equal(await page.inputValue('#plain-input'), 'keep me');
  await p.assertClean();
  await p.close();
});

test('service view: the 30 s timer and "Try again" choose the view again', async () => {
  const p = await open(mainAnswers({ get_status: fail('engine_unavailable', 'The Velmir service is not running.') }));
  const { page, ipc } = p;
  assert.deepEqual(await visibleView(page), ['service']);
  await page.clock.runFor(30000);
  await settle(page);
  assert.deepEqual(await visibleView(page), ['service']);
  await ipc.set('get_status', ok(status()));
  await page.click('#service-retry');
  await settle(page);
  assert.deepEqual(await visibleView(page), ['main']);
  await p.assertClean();
  await p.close();
});

test('session banner: "Sign in again" shows the form and keeps the text', async () => {
  const p = await open(mainAnswers({ session_info: ok(signedIn({ seconds_left: 600 })) }));
  const { page } = p;
  assert.equal(await textOf(page, '#banner-text'), T.bannerSessionEnds('10 min'));
  await page.fill('#plain-input', 'draft');
  await page.click('#banner-button');
  assert.deepEqual(await visibleView(page), ['signin']);
  assert.equal(await page.inputValue('#email'), 'ana.lima@example.com');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'password');
  assert.equal(await page.inputValue('#plain-input'), 'draft');
  await p.assertClean();
  await p.close();
});

test('banner "Link it" links the device and redraws', async () => {
  const p = await open(
    mainAnswers({
      workspace: [ok(workspace({ device: null })), ok(workspace())],
      register_device: ok({ device_id: 'dvc_x' }),
    }),
  );
  const { page, ipc } = p;
  assert.equal(await textOf(page, '#banner-text'), T.BANNER_NOT_LINKED);
  assert.equal(await textOf(page, '#status-pill'), 'Protected');
  const mark = await ipc.mark();
  await page.click('#banner-button');
  await settle(page);
  assert.deepEqual((await ipc.since(mark)).map((c) => [c.cmd, c.args]), [['register_device', { name: null }], ['get_status', {}], ['workspace', {}]]);
  assert.equal(await textOf(page, '#toast'), T.TOAST_LINKED);
  assert.equal(await isShown(page, '#banner'), false);
  await p.assertClean();
  await p.close();
});

test('showing wrapper: signed-out codes re-read the session, engine_unavailable chooses the view', async () => {
  const cases = [
    [fail('login_required', 'Sign in again.'), signedOut(), 'signin'],
    [fail('not_signed_in', 'You are not signed in.'), signedOut(), 'signin'],
    [fail('engine_unavailable', 'The Velmir service is not running.'), signedIn(), 'service'],
    [fail('too_large', 'The text is too large.'), signedIn(), 'main'],
  ];
  for (const [error, session, view] of cases) {
    const p = await open(mainAnswers({ encrypt_text: error }));
    const { page, ipc } = p;
    await ipc.set('session_info', ok(session));
    if (view === 'service') await ipc.set('get_status', error);
    await page.fill('#plain-input', 'hello');
    await page.click('#encrypt-button');
    await settle(page);
    assert.equal(await alertText(page), error.error.message);
    assert.deepEqual(await visibleView(page), [view], error.error.code);
    await p.assertClean();
    await p.close();
  }
});

test("the shell's events: settings, tools and diagnose", async () => {
  const p = await open(mainAnswers({ assist_prefs: ok({ enabled: false, copy_fallback: false, blocked_apps: [], shortcuts: true, running: false, supported: true, dock: false }), diagnose: { hold: true } }));
  const { page, ipc } = p;
  await ipc.dispatch('velmir-open-settings');
  await settle(page);
  assert.equal(await page.getAttribute('#tab-settings', 'aria-selected'), 'true');
  assert.ok(await isShown(page, '#panel-settings'));
  await ipc.dispatch('velmir-open-tools');
  assert.equal(await page.getAttribute('#tab-encrypt', 'aria-selected'), 'true');
  // From Decrypt it stays where it is.
  await page.click('#tab-decrypt');
  await ipc.dispatch('velmir-open-tools');
  assert.equal(await page.getAttribute('#tab-decrypt', 'aria-selected'), 'true');
  await ipc.dispatch('velmir-open-diagnose');
  await settle(page);
  assert.ok(await page.evaluate(() => document.getElementById('diagnose-dialog').open));
  assert.equal((await ipc.calls('diagnose')).length, 1);
  await p.assertClean();
  await p.close();
});

test('open_diagnose at start opens Diagnose after the first view choice', async () => {
  const p = await open(mainAnswers({ app_info: ok(appInfo({ open_diagnose: true })), diagnose: { hold: true } }));
  assert.ok(await p.page.evaluate(() => document.getElementById('diagnose-dialog').open));
  assert.deepEqual(await p.ipc.names(), ['app_info', 'get_status', 'session_info', 'workspace', 'diagnose']);
  await p.assertClean();
  await p.close();
});
