// Live reload benchmark driver (run by bench/live/live-reload.sh, on its display): the program
// and the peers users compare it with, each serving a fresh folder to headless Chromium.
//   save to reload: end of a file's write -> the new document's load event (HTML), and -> the
//     new style applied (CSS), SAVES of each, a pause between saves;
//   a burst: 2,000 files replaced by renames (index.html among them) -> reloads of the page;
//   a tree of 10,000 files in 1,000 folders: until watching starts (ours: the status event with
//     "watch" after "running"), memory (RSS), CPU over IDLE idle seconds with a page open.
// Writes OUT/results.json and prints the Markdown tables (OUT/live-reload.md).
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const { chromium } = require('playwright-core');

const [OUT, EXE] = process.argv.slice(2);
const SAVES = Number(process.env.SAVES || 60);
const WARMUP = 3;
const IDLE = Number(process.env.IDLE_SECONDS || 60);
const ONLY = (process.env.SERVERS || 'tollamo,live-server,browser-sync,vite').split(',');
const BIN = path.join(__dirname, 'node_modules/.bin');
const PAUSE_MS = 300;  // between saves: longer than any server's quiet window
const now = () => performance.timeOrigin + performance.now();  // epoch ms, as the page's
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const log = (...a) => console.error(`[live-bench ${new Date().toISOString().slice(11, 19)}]`, ...a);

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

