// What the live reload tests share: the real program in serve mode with live reload on (its own
// HOME, config file and folder, a virtual display and a private session bus), headless
// Chromium on the pages it serves, and a record of what each page did (documents loaded, live
// sockets, messages) that a test waits on. Every wait ends with an event or fails at a bound.
'use strict';

const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('../ui/node_modules/playwright-core');

const REPO = path.resolve(__dirname, '../..');
const EXE = process.env.TOLLAMO_EXE || path.join(REPO, 'build/src/main/tollamo');
const CHROMIUM = process.env.TOLLAMO_CHROMIUM || '/usr/bin/chromium';
// Bounds, not paces: a loaded two-core machine may need this long.
const WAIT_MS = 30000;
const STARTUP_MS = 90000;
const TEST_TIMEOUT = 240000;

function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'],
  });
}

// Resolves when check() is true, re-checked whenever `source` says something changed; fails
// at the bound with `what` and the state `describe()` gives.
class Waitable {
  constructor() {
    this.waiters = new Set();
  }

  changed() {
    for (const w of [...this.waiters]) w();
  }

  until(check, what, describe = () => '', ms = WAIT_MS) {
    return new Promise((resolve, reject) => {
      let timer = null;
      const w = () => {
        let ok = false;
        try {
          ok = check();
        } catch (e) {
          this.waiters.delete(w);
          clearTimeout(timer);
          reject(e);
          return;
        }
        if (ok) {
          this.waiters.delete(w);
          clearTimeout(timer);
          resolve();
        }
      };
      timer = setTimeout(() => {
        this.waiters.delete(w);
        reject(new Error(`not within ${ms} ms: ${what}${describe()}`));
      }, ms);
      this.waiters.add(w);
      w();
    });
  }
}

