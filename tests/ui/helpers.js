// Shared set-up of the browser tests: one headless Chromium per test file, a fresh context per
// test (so local storage starts empty), the page loaded from ui/ over file://.
'use strict';

const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { chromium } = require('playwright-core');

// TOLLAMO_UI_DIR points the tests at another copy of the page (to see a test fail on an old one).
const UI_DIR = process.env.TOLLAMO_UI_DIR || path.resolve(__dirname, '../../ui');
const PAGE_URL = pathToFileURL(path.join(UI_DIR, 'index.html')).href;
const CHROMIUM = process.env.TOLLAMO_CHROMIUM || '/usr/bin/chromium';
// A bound, not a pace: waits end with the event, and a loaded machine may need this long.
const WAIT_MS = 30000;
// Bound of one test (and of a file's browser start). Given per test: node 18's runner has no
// command-line timeout.
const TEST_TIMEOUT = 120000;

function launch() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-quic',
    ],
  });
}

// Opens the page in a new context. Options: viewport, colorScheme, init (a function or script
// run before the page's scripts, e.g. a fake bridge), clock (install a controllable clock).
async function openPage(browser, opts = {}) {
  const context = await browser.newContext({
    viewport: opts.viewport || { width: 1024, height: 640 },
    colorScheme: opts.colorScheme || 'light',
    ...(opts.userAgent ? { userAgent: opts.userAgent } : {}),
  });
  context.setDefaultTimeout(WAIT_MS);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  const dialogs = [];
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    d.dismiss().catch(() => {});
  });
  if (opts.init) await page.addInitScript(opts.init, opts.initArg);
  if (opts.clock) await page.clock.install();
  await page.goto(PAGE_URL);
  await page.waitForFunction(() => document.querySelector('#status-summary') !== null);
  // Time stands still from here on and moves only by page.clock.runFor().
  if (opts.clock) await page.clock.pauseAt(Date.now() + 60000);
  return { context, page, errors, dialogs };
}

// Row ids of the table, top to bottom.
function rowIds(page) {
  return page.$$eval('#server-tbody tr', (rows) => rows.map((r) => r.dataset.id));
}

function isHidden(page, selector) {
  return page.$eval(selector, (el) => el.classList.contains('hidden'));
}

// Polls fn(arg) in the page until it returns a truthy value, for at most WAIT_MS.
function until(page, fn, arg) {
  return page.waitForFunction(fn, arg, { timeout: WAIT_MS, polling: 20 });
}

module.exports = { launch, openPage, rowIds, isHidden, until, PAGE_URL, UI_DIR, TEST_TIMEOUT };