function writeTree(root, files) {
  for (const [rel, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    fs.writeFileSync(path.join(root, rel), text);
  }
}

function page(i) {
  // Whole, with head and body: some peers put their script before </body> and need one.
  return `<!DOCTYPE html>\n<html><head><meta charset="utf-8"><link rel="stylesheet" href="s.css"></head>\n` +
    `<body><p id="t">save ${i}</p></body></html>\n`;
}
function sheet(i) {
  return `p { color: rgb(${i % 256}, ${(i * 7) % 256}, 99); }\n`;
}

// Each server as a user starts it: on 127.0.0.1:port, serving root, reloading on changes.
const SERVERS = {
  tollamo: {
    version: () => 'this commit',
    start(root, port, scratch, live = true) {
      const home = path.join(scratch, 'home');
      fs.mkdirSync(path.join(home, '.httpserver-manager'), { recursive: true });
      fs.writeFileSync(path.join(home, '.httpserver-manager/config.json'), JSON.stringify({
        version: 1, servers: [{ id: 'bench1', name: 'bench', root_dir: root, port, index_file: '',
          auto_start: false, lan_access: false, spa_fallback: false, created_at: '' }] }, null, 2));
      const args = ['--serve', 'bench', '--port', String(port), ...(live ? ['--live'] : [])];
      return { cmd: [EXE, ...args], env: { HOME: home } };
    },
    ownComm: 'tollamo',
  },
  'live-server': {
    version: () => require('live-server/package.json').version,
    start: (root, port) => ({ cmd: [path.join(BIN, 'live-server'), root, `--port=${port}`, '--host=127.0.0.1',
      '--no-browser', '--quiet'] }),
  },
  'browser-sync': {
    version: () => require('browser-sync/package.json').version,
    start: (root, port) => ({ cmd: [path.join(BIN, 'browser-sync'), 'start', '--server', '.', '--files', '**/*',
      '--port', String(port), '--host', '127.0.0.1', '--no-open', '--no-notify', '--no-ui', '--logLevel', 'silent'],
    cwd: root }),
  },
  vite: {
    version: () => require('vite/package.json').version,
    start: (root, port) => ({ cmd: [path.join(BIN, 'vite'), root, '--port', String(port), '--host', '127.0.0.1',
      '--strictPort', '--logLevel', 'warn', '--clearScreen', 'false'] }),
  },
};

class Server {
  static async start(name, root, scratch, live = true) {
    const port = await freePort();
    const spec = SERVERS[name].start(root, port, scratch, live);
    const s = new Server(name, port, spec);
    await s.ready(live && name === 'tollamo');
    return s;
  }

  constructor(name, port, spec) {
    this.name = name;
    this.port = port;
    this.url = `http://127.0.0.1:${port}/`;
    this.lines = [];
    this.t0 = now();
    this.proc = spawn(spec.cmd[0], spec.cmd.slice(1), { cwd: spec.cwd, env: { ...process.env, ...spec.env },
      detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
    let partial = '';
    this.proc.stdout.on('data', (c) => {
      partial += c;
      const parts = partial.split('\n');
      partial = parts.pop();
      for (const l of parts) this.lines.push({ at: now(), text: l });
    });
    this.stderr = '';
    this.proc.stderr.on('data', (c) => { this.stderr = (this.stderr + c).slice(-4000); });
  }

  async ready(watching) {
    const deadline = now() + 60000;
    for (;;) {
      if (now() > deadline) throw new Error(`${this.name} did not start: ${this.stderr}`);
      if (this.proc.exitCode !== null) throw new Error(`${this.name} ended: ${this.stderr}`);
      if (watching) {
        if (this.lines.some((l) => /"watch":"/.test(l.text))) return;
      } else if (await answers(this.url)) {
        return;
      }
      await sleep(20);
    }
  }

  // Running -> watching, from the program's own status lines (ms).
  watchStart() {
    const running = this.lines.find((l) => /"status":"running"/.test(l.text) && !/"watch"/.test(l.text));
    const watch = this.lines.find((l) => /"watch":"/.test(l.text));
    return running && watch ? watch.at - running.at : null;
  }

  pids() {
    return [this.proc.pid, ...descendants(this.proc.pid)];
  }

  ownPid() {
    const comm = SERVERS[this.name].ownComm;
    if (!comm) return null;
    return this.pids().find((p) => readComm(p) === comm) ?? null;
  }

  async stop() {
    try { process.kill(-this.proc.pid, 'SIGTERM'); } catch (e) { return; }
    const end = now() + 5000;
    while (this.proc.exitCode === null && this.proc.signalCode === null && now() < end) await sleep(20);
    try { process.kill(-this.proc.pid, 'SIGKILL'); } catch (e) { /* gone */ }
  }
}

function answers(url) {
  return new Promise((resolve) => {
    const req = http.get(url, { agent: false, timeout: 2000 }, (res) => { res.resume(); resolve(res.statusCode === 200); });
    req.on('error', () => resolve(false));
    req.on('timeout', () => { req.destroy(); resolve(false); });
  });
}

function readComm(pid) {
  try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch (e) { return null; }
}

function descendants(root) {
  const children = new Map();
  for (const e of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const st = fs.readFileSync(`/proc/${e}/stat`, 'utf8');
      const ppid = Number(st.slice(st.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(e));
    } catch (err) { /* gone */ }
  }
  const out = [];
  const todo = [root];
  while (todo.length) for (const c of children.get(todo.pop()) || []) { out.push(c); todo.push(c); }
  return out;
}

function rssKiB(pid) {
  try {
    return Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]);
  } catch (e) { return 0; }
}

function cpuTicks(pid) {
  try {
    const st = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = st.slice(st.lastIndexOf(')') + 2).split(' ');
    return Number(f[11]) + Number(f[12]);  // utime + stime
  } catch (e) { return 0; }
}

// In every document: when its live channel opens (any WebSocket), and when a colour applies.
const PAGE_SCRIPT = () => {
  window.__wsOpen = 0;
  const W = window.WebSocket;
  window.WebSocket = new Proxy(W, {
    construct(target, args) {
      const ws = Reflect.construct(target, args);
      ws.addEventListener('open', () => { window.__wsOpen++; });
      return ws;
    },
  });
  window.__colorAt = (want) => new Promise((resolve) => {
    const at = () => performance.timeOrigin + performance.now();
    const p = () => document.getElementById('t');
    const check = () => {
      if (p() && getComputedStyle(p()).color === want) {
        document.removeEventListener('load', check, true);
        clearInterval(timer);
        resolve(at());
      }
    };
    document.addEventListener('load', check, true);  // a style sheet's load event
    const timer = setInterval(check, 2);
  });
};

async function openPage(browser, url) {
  const context = await browser.newContext();
  const pg = await context.newPage();
  await pg.addInitScript(PAGE_SCRIPT);
  const rec = { docs: 0 };
  pg.on('framenavigated', (f) => { if (f === pg.mainFrame()) rec.docs++; });
  await pg.goto(url);
  await listening(pg);
  return { context, page: pg, rec };
}

function listening(pg) {
  return pg.waitForFunction(() => window.__wsOpen > 0 && document.readyState === 'complete', null,
    { timeout: 15000, polling: 10 });
}

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  if (!v.length) return { n: 0 };
  const q = (p) => v[Math.min(v.length - 1, Math.round(p * (v.length - 1)))];
  return { n: v.length, median: q(0.5), p95: q(0.95), min: v[0], max: v[v.length - 1] };
}

// The folder every save benchmark serves: the page, its sheet, and 1,999 more files in 100
// folders for the burst.
function saveFixture(root) {
  const files = { 'index.html': page(0), 's.css': sheet(0) };
  for (let i = 0; i < 1999; i++) files[`tree/d${i % 100}/f${i}.html`] = `old ${i}\n`;
  writeTree(root, files);
  return Object.keys(files).filter((f) => f.startsWith('tree/'));
}

async function saveBench(browser, name, scratch) {
  const root = path.join(scratch, 'site');
  const burstFiles = saveFixture(root);
  const server = await Server.start(name, root, scratch);
  const { context, page: pg, rec } = await openPage(browser, server.url);
  const result = { html: [], htmlStart: [], css: [], cssReloads: 0, missed: 0 };
  try {
    let i = 1;
    for (let n = 0; n < WARMUP + SAVES; n++, i++) {
      await sleep(PAUSE_MS);
      const loaded = pg.waitForEvent('load', { timeout: 10000 });
      fs.writeFileSync(path.join(root, 'index.html'), page(i));
      const wrote = now();
      try {
        await loaded;
      } catch (e) {
        result.missed++;
        continue;
      }
      const t = await pg.evaluate(() => {
        const nav = performance.getEntriesByType('navigation')[0];
        return { start: performance.timeOrigin, load: performance.timeOrigin + nav.loadEventStart,
          text: document.getElementById('t').textContent };
      });
      if (t.text !== `save ${i}`) result.missed++;
      if (n >= WARMUP) {
        result.html.push(t.load - wrote);
        result.htmlStart.push(t.start - wrote);
      }
      await listening(pg);
    }
    for (let n = 0; n < WARMUP + SAVES; n++, i++) {
      await sleep(PAUSE_MS);
      const docs = rec.docs;
      const want = `rgb(${i % 256}, ${(i * 7) % 256}, 99)`;
      const applied = pg.evaluate((w) => window.__colorAt(w), want);
      fs.writeFileSync(path.join(root, 's.css'), sheet(i));
      const wrote = now();
      let at;
      try {
        at = await Promise.race([applied, sleep(10000).then(() => null)]);
      } catch (e) {
        at = null;  // the page reloaded under the wait
      }
      if (rec.docs !== docs) {
        result.cssReloads++;
        await listening(pg);
        if (at === null) {
          // Reloaded: the new style shows with the new document.
          at = await pg.evaluate(() => performance.timeOrigin + performance.getEntriesByType('navigation')[0].loadEventStart);
        }
      }
      if (at === null) { result.missed++; continue; }
      if (n >= WARMUP) result.css.push(at - wrote);
    }
    // The burst: new versions written beside the folder, renamed into place.
    await sleep(1000);
    const stage = path.join(scratch, 'stage');
    fs.mkdirSync(stage, { recursive: true });
    const names = ['index.html', ...burstFiles];
    names.forEach((rel, k) => fs.writeFileSync(path.join(stage, String(k)), rel === 'index.html' ? page(i + 1) : `new ${k}\n`));
    const docs = rec.docs;
    const t0 = now();
    names.forEach((rel, k) => fs.renameSync(path.join(stage, String(k)), path.join(root, rel)));
    result.burstRenameMs = now() - t0;
    // Reloads until 3 s pass without one (at most 30 s).
    let last = rec.docs;
    let quietSince = now();
    while (now() - quietSince < 3000 && now() - t0 < 30000) {
      await sleep(50);
      if (rec.docs !== last) { last = rec.docs; quietSince = now(); }
    }
    result.burstReloads = rec.docs - docs;
    result.burstShowsNew = (await pg.textContent('#t').catch(() => '')) === `save ${i + 1}`;
  } finally {
    await context.close();
    await server.stop();
  }
  return result;
}

// 10,000 files in 1,000 folders (ten levels of folders under a hundred top folders).
function bigTree(root) {
  for (let d = 0; d < 1000; d++) {
    const dir = path.join(root, `t${d % 100}`, ...(d >= 100 ? [`s${d}`] : []));
    fs.mkdirSync(dir, { recursive: true });
    for (let f = 0; f < 10; f++) fs.writeFileSync(path.join(dir, `f${f}.txt`), `${d}/${f}\n`);
  }
  fs.writeFileSync(path.join(root, 'index.html'), page(0));
  fs.writeFileSync(path.join(root, 's.css'), sheet(0));
}

async function treeBench(browser, scratchBase, root) {
  const out = {};
  // Until watching starts, and our own process's memory with and without live reload.
  if (ONLY.includes('tollamo')) {
    const starts = [];
    const rss = { live: [], plain: [] };
    for (let k = 0; k < 3; k++) {
      for (const live of [true, false]) {
        const scratch = fs.mkdtempSync(path.join(scratchBase, 'tree-'));
        const s = await Server.start('tollamo', root, scratch, live);
        if (live) starts.push(s.watchStart());
        await sleep(5000);
        rss[live ? 'live' : 'plain'].push(rssKiB(s.ownPid()));
        await s.stop();
      }
    }
    out.tollamo = { watchStartMs: stats(starts), rssLiveKiB: stats(rss.live), rssPlainKiB: stats(rss.plain) };
  }
  // The first edit, in the last folder, as soon as the page listens: seen or not, and when.
  for (const name of ONLY) {
    const scratch = fs.mkdtempSync(path.join(scratchBase, 'first-'));
    const launched = now();
    const s = await Server.start(name, root, scratch);
    const opened = await openPage(browser, s.url);
    const listeningMs = now() - launched;
    // An edit of another of its files every 2 s until one reloads the page (at most 10 tries).
    let first = null;
    for (let k = 0; k < 10 && !first; k++) {
      const loaded = opened.page.waitForEvent('load', { timeout: 2000 }).then(() => now(), () => null);
      fs.writeFileSync(path.join(root, 't99/s999', `f${k}.txt`), `${name} ${k}\n`);
      const wrote = now();
      const at = await loaded;
      if (at !== null) first = { sinceLaunchMs: wrote - launched, reloadMs: at - wrote, tries: k + 1 };
    }
    out[name] = { ...(out[name] || {}), firstEdit: { listeningMs, first } };
    await opened.context.close();
    await s.stop();
  }
  // Idle: every server at once, each with a page open, for IDLE seconds.
  const running = [];
  for (const name of ONLY) {
    const variants = name === 'tollamo' ? [true, false] : [true];
    for (const live of variants) {
      const scratch = fs.mkdtempSync(path.join(scratchBase, 'idle-'));
      const s = await Server.start(name, root, scratch, live);
      const opened = live ? await openPage(browser, s.url) : null;
      running.push({ label: live ? name : `${name} without --live`, name, s, opened });
    }
  }
  await sleep(5000);
  const tps = 100;  // USER_HZ
  for (const r of running) {
    r.pids = r.s.pids();
    r.own = r.s.ownPid();
    r.ticks0 = r.pids.reduce((a, p) => a + cpuTicks(p), 0);
    r.ownTicks0 = r.own ? cpuTicks(r.own) : 0;
    r.rssTree = r.pids.reduce((a, p) => a + rssKiB(p), 0);
  }
  await sleep(IDLE * 1000);
  for (const r of running) {
    const key = r.label;
    out[key] = out[key] || {};
    out[key].idleCpuMsTree = ((r.s.pids().reduce((a, p) => a + cpuTicks(p), 0) - r.ticks0) * 1000) / tps;
    if (r.own) out[key].idleCpuMsOwn = ((cpuTicks(r.own) - r.ownTicks0) * 1000) / tps;
    out[key].rssTreeKiB = r.rssTree;
    if (r.own) out[key].rssOwnKiB = rssKiB(r.own);
  }
  for (const r of running) {
    if (r.opened) await r.opened.context.close();
    await r.s.stop();
  }
  return out;
}

function render(res) {
  const f = (x) => (x === undefined || x === null ? '-' : x.toFixed(0));
  const lines = [];
  lines.push(`Saves per server: ${SAVES} HTML and ${SAVES} CSS (after ${WARMUP} unmeasured of each), ${PAUSE_MS} ms apart.`, '');
  lines.push('| server | HTML save → reload started, median | HTML save → new page loaded, median / p95 (min–max) ms | CSS save → new style, median / p95 ms | CSS without a reload | 2,000-file burst: reloads | missed saves |');
  lines.push('|---|--:|--:|--:|--:|--:|--:|');
  for (const [name, r] of Object.entries(res.saves)) {
    const h = stats(r.html);
    const hs = stats(r.htmlStart);
    const c = stats(r.css);
    lines.push(`| ${name} ${res.versions[name]} | ${f(hs.median)} | ${f(h.median)} / ${f(h.p95)} (${f(h.min)}–${f(h.max)}) | ` +
      `${f(c.median)} / ${f(c.p95)} | ${r.cssReloads === 0 ? 'yes' : `no (${r.cssReloads} reloads)`} | ` +
      `${r.burstReloads}${r.burstShowsNew ? '' : ' (stale page)'} (renames took ${f(r.burstRenameMs)} ms) | ${r.missed} |`);
  }
  if (res.tree) {
    lines.push('', 'A tree of 10,000 files in 1,000 folders:', '');
    const t = res.tree.tollamo;
    if (t) {
      lines.push(`- tollamo, running → watching (3 starts): median ${t.watchStartMs.median.toFixed(1)} ms (${t.watchStartMs.min.toFixed(1)}–${t.watchStartMs.max.toFixed(1)})`);
      lines.push(`- tollamo, its own process's RSS 5 s after start (median of 3): ${(t.rssLiveKiB.median / 1024).toFixed(1)} MiB with --live, ` +
        `${(t.rssPlainKiB.median / 1024).toFixed(1)} MiB without: ${((t.rssLiveKiB.median - t.rssPlainKiB.median) / 1024).toFixed(1)} MiB added`);
    }
    lines.push('', '| server | launch → its page listening, ms | first edit of a file in the last folder that reloads the page: written after launch, ms (try) | its save → reload, ms |', '|---|--:|--:|--:|');
    for (const [name, r] of Object.entries(res.tree)) {
      const e = r.firstEdit;
      if (e) {
        lines.push(`| ${name} | ${f(e.listeningMs)} | ${e.first ? `${f(e.first.sinceLaunchMs)} (${e.first.tries})` : 'none of 10, 2 s apart'} | ${e.first ? f(e.first.reloadMs) : '-'} |`);
      }
    }
    lines.push('', `| server (a page open, except "without --live") | CPU over ${IDLE} idle s, own process / process tree ms | RSS, own process / process tree MiB |`);
    lines.push('|---|--:|--:|');
    for (const [name, r] of Object.entries(res.tree)) {
      if (name === 'tollamo' && r.watchStartMs) {
        if (r.idleCpuMsTree === undefined) continue;
      }
      if (r.idleCpuMsTree === undefined) continue;
      lines.push(`| ${name} | ${r.idleCpuMsOwn === undefined ? '' : `${f(r.idleCpuMsOwn)} / `}${f(r.idleCpuMsTree)} | ` +
        `${r.rssOwnKiB === undefined ? '' : `${(r.rssOwnKiB / 1024).toFixed(1)} / `}${(r.rssTreeKiB / 1024).toFixed(1)} |`);
    }
  }
  return lines.join('\n');
}

(async () => {
  fs.mkdirSync(OUT, { recursive: true });
  const browser = await chromium.launch({ executablePath: process.env.TOLLAMO_CHROMIUM || '/usr/bin/chromium',
    headless: true, args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'] });
  const res = { versions: {}, saves: {} };
  try {
    for (const name of ONLY) {
      res.versions[name] = SERVERS[name].version();
      log(`saves: ${name}`);
      const scratch = fs.mkdtempSync(path.join(OUT, `${name}-`));
      res.saves[name] = await saveBench(browser, name, scratch);
      fs.writeFileSync(path.join(OUT, 'results.json'), JSON.stringify(res, null, 1));
    }
    if (process.env.TREE !== '0') {
      log('tree of 10,000 files');
      const treeRoot = path.join(OUT, 'tree');
      fs.rmSync(treeRoot, { recursive: true, force: true });
      bigTree(treeRoot);
      res.tree = await treeBench(browser, OUT, treeRoot);
    }
  } finally {
    await browser.close();
    fs.writeFileSync(path.join(OUT, 'results.json'), JSON.stringify(res, null, 1));
  }
  const md = render(res);
  fs.writeFileSync(path.join(OUT, 'live-reload.md'), md + '\n');
  console.log(md);
})().catch((e) => { console.error(e); process.exit(1); });
