// Opens pages of a running server in headless Chromium (playwright-core from tests/ui) and
// prints one JSON line: per page, the value of an expression once it is defined, the page's
// errors, and every request's accept-encoding with its answer's status and headers.
//
//   node browser_probe.js '{"pages":[{"url":"http://127.0.0.1:8080/","value":"window.__result"}]}'
//
// TOLLAMO_CHROMIUM names the browser to start (a wrapper that starts it in a network namespace,
// for a phone's view). Needs node 18 or newer.
'use strict';

const { launch } = require('../ui/helpers.js');

const WAIT_MS = 30000;

async function probe(browser, spec) {
  const context = await browser.newContext();
  context.setDefaultTimeout(WAIT_MS);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const exchanges = [];
  page.on('requestfinished', async (request) => {
    const response = await request.response();
    exchanges.push({ request, response });
  });
  page.on('requestfailed', (request) => {
    exchanges.push({ request, failure: request.failure() && request.failure().errorText });
  });
  const first = await page.goto(spec.url);
  let value = null;
  if (spec.value) {
    await page.waitForFunction(`(${spec.value}) !== undefined`, null, { timeout: WAIT_MS, polling: 50 });
    value = await page.evaluate(spec.value);
  }
  // The document's own answer may finish after the load event; wait for every exchange seen.
  await page.waitForLoadState('networkidle', { timeout: WAIT_MS }).catch(() => {});
  const requests = [];
  for (const x of exchanges) {
    const sent = await x.request.allHeaders();
    const entry = { url: x.request.url(), acceptEncoding: sent['accept-encoding'] || null };
    if (x.response) {
      entry.status = x.response.status();
      entry.headers = await x.response.allHeaders();
    } else {
      entry.failure = x.failure || 'failed';
    }
    requests.push(entry);
  }
  const result = { url: spec.url, status: first ? first.status() : null, value, errors, requests };
  await context.close();
  return result;
}

(async () => {
  const spec = JSON.parse(process.argv[2]);
  const browser = await launch();
  try {
    const results = [];
    for (const page of spec.pages) results.push(await probe(browser, page));
    process.stdout.write(JSON.stringify(results) + '\n');
  } finally {
    await browser.close();
  }
})().catch((e) => {
  process.stderr.write(String(e && e.stack ? e.stack : e) + '\n');
  process.exit(1);
});
