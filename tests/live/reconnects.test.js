// A page whose connection to the program drops (a phone that leaves the Wi-Fi or sleeps): the
// page is served through a relay that the test cuts, resetting its connections and refusing new
// ones, and restores. A second page, connected directly, shows when the program has sent a
// change.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, startSite, openPage, Relay, TEST_TIMEOUT } = require('./live_lib');

const opts = { timeout: TEST_TIMEOUT };
const U = '<meta charset="utf-8">';

describe('live reload reconnects', () => {
  let browser;
  before(async () => { browser = await launchBrowser(); }, opts);
  after(async () => { await browser?.close(); });

  // The page through the relay and the direct one, then `body`; everything ends after it.
  async function withCutPage(body) {
    const site = await startSite({ files: { 'index.html': `${U}<p>一</p>` } });
    const relay = await Relay.start(site.port);
    const contexts = [];
    try {
      const phone = await openPage(browser, `http://127.0.0.1:${relay.port}/`);
      const desk = await openPage(browser, site.url);
      contexts.push(phone.context, desk.context);
      // Cut: the open socket goes, and the page's next attempt is refused.
      const cut = async () => {
        const before = phone.record.sockets.length;
        relay.cut();
        await phone.record.wait(() => phone.record.sockets.slice(0, before).every((s) => !s.open),
          'the live socket closed by the cut');
        await relay.until(() => relay.refused > 0, 'an attempt to reconnect while cut');
        return phone.record.sockets.length;
      };
      await body({ site, relay, phone, desk, cut });
    } finally {
      for (const c of contexts) await c.close().catch(() => {});
      await relay.close();
      await site.close();
    }
  }

  test('a cut with no change meanwhile ends in a reconnect and no reload', opts, async () => {
    await withCutPage(async ({ site, relay, phone, cut }) => {
      const after = await cut();
      relay.restore();
      await phone.record.wait(() => phone.record.sockets.slice(after - 1).some((s) => s.open && s.hello !== null),
        'a greeted socket after the cut');
      assert.equal(phone.record.reloads, 0);
      // The next change is the only reload: the reconnect itself gave none.
      site.write('notes.txt', 'real');
      await phone.record.reloaded(1);
      assert.deepEqual(phone.record.changes.map((c) => c.paths), [['notes.txt']]);
    });
  });

  test('a change while cut is one reload when the page is back, and no more', opts, async () => {
    await withCutPage(async ({ site, relay, phone, desk, cut }) => {
      await cut();
      site.write('index.html', `${U}<p>二</p>`);
      await desk.record.reloaded(1);  // the change is out
      assert.equal(phone.record.reloads, 0);
      relay.restore();
      await phone.record.reloaded(1);
      assert.equal(await phone.page.textContent('p'), '二');
      // It learnt of the change from the greeting of its new socket, not from a change message.
      assert.deepEqual(phone.record.changes, []);
      assert.deepEqual(phone.record.sockets.filter((s) => s.hello !== null).map((s) => [s.doc, s.hello]),
        [[1, 0], [1, 1], [2, 1]]);
      site.write('notes.txt', 'real');
      await phone.record.reloaded(2);
      await desk.record.reloaded(2);
      assert.deepEqual(phone.record.changes.map((c) => c.paths), [['notes.txt']]);
    });
  });
});