// The program's console, line by line.
class ProgramRun extends Waitable {
  constructor(args, home, wrap) {
    super();
    this.lines = [];
    this.stderr = '';
    this.ended = false;
    const env = { ...process.env, HOME: home, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1', LANG: 'C.UTF-8' };
    for (const k of ['DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'XDG_RUNTIME_DIR', 'XAUTHORITY']) delete env[k];
    // Xvfb picks its own display number (-displayfd); the program runs in a private session bus.
    const cmd = ['python3', path.join(REPO, 'tests/xvfb_display.py'), '--dbus', '--', EXE, ...args];
    const full = wrap ? wrap(cmd) : cmd;
    this.proc = spawn(full[0], full.slice(1), { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
    let partial = '';
    this.proc.stdout.on('data', (chunk) => {
      partial += chunk.toString('utf8');
      const parts = partial.split('\n');
      partial = parts.pop();
      for (const line of parts) this.lines.push(line.replace(/\r$/, ''));
      this.changed();
    });
    this.proc.stderr.on('data', (chunk) => {
      this.stderr = (this.stderr + chunk.toString('utf8')).slice(-20000);
    });
    this.proc.on('exit', () => {
      this.ended = true;
      this.changed();
    });
  }

  // The first line matching `re`, once it is printed.
  async line(re, ms = STARTUP_MS) {
    await this.until(() => this.ended || this.lines.some((l) => re.test(l)), `a line matching ${re}`,
      () => `\nlines:\n${this.lines.join('\n')}\nstderr (tail):\n${this.stderr.slice(-3000)}`, ms);
    const found = this.lines.find((l) => re.test(l));
    if (!found) throw new Error(`the program ended without a line matching ${re}\n${this.lines.join('\n')}\n${this.stderr.slice(-3000)}`);
    return found;
  }

  // The program's own process (below the display and bus wrappers), for signals.
  programPid() {
    for (const pid of descendants(this.proc.pid)) {
      try {
        const argv0 = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
        if (path.basename(argv0) === path.basename(EXE)) return pid;
      } catch (e) { /* gone */ }
    }
    throw new Error('the program process was not found');
  }

  async stop() {
    if (this.ended) return;
    const group = -this.proc.pid;
    const ended = new Promise((resolve) => this.proc.once('exit', resolve));
    try { process.kill(group, 'SIGTERM'); } catch (e) { return; }
    const timer = setTimeout(() => { try { process.kill(group, 'SIGKILL'); } catch (e) { /* gone */ } }, 10000);
    await ended;
    clearTimeout(timer);
  }
}

function descendants(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch (e) { /* gone */ }
  }
  const out = [];
  const todo = [root];
  while (todo.length) {
    for (const child of children.get(todo.pop()) || []) {
      out.push(child);
      todo.push(child);
    }
  }
  return out;
}

// Tidying up never fails a case: the program's helpers (the document portal's mount under
// ~/.cache/doc, web processes) may still be going as the program ends.
async function removeHome(home) {
  // A portal killed with the program leaves its mount behind: let go of it first.
  const mounts = fs.readFileSync('/proc/mounts', 'utf8').split('\n').map((l) => l.split(' ')[1])
    .filter((m) => m && m.startsWith(`${home}/`)).sort().reverse();
  for (const m of mounts) spawnSync('umount', ['-l', m]);
  for (let i = 0; i < 5; i++) {
    try {
      fs.rmSync(home, { recursive: true, force: true });
      return;
    } catch (e) {
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
  }
  console.log(`# left ${home} behind`);
}

function writeFiles(root, files) {
  for (const [rel, content] of Object.entries(files)) {
    const full = path.join(root, rel);
    fs.mkdirSync(path.dirname(full), { recursive: true });
    fs.writeFileSync(full, content);
  }
}

// One served folder: a temporary HOME with the config file, the program in serve mode with
// --live (and the extra arguments), running and watching. `wrap(cmd, { home, root })` may put
// the command in another (a user namespace).
async function startSite({ files = {}, args = [], wrap } = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tollamo-live-'));
  const root = path.join(home, 'site');
  fs.mkdirSync(root);
  writeFiles(root, files);
  fs.mkdirSync(path.join(home, '.httpserver-manager'));
  fs.writeFileSync(path.join(home, '.httpserver-manager/config.json'), JSON.stringify({
    version: 1,
    servers: [{ id: 'live1', name: '实时站点', root_dir: root, port: 0, index_file: '',
      auto_start: false, lan_access: false, spa_fallback: false, created_at: '' }],
  }, null, 2));
  const run = new ProgramRun(['--serve', 'live1', '--port', '0', '--live', ...args], home,
    wrap && ((cmd) => wrap(cmd, { home, root })));
  try {
    const url = (await run.line(/^\[serve\] 实时站点 → http:\/\/127\.0\.0\.1:\d+\/$/)).split(' → ')[1];
    // Changes count from the moment the folder is watched, which the status event tells.
    const watch = (await run.line(/^\[serve\] 状态事件: .*"status":"running".*"watch":"(live|polling)"/))
      .match(/"watch":"(\w+)"/)[1];
    const port = Number(new URL(url).port);
    return {
      home, root, run, url, port, watch,
      write: (rel, content) => writeFiles(root, { [rel]: content }),
      async close() {
        await run.stop();
        await removeHome(home);
      },
    };
  } catch (e) {
    await run.stop();
    await removeHome(home);
    throw e;
  }
}

// What one page did: the documents it loaded (each reload is one more), its live sockets with
// the hello each got, and the change messages they carried.
class PageRecord extends Waitable {
  constructor(page) {
    super();
    this.page = page;
    this.docs = 0;    // main-frame documents committed
    this.loads = 0;   // of them, fully loaded
    this.sockets = [];
    this.changes = [];
    this.errors = [];
    page.on('framenavigated', (frame) => {
      if (frame === page.mainFrame()) {
        this.docs++;
        this.changed();
      }
    });
    page.on('load', () => {
      this.loads++;
      this.changed();
    });
    page.on('pageerror', (e) => this.errors.push(String(e)));
    // Errors of the page, less the browser's own look for a site icon.
    page.on('console', (m) => {
      if (m.type() === 'error' && !/\/favicon\.ico$/.test(m.location().url || '')) this.errors.push(m.text());
    });
    page.on('websocket', (ws) => {
      if (new URL(ws.url()).pathname !== '/.tollamo/live') return;
      const socket = { doc: this.docs, url: ws.url(), hello: null, open: true, messages: [] };
      this.sockets.push(socket);
      ws.on('framereceived', ({ payload }) => {
        const message = JSON.parse(String(payload));
        socket.messages.push(message);
        if (message.type === 'hello' && socket.hello === null) socket.hello = message.counter;
        if (message.type === 'change') this.changes.push(message);
        this.changed();
      });
      ws.on('close', () => {
        socket.open = false;
        this.changed();
      });
    });
  }

  get reloads() {
    return this.docs - 1;
  }

  describe() {
    return `\n  documents ${this.docs}, loaded ${this.loads}, sockets ${JSON.stringify(
      this.sockets.map((s) => ({ doc: s.doc, hello: s.hello, open: s.open })))}\n  changes ${JSON.stringify(
      this.changes.map((c) => ({ counter: c.counter, paths: c.paths.length > 8 ? `${c.paths.length} paths` : c.paths })))}` +
      `\n  page errors ${JSON.stringify(this.errors)}`;
  }

  wait(check, what, ms) {
    return this.until(check, what, () => this.describe(), ms);
  }

  // The current document has loaded and its live socket is open and greeted.
  ready() {
    return this.wait(() => this.loads >= this.docs && this.sockets.some(
      (s) => s.doc === this.docs && s.open && s.hello !== null), 'the page loaded with its live socket open');
  }

  // `n` reloads so far, the last one loaded and listening.
  async reloaded(n) {
    await this.wait(() => this.reloads >= n, `${n} reload(s)`);
    await this.ready();
    assert.equal(this.reloads, n, `reloads${this.describe()}`);
  }
}

// A page of the site in a fresh browser context.
async function openPage(browser, url) {
  const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
  context.setDefaultTimeout(WAIT_MS);
  const page = await context.newPage();
  const record = new PageRecord(page);
  await page.goto(url);
  await record.ready();
  return { context, page, record };
}

// A TCP relay between the browser and the program, standing for the network between a phone
// and the computer: cut() resets every connection through it and refuses new ones (counted in
// `refused`) until restore().
class Relay extends Waitable {
  static async start(targetPort) {
    const relay = new Relay(targetPort);
    await new Promise((resolve) => relay.server.listen(0, '127.0.0.1', resolve));
    relay.port = relay.server.address().port;
    return relay;
  }

  constructor(targetPort) {
    super();
    this.down = false;
    this.refused = 0;
    this.pairs = new Set();
    this.server = net.createServer((client) => {
      if (this.down) {
        this.refused++;
        client.resetAndDestroy ? client.resetAndDestroy() : client.destroy();
        this.changed();
        return;
      }
      const upstream = net.connect(targetPort, '127.0.0.1');
      const pair = [client, upstream];
      this.pairs.add(pair);
      const end = () => {
        client.destroy();
        upstream.destroy();
        this.pairs.delete(pair);
      };
      client.on('error', end).on('close', end);
      upstream.on('error', end).on('close', end);
      client.pipe(upstream);
      upstream.pipe(client);
    });
  }

  cut() {
    this.down = true;
    for (const [client, upstream] of [...this.pairs]) {
      client.resetAndDestroy ? client.resetAndDestroy() : client.destroy();
      upstream.destroy();
    }
    this.pairs.clear();
  }

  restore() {
    this.down = false;
  }

  close() {
    this.cut();
    return new Promise((resolve) => this.server.close(resolve));
  }
}

module.exports = {
  launchBrowser, startSite, openPage, PageRecord, Relay, writeFiles, WAIT_MS, TEST_TIMEOUT, REPO, EXE,
};
