// Headless Chromium for the page tests: one browser per test file, one context per page, the
// scripted bridge installed before the page's own script, the page's clock under the test's
// control, and screenshots checked for a drawn page.
import { chromium } from 'playwright-core';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { distDir, screenshotDir } from './dist.js';
import { serveDist } from './server.js';
import { installFakeIpc, ALLOW_LIST } from './fake-ipc.js';
import { decodePng, inkShare } from './png.js';

export const START = new Date('2026-03-02T09:00:00Z').getTime();

export async function startBrowser() {
  const server = await serveDist(distDir());
  const browser = await chromium.launch({
    executablePath: process.env.VELMIR_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    server,
    browser,
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

// The page of a test file: one context and one page for all its tests, each test loading its
// page anew with its own scripted answers (carried in the address's fragment, which the pages
// never read). The clock is the page's fake clock, paused.
function bootFromFragment(allow, install) {
  const found = /#velmir-test=(.*)$/.exec(window.location.href);
  if (!found) return;
  const config = JSON.parse(decodeURIComponent(found[1]));
  try {
    window.localStorage.clear();
    for (const [key, value] of Object.entries(config.storage ?? {})) window.localStorage.setItem(key, value);
  } catch {
    // a page without storage starts without it
  }
  install({ ...config, allow });
}

async function sharedPage(env) {
  if (env.shared) return env.shared;
  const context = await env.browser.newContext({
    viewport: { width: 560, height: 720 },
    deviceScaleFactor: 1,
    locale: 'en-GB',
    timezoneId: 'UTC',
  });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.server.origin });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.stack ?? error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  await page.clock.install({ time: START });
  await page.clock.pauseAt(START + 1000);
  await page.addInitScript({
    content: `(${bootFromFragment.toString()})(${JSON.stringify(ALLOW_LIST)}, ${installFakeIpc.toString()});`,
  });
  env.shared = { context, page, problems };
  return env.shared;
}

// Loads `file` (such as "index.html") with the scripted answers.
export async function openPage(env, file, { answers = {}, fileDrop = true, viewport, storage = {} } = {}) {
  const { page, problems } = await sharedPage(env);
  problems.length = 0;
  await page.setViewportSize(viewport ?? { width: 560, height: 720 });
  await page.goto('about:blank');
  const config = encodeURIComponent(JSON.stringify({ answers, fileDrop, storage }));
  await page.goto(`${env.server.origin}/${file}#velmir-test=${config}`);
  const ipc = new IpcView(page);
  return {
    page,
    ipc,
    problems,
    // Fails on page errors, refused or unscripted calls and policy violations.
    async assertClean({ unscripted = [] } = {}) {
      const record = await ipc.record();
      assert.deepEqual(problems, [], 'no page error');
      assert.deepEqual(record.errors, [], 'no uncaught error');
      assert.deepEqual(record.csp, [], 'no content security policy violation');
      assert.deepEqual(record.refused, [], 'no call the isolation frame would refuse');
      assert.deepEqual(record.unscripted.filter((c) => !unscripted.includes(c)), [], 'no unscripted call');
    },
    close: async () => {},
  };
}

export class IpcView {
  constructor(page) {
    this.page = page;
  }

  record() {
    return this.page.evaluate(() => JSON.parse(JSON.stringify(window.__ipc.record)));
  }

  async calls(cmd) {
    const { calls } = await this.record();
    return cmd ? calls.filter((c) => c.cmd === cmd) : calls;
  }

  async names() {
    return (await this.calls()).map((c) => c.cmd);
  }

  // Calls made from now on: call names after a mark.
  async mark() {
    return (await this.calls()).length;
  }

  async since(mark) {
    return (await this.calls()).slice(mark);
  }

  set(cmd, spec) {
    return this.page.evaluate(([c, s]) => window.__ipc.set(c, s), [cmd, spec]);
  }

  release(cmd, spec) {
    return this.page.evaluate(([c, s]) => window.__ipc.release(c, s), [cmd, spec]);
  }

  heldCount(cmd) {
    return this.page.evaluate((c) => window.__ipc.heldCount(c), cmd);
  }

  dispatch(name) {
    return this.page.evaluate((n) => window.dispatchEvent(new CustomEvent(n, { detail: null })), name);
  }
}

// Lets the page's promise chains run without moving its clock: the scripted answers settle as
// microtasks, so a few hundred turns of the microtask queue, with due zero-delay timers fired
// between rounds, finish whatever the last action started.
export async function settle(page, rounds = 2) {
  for (let i = 0; i < rounds; i += 1) {
    await page.evaluate(async () => {
      for (let turn = 0; turn < 200; turn += 1) await null;
    });
    await page.clock.runFor(0);
  }
}

// Writes a screenshot into the build folder and checks that the page shows something: at least
// `minInk` of its pixels differ from the background.
export async function screenshot(page, name, { minInk = 0.01 } = {}) {
  const dir = screenshotDir();
  mkdirSync(dir, { recursive: true });
  const png = await page.screenshot({ animations: 'disabled', caret: 'hide' });
  writeFileSync(path.join(dir, `${name}.png`), png);
  const share = inkShare(decodePng(png));
  assert.ok(share > minInk, `${name}: the screenshot is blank (${(share * 100).toFixed(2)} % drawn)`);
  return png;
}
