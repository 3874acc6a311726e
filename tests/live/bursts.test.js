// Many changes at once and watching that cannot rely on the system's notification: a tree
// replaced as a branch checkout does, more events than the system queues while the program
// cannot read them, and folders where the system's notification cannot be trusted.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launchBrowser, startSite, openPage, TEST_TIMEOUT } = require('./live_lib');

const opts = { timeout: TEST_TIMEOUT };
const U = '<meta charset="utf-8">';

function tree(folders, filesEach, text) {
  const files = {};
  for (let d = 0; d < folders; d++) {
    for (let f = 0; f < filesEach; f++) files[`src/d${d}/f${f}.js`] = `${text} ${d}/${f}`;
  }
  return files;
}

describe('live reload bursts and polling', () => {
  let browser;
  before(async () => { browser = await launchBrowser(); }, opts);
  after(async () => { await browser?.close(); });

  async function withPage(options, body) {
    const site = await startSite(options);
    let context;
    try {
      const opened = await openPage(browser, site.url);
      context = opened.context;
      await body({ site, ...opened });
    } finally {
      await context?.close().catch(() => {});
      await site.close();
    }
  }

  test('2,000 files replaced at once are one reload', opts, async () => {
    const files = tree(20, 100, 'old');
    await withPage({ files: { 'index.html': `${U}<p>x</p>`, ...files } }, async ({ site, record }) => {
      // The new versions are written beside the folder, then renamed into place one by one,
      // as a checkout replaces files: the renames take milliseconds, the burst rule a second.
      const stage = path.join(site.home, 'stage');
      const names = Object.keys(files);
      for (const [i, rel] of names.entries()) {
        fs.mkdirSync(path.dirname(path.join(stage, rel)), { recursive: true });
        fs.writeFileSync(path.join(stage, `${i}`), `new ${rel}`);
      }
      const t0 = process.hrtime.bigint();
      for (const [i, rel] of names.entries()) fs.renameSync(path.join(stage, `${i}`), path.join(site.root, rel));
      console.log(`# 2,000 renames took ${Number(process.hrtime.bigint() - t0) / 1e6} ms`);
      await record.reloaded(1);
      site.write('notes.txt', 'later');
      await record.reloaded(2);
      assert.deepEqual(record.changes.map((c) => c.paths.length), [2000, 1]);
      assert.deepEqual(record.changes[0].paths, [...names].sort());
    });
  });

  // A save written in parts while the file is open, with pauses longer than the watcher's
  // short quiet (but the whole save well within a burst's longest): one reload, to the whole
  // page, never to a half-written one.
  test('a page written in parts while open is one reload, to the whole page', opts, async () => {
    await withPage({ files: { 'index.html': `${U}<p>旧</p>` } }, async ({ site, page, record }) => {
      const fd = fs.openSync(path.join(site.root, 'index.html'), 'w');
      for (const part of [`${U}<p>`, '完整的', '页面</p>']) {
        fs.writeSync(fd, part);
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      fs.closeSync(fd);
      await record.reloaded(1);
      assert.equal(await page.textContent('p'), '完整的页面');
      site.write('notes.txt', 'later');
      await record.reloaded(2);
      assert.deepEqual(record.changes.map((c) => c.paths), [['index.html'], ['notes.txt']]);
    });
  });

  test('more events than the system keeps, while the program is held, are one reload', opts, async () => {
    const limit = Number(fs.readFileSync('/proc/sys/fs/inotify/max_queued_events', 'utf8'));
    const sheets = ['a.css', 'b.css', 'c.css'];
    const files = { 'index.html': `${U}${sheets.map((s) => `<link rel="stylesheet" href="${s}">`).join('')}<p>一</p>` };
    for (const s of sheets) files[s] = 'p {}';
    await withPage({ files }, async ({ site, page, record }) => {
      // Held (SIGSTOP), the program reads no events: style sheet saves fill its queue past the
      // system's limit, and the edit of the page that follows is lost in the overflow. Only a
      // rescan can tell the page is to be reloaded, not just restyled.
      const pid = site.run.programPid();
      process.kill(pid, 'SIGSTOP');
      try {
        // Each save is at least two events (modify, close), none merged with the one before.
        for (let i = 0; i < limit; i++) site.write(sheets[i % sheets.length], `p { order: ${i}; }`);
        site.write('index.html', `${U}<p>二</p>`);
      } finally {
        process.kill(pid, 'SIGCONT');
      }
      await record.reloaded(1);
      assert.equal(await page.textContent('p'), '二');
      site.write('notes.txt', 'later');
      await record.reloaded(2);
      // The rescan's message names nothing: what it saw is only part of what changed.
      assert.deepEqual(record.changes.map((c) => c.paths), [[], ['notes.txt']]);
    });
  });

  // Where notification cannot be trusted the server polls, says so, and polling sees edits.
  // Each in a user namespace of its own (and a mount namespace for the overlay).
  const untrusted = [
    ['a watch limit below the tree\'s 40 folders', (site) => [
      'unshare', '--user', '--map-root-user', 'sh', '-c',
      'echo 10 > /proc/sys/user/max_inotify_watches && exec "$@"', 'sh']],
    ['an overlay file system', (site) => {
      const upper = path.join(site.home, 'upper');
      const work = path.join(site.home, 'work');
      fs.mkdirSync(upper);
      fs.mkdirSync(work);
      return ['unshare', '--user', '--map-root-user', '--mount', 'sh', '-c',
        `mount -t overlay overlay -o lowerdir=${site.root},upperdir=${upper},workdir=${work} ${site.root} && exec "$@"`, 'sh'];
    }],
  ];
  for (const [name, prefix] of untrusted) {
    test(`${name}: the server says it polls, and polling sees edits`, opts, async () => {
      const files = { 'index.html': `${U}<p>0</p>`, ...tree(40, 1, 'x') };
      const wrap = (cmd, site) => [...prefix(site), ...cmd];
      await withPage({ files, wrap }, async ({ site, page, record }) => {
        assert.equal(site.watch, 'polling');
        // Written as the program sees the folder: inside its namespaces.
        const edit = (rel, text) => {
          const r = spawnSync('nsenter', ['-t', String(site.run.programPid()), '-U', '-m',
            'sh', '-c', 'printf %s "$1" > "$2"', 'sh', text, path.join(site.root, rel)], { encoding: 'utf8' });
          assert.equal(r.status, 0, r.stderr);
        };
        edit('index.html', `${U}<p>1</p>`);
        await record.reloaded(1);
        assert.equal(await page.textContent('p'), '1');
        edit('src/d39/f0.js', 'deep');
        await record.reloaded(2);
        assert.deepEqual(record.changes.map((c) => c.paths), [['index.html'], ['src/d39/f0.js']]);
      });
    });
  }
});
