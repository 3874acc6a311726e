// Live reload as a user meets it: the real program serving a folder with live reload on, its
// pages open in Chromium, files saved in the folder the way editors save them.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { launchBrowser, startSite, openPage, PageRecord, TEST_TIMEOUT } = require('./live_lib');

// Every page here is read before its server's first change.
const LINE = '\n<script src="/.tollamo/live.js?since=0"></script>\n';
// Pages say their encoding, as a page in Chinese must: the server names none for HTML files.
const U = '<meta charset="utf-8">';
const opts = { timeout: TEST_TIMEOUT };

function get(url, { method = 'GET', headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.setTimeout(10000, () => req.destroy(new Error(`no answer from ${url}`)));
    req.on('error', reject);
    req.end();
  });
}

// `what` after the last change message, as the page was told.
function lastPaths(record) {
  return record.changes[record.changes.length - 1].paths;
}

describe('live reload pages', () => {
  let browser;
  let site;
  let opened;
  before(async () => { browser = await launchBrowser(); }, opts);
  after(async () => { await browser?.close(); });

  async function open(files, args, at = '') {
    site = await startSite({ files, args });
    opened = await openPage(browser, site.url + at);
    return opened;
  }
  async function closeAll() {
    await opened?.context.close().catch(() => {});
    await site?.close();
    site = opened = undefined;
  }

  test('an edit reloads the page; a style sheet change swaps the sheet and keeps the page', opts, async () => {
    try {
      const { page, record } = await open({
        'index.html': U + '<link rel="stylesheet" href="css/site.css"><p id="t">一</p><input id="i">' +
          '<div style="height:3000px"></div>',
        'css/site.css': 'p { color: rgb(200, 0, 0); }',
      });
      await page.fill('#i', '写了一半');
      await page.evaluate(() => { window.kept = 42; window.scrollTo(0, 500); });

      site.write('css/site.css', 'p { color: rgb(0, 120, 0); }');
      await page.waitForFunction(() => getComputedStyle(document.getElementById('t')).color === 'rgb(0, 120, 0)');
      assert.deepEqual(lastPaths(record), ['css/site.css']);
      assert.equal(record.reloads, 0);
      assert.deepEqual(await page.evaluate(() => [window.kept, document.getElementById('i').value, window.scrollY,
        document.querySelectorAll('link[rel="stylesheet"]').length]), [42, '写了一半', 500, 1]);

      site.write('index.html', U + '<link rel="stylesheet" href="css/site.css"><p id="t">二</p>');
      await record.reloaded(1);
      assert.deepEqual(lastPaths(record), ['index.html']);
      assert.deepEqual(await page.evaluate(() => [document.getElementById('t').textContent, window.kept,
        performance.getEntriesByType('navigation')[0].type]), ['二', undefined, 'reload']);
      // A change of a sheet and a page together is a reload.
      site.write('css/site.css', 'p { color: rgb(0, 0, 200); }');
      site.write('index.html', U + '<link rel="stylesheet" href="css/site.css"><p id="t">三</p>');
      await record.reloaded(2);
      assert.equal(await page.textContent('#t'), '三');
      assert.deepEqual(record.errors, []);
    } finally {
      await closeAll();
    }
  });

  test('scripts and data the page fetches are the files byte for byte; only HTML gets the line', opts, async () => {
    try {
      const data = '{"名字":"值","html":"<\\/script><script>"}';
      const script = 'window.appBytes = 1;\n// no final line break';
      const html = U + '<p>页面</p><script src="app.js"></script>';
      const { page, record } = await open({ 'index.html': html, 'app.js': script, 'data.json': data,
        'page.htm': '<p>htm</p>', 'notes.txt': '<p>not html</p>' });
      const fetched = await page.evaluate(async () => {
        const bytes = async (u) => [...new Uint8Array(await (await fetch(u)).arrayBuffer())];
        return { data: await bytes('data.json'), app: await bytes('app.js'), ran: window.appBytes };
      });
      assert.deepEqual(Buffer.from(fetched.data), Buffer.from(data));
      assert.deepEqual(Buffer.from(fetched.app), Buffer.from(script));
      assert.equal(fetched.ran, 1);

      // What goes on the wire, seen without a browser.
      const index = await get(site.url);
      assert.equal(index.body.toString(), html + LINE);
      assert.equal(Number(index.headers['content-length']), Buffer.byteLength(html + LINE));
      const head = await get(site.url, { method: 'HEAD' });
      assert.equal(head.headers['content-length'], index.headers['content-length']);
      const ranged = await get(site.url + 'index.html', { headers: { Range: 'bytes=0-3' } });
      assert.deepEqual([ranged.status, ranged.body.toString()], [200, html + LINE]);
      assert.equal((await get(site.url + 'page.htm')).body.toString(), '<p>htm</p>' + LINE);
      for (const [name, bytes] of [['data.json', data], ['app.js', script], ['notes.txt', '<p>not html</p>']]) {
        assert.equal((await get(site.url + name)).body.toString(), bytes, name);
      }
      const missing = await get(site.url + 'missing.html');
      assert.equal(missing.status, 404);
      assert.ok(!missing.body.toString().includes('live.js'));
      assert.deepEqual(record.errors, []);
    } finally {
      await closeAll();
    }
  });

  test('a save between the page and its script is not missed', opts, async () => {
    let other;
    try {
      const { record: desk } = await open({ 'index.html': U + '<p>一</p>' });
      other = await browser.newContext();
      const page = await other.newPage();
      const record = new PageRecord(page);
      let held = true;
      // The script is held until a save made after the page was read has gone out.
      await page.route('**/.tollamo/live.js*', async (route) => {
        if (held) {
          held = false;
          site.write('index.html', U + '<p>二</p>');
          await desk.reloaded(1);
        }
        await route.continue();
      });
      await page.goto(site.url);
      await record.reloaded(1);
      assert.equal(await page.textContent('p'), '二');
    } finally {
      await other?.close().catch(() => {});
      await closeAll();
    }
  });

  test('a listing gets the script and shows a new file; so does the fallback of a single-page app', opts, async () => {
    try {
      const { page, record } = await open({ 'docs/a.txt': 'a' }, [], 'docs/');
      assert.ok((await get(site.url + 'docs/')).body.toString().endsWith(LINE));
      assert.equal(await page.locator('a', { hasText: 'b.txt' }).count(), 0);
      site.write('docs/b.txt', 'b');
      await record.reloaded(1);
      assert.equal(await page.locator('a', { hasText: 'b.txt' }).count(), 1);
    } finally {
      await closeAll();
    }
    try {
      const { page, record } = await open({ 'index.html': U + '<main>旧</main>' }, ['--spa'], 'deep/route');
      assert.equal((await get(site.url + 'deep/route')).body.toString(), U + '<main>旧</main>' + LINE);
      site.write('index.html', U + '<main>新</main>');
      await record.reloaded(1);
      assert.equal(page.url(), site.url + 'deep/route');
      assert.equal(await page.textContent('main'), '新');
    } finally {
      await closeAll();
    }
  });

  test('a page whose policy allows only its own scripts reloads', opts, async () => {
    try {
      const policy = U + '<meta http-equiv="Content-Security-Policy" content="script-src \'self\'">';
      const { page, record } = await open({ 'index.html': `${policy}<p>一</p>` });
      site.write('index.html', `${policy}<p>二</p>`);
      await record.reloaded(1);
      assert.equal(await page.textContent('p'), '二');
      assert.deepEqual(record.errors, []);
    } finally {
      await closeAll();
    }
  });

  test('each way of saving is one reload that names the saved file', opts, async () => {
    // In place; a hidden temporary renamed over it; a probe file, the old file renamed to a
    // backup, a new file written and the backup removed.
    const saves = [
      ['in place', (root, text) => fs.writeFileSync(path.join(root, 'index.html'), text)],
      ['temporary renamed over', (root, text) => {
        fs.writeFileSync(path.join(root, '.goutputstream-7Q2XJ1'), text);
        fs.renameSync(path.join(root, '.goutputstream-7Q2XJ1'), path.join(root, 'index.html'));
      }],
      ['probe, backup, new file', (root, text) => {
        fs.writeFileSync(path.join(root, '4913'), '');
        fs.unlinkSync(path.join(root, '4913'));
        fs.renameSync(path.join(root, 'index.html'), path.join(root, 'index.html~'));
        fs.writeFileSync(path.join(root, 'index.html'), text);
        fs.writeFileSync(path.join(root, '.index.html.swp'), 'x');
        fs.unlinkSync(path.join(root, 'index.html~'));
        fs.unlinkSync(path.join(root, '.index.html.swp'));
      }],
    ];
    try {
      const { page, record } = await open({ 'index.html': '<p>0</p>' });
      let n = 0;
      for (const [name, save] of saves) {
        n++;
        save(site.root, `<p>${n}</p>`);
        await record.reloaded(n);
        assert.deepEqual([name, lastPaths(record), await page.textContent('p')], [name, ['index.html'], String(n)]);
      }
      assert.equal(record.changes.length, saves.length);
    } finally {
      await closeAll();
    }
  });

  test('a file in a folder made just now is seen, and so is its next edit', opts, async () => {
    try {
      const { page, record } = await open({ 'index.html': '<p>home</p>' });
      fs.mkdirSync(path.join(site.root, 'new/deeper'), { recursive: true });
      fs.writeFileSync(path.join(site.root, 'new/deeper/page.html'), U + '<p>一</p>');
      await record.reloaded(1);
      assert.ok(lastPaths(record).includes('new/deeper/page.html'), JSON.stringify(lastPaths(record)));
      await page.goto(site.url + 'new/deeper/page.html');
      await record.ready();
      site.write('new/deeper/page.html', U + '<p>二</p>');
      await record.reloaded(3);  // the visit above was one document more
      assert.deepEqual(lastPaths(record), ['new/deeper/page.html']);
      assert.equal(await page.textContent('p'), '二');
    } finally {
      await closeAll();
    }
  });

  test('hidden, dependency and editor backup files change and nothing happens', opts, async () => {
    try {
      const { record } = await open({ 'index.html': '<p>x</p>', '.git/HEAD': 'a', 'node_modules/m/i.js': '1' });
      site.write('.env', 'SECRET=1');
      site.write('.git/HEAD', 'b');
      site.write('.git/objects/ab/cdef', 'c');
      site.write('node_modules/m/i.js', '2');
      site.write('index.html~', 'old');
      site.write('index.html.swp', 'swap');
      site.write('build.tmp', 'tmp');
      site.write('#index.html#', 'autosave');
      site.write('.#index.html', 'lock');
      // The first message the page gets, and its only reload, are for this file.
      site.write('notes.txt', 'real');
      await record.reloaded(1);
      assert.deepEqual(record.changes.map((c) => c.paths), [['notes.txt']]);
    } finally {
      await closeAll();
    }
  });

  test('a page with a frame reloads once; the frame carries no script of its own', opts, async () => {
    try {
      const { page, record } = await open({ 'index.html': '<p>top</p><iframe src="frame.html"></iframe>',
        'frame.html': U + '<p>一</p>' });
      const frame = () => page.frames().find((f) => f !== page.mainFrame());
      await page.waitForFunction(() => document.querySelector('iframe').contentDocument?.readyState === 'complete');
      const scripts = (f) => f.evaluate(() => document.querySelectorAll('script[src^="/.tollamo/live.js"]').length);
      assert.deepEqual([await scripts(page.mainFrame()), await scripts(frame())], [1, 0]);
      assert.equal(record.sockets.length, 1);
      site.write('frame.html', U + '<p>二</p>');
      await record.reloaded(1);
      await page.waitForFunction(() => document.querySelector('iframe').contentDocument?.querySelector('p')?.textContent === '二');
      site.write('notes.txt', 'later');
      await record.reloaded(2);
      assert.equal(record.sockets.length, 3);
    } finally {
      await closeAll();
    }
  });
});
