// Opens pages in headless Chromium (playwright-core from tests/ui) as the HTTPS tests need them
// and prints one JSON line: per page, whether it opened or the browser's error (a certificate
// refused shows here as net::ERR_CERT_…), the answer's status and TLS details, and the value of
// an expression once it is defined.
//
//   node https_probe.js '{"args":["--host-resolver-rules=MAP example.com 127.0.0.1"],
//                         "pages":[{"url":"https://127.0.0.1:8443/","value":"isSecureContext"}]}'
//
// A page may give `userAgent`, `javaScript: false`, and `fulfil: {"body64", "type"}` (the
// page's bytes, answered for its URL without any server, so a page can be seen at an address
// no server of the test can have, such as port 80). Chromium finds the certificates a user
// trusts in $HOME/.pki/nssdb: the caller sets HOME. TOLLAMO_CHROMIUM names the browser (a
// wrapper that starts it in a network namespace, for a phone's view).
'use strict';

const path = require('node:path');

const { chromium } = require(require.resolve('playwright-core', {
  paths: [path.join(__dirname, '..', 'ui')],
}));

const CHROMIUM = process.env.TOLLAMO_CHROMIUM || '/usr/bin/chromium';
const WAIT_MS = 30000;

async function probe(browser, spec) {
  const context = await browser.newContext({
    userAgent: spec.userAgent,
    javaScriptEnabled: spec.javaScript !== false,
  });
  context.setDefaultTimeout(WAIT_MS);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (spec.fulfil) {
    const body = Buffer.from(spec.fulfil.body64, 'base64');
    await page.route(spec.url, (route) =>
      route.fulfill({ status: 200, contentType: spec.fulfil.type, body }));
  }
  const result = { url: spec.url, opened: false, error: null, value: null, errors };
  try {
    const response = await page.goto(spec.url, { waitUntil: 'load' });
    result.opened = true;
    result.status = response ? response.status() : null;
    result.security = response ? await response.securityDetails() : null;
    result.finalUrl = page.url();
  } catch (e) {
    result.error = String(e && e.message ? e.message : e).split('\n')[0];
  }
  if (result.opened && spec.value) {
    if (spec.javaScript !== false) {
      await page.waitForFunction(`(${spec.value}) !== undefined`, null,
        { timeout: WAIT_MS, polling: 50 });
    }
    result.value = await page.evaluate(spec.value);
  }
  await context.close();
  return result;
}

(async () => {
  const spec = JSON.parse(process.argv[2]);
  const browser = await chromium.launch({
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
      '--no-proxy-server',
      ...(spec.args || []),
    ],
  });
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
