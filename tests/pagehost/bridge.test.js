// The real page, served by the page host, in headless Chromium: the bridge's calls, rejections,
// events, dialogs, reloads and a second window; then attacks from curl and from a page that one
// of the program's own servers serves on another loopback port; then the ends of a window: a
// newer window, the program quitting, a token of an earlier run, the program gone without a
// word. The fixture program (TOLLAMO_PAGEHOST_FIXTURE) runs the program's command table in a
// scratch HOME.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const readline = require('node:readline');
const { launch, TEST_TIMEOUT } = require('../ui/helpers.js');

const WAIT_MS = 10000;
const FIXTURE = process.env.TOLLAMO_PAGEHOST_FIXTURE;

// The fixture program and the lines it prints, with a bounded wait for a line.
function startFixture(home) {
  const child = spawn(FIXTURE, [], {
    env: { ...process.env, HOME: home },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = [];
  const waiters = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    for (const w of [...waiters]) w();
  });
  const waitFor = (pred, what) => new Promise((resolve, reject) => {
    const check = () => {
      const found = lines.find(pred);
      if (found === undefined) return false;
      waiters.splice(waiters.indexOf(check), 1);
      clearTimeout(timer);
      resolve(found);
      return true;
    };
    const timer = setTimeout(() => {
      waiters.splice(waiters.indexOf(check), 1);
      reject(new Error('fixture never printed ' + what + '; it printed: ' + JSON.stringify(lines)));
    }, WAIT_MS);
    waiters.push(check);
    check();
  });
  const stop = () => new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) {
      resolve();
      return;
    }
    child.on('exit', resolve);
    child.stdin.end();
  });
  const tell = (line) => child.stdin.write(line + '\n');
  const kill = () => new Promise((resolve) => {
    child.on('exit', resolve);
    child.kill('SIGKILL');
  });
  return { lines, waitFor, stop, tell, kill };
}

const ENDED = 'Tollamo 已退出，可以关闭此窗口';
const REPLACED = '此页面已被新打开的窗口取代';
const REFUSED = '未获授权：请从程序的托盘菜单重新打开窗口';
const CUT_OFF = '与 Tollamo 的连接已中断，正在重新连接…';

// Counts the page's attempts to close its window instead of letting the test's page go.
async function recordCloses(page) {
  await page.evaluate(() => {
    window.__closes = 0;
    window.close = () => { window.__closes += 1; };
  });
}

// What the page shows of its bridge: the notice, whether its controls take clicks, and how
// often it tried to close itself.
function cutOff(page) {
  return page.evaluate(() => {
    const notice = document.getElementById('bridge-notice');
    return {
      notice: notice.classList.contains('hidden') ? null : notice.textContent,
      inert: ['.app-header', 'main', '.statusbar'].map((s) => document.querySelector(s).inert),
      closes: window.__closes,
    };
  });
}

function curl(args) {
  // -s: quiet; -o /dev/null -w: only the status; --max-time bounds the wait.
  return execFileSync('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code}', '--max-time', '10', ...args], {
    encoding: 'utf8',
  });
}

test('the page host serves the real page and carries its bridge', { timeout: TEST_TIMEOUT }, async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tollamo-pagehost-'));
  const site = path.join(home, '站点');
  fs.mkdirSync(site);
  fs.copyFileSync(path.join(__dirname, 'fixtures', 'attack.html'), path.join(site, 'attack.html'));
  const fixture = startFixture(home);
  const browser = await launch();
  try {
    const url = (await fixture.waitFor((l) => l.startsWith('url '), 'its address')).slice(4);
    const { origin, hash } = new URL(url);
    const port = new URL(url).port;
    assert.match(hash, /^#token=[0-9a-f]{32}$/);
    const calls = () => fixture.lines.filter((l) => l.startsWith('call '));
    const presence = () => fixture.lines.filter((l) => l.startsWith('presence '));

    const context = await browser.newContext({ viewport: { width: 1024, height: 640 } });
    context.setDefaultTimeout(WAIT_MS);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    await page.goto(url);
    // The bridge is there when the page's scripts run, the page lists the servers through it,
    // and the token has left the address.
    await page.waitForFunction(() => typeof hasBridge !== 'undefined' && hasBridge === true);
    await fixture.waitFor((l) => l === 'call list_servers', 'the page listing the servers');
    assert.strictEqual(await page.evaluate(() => location.href), origin + '/index.html');
    await fixture.waitFor((l) => l === 'presence true', 'presence');

    // A command round trip and the events of a server start, through the bridge the page uses.
    const cfg = {
      id: 'own', name: '自己的站点', root_dir: site, port: 0, index_file: '',
      auto_start: false, lan_access: false, spa_fallback: false, created_at: '2024-01-01T00:00:00Z',
    };
    const seen = await page.evaluate(async (cfg) => {
      const events = [];
      await window.__TOLLAMO__.event.listen('status-changed', (e) => events.push(e.payload.status));
      const added = await window.__TOLLAMO__.core.invoke('add_server', { cfg });
      const listed = await window.__TOLLAMO__.core.invoke('list_servers');
      await window.__TOLLAMO__.core.invoke('start_server', { id: cfg.id });
      const until = Date.now() + 10000;
      while (!events.includes('running') && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
      return { added, names: listed.map((s) => s.name), events };
    }, cfg);
    assert.deepStrictEqual(seen, { added: null, names: ['自己的站点'], events: ['starting', 'running'] });
    // The page's own listener got the same events: its row shows the server running.
    await page.waitForFunction(() => statuses.own && statuses.own.status === 'running');
    const serverPort = await page.evaluate(() => statuses.own.port);
    // A command's failure rejects with its text.
    const rejection = await page.evaluate(() => window.__TOLLAMO__.core.invoke('remove_server', {}).then(() => 'resolved', (e) => e));
    assert.match(rejection, /内部错误：缺少 server ID/);
    // alert and confirm go to the program's message boxes.
    await page.evaluate(() => alert('测试提示'));
    await fixture.waitFor((l) => l === 'dialog alert 测试提示', 'the alert');
    assert.strictEqual(await page.evaluate(() => confirm('确定删除吗？')), true);
    await fixture.waitFor((l) => l === 'dialog confirm 确定删除吗？', 'the confirmation');

    // A reload keeps the bridge (the token is held by the tab) and the window present.
    const before = calls().length;
    await page.reload();
    await page.waitForFunction(() => typeof hasBridge !== 'undefined' && hasBridge === true && servers.length === 1);
    assert.ok(calls().length > before);
    assert.deepStrictEqual(presence(), ['presence true']);

    // The editor asks the program what the folder looks like: an engine's export (a pack beside
    // its wasm) gets the isolation switch suggested.
    fs.writeFileSync(path.join(site, 'index.pck'), 'GDPC');
    fs.writeFileSync(path.join(site, 'index.wasm'), '\0asm');
    await page.evaluate(() => openModal(findServer('own')));  // a running server's row has no edit button
    await page.waitForFunction(() => document.getElementById('f-coi-hint').classList.contains('form-suggest'));
    assert.strictEqual(await page.textContent('#f-coi-hint'), '发现 index.pck、index.wasm：像是多线程 WebAssembly 导出，建议勾选。');
    await page.click('#btn-cancel');

    // Attacks. The state they must not change: the config file and the commands run.
    const configFile = path.join(home, '.httpserver-manager', 'config.json');
    const savedBefore = fs.readFileSync(configFile, 'utf8');
    const callsBefore = calls().length;

    const h = '127.0.0.1:' + port;
    const upgrade = ['-H', 'Connection: Upgrade', '-H', 'Upgrade: websocket', '-H', 'Sec-WebSocket-Version: 13',
      '-H', 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=='];
    const curlCases = [
      ['the socket with no origin', [...upgrade, `http://${h}/.tollamo/bridge`], '403'],
      ['the socket from a page on the server', [...upgrade, '-H', `Origin: http://127.0.0.1:${serverPort}`, `http://${h}/.tollamo/bridge`], '403'],
      ['the socket by a rebound name', [...upgrade, '-H', 'Host: attacker.example', '-H', 'Origin: http://attacker.example', `http://${h}/.tollamo/bridge`], '403'],
      ['a rebound name', ['-H', `Host: attacker.example:${port}`, `http://${h}/index.html`], '403'],
      ['a post from a page on the server', ['-X', 'POST', '-H', `Origin: http://127.0.0.1:${serverPort}`, '--data', '{}', `http://${h}/.tollamo/bridge`], '403'],
      ['a post with no origin', ['-X', 'POST', '--data', '{}', `http://${h}/.tollamo/bridge`], '405'],
      ['the page itself', [`http://${h}/index.html`], '200'],
    ];
    for (const [what, args, status] of curlCases) {
      assert.strictEqual(curl(args), status, what);
    }

    // A page of the user's own server, in the same browser, next to the control page.
    const attacker = await context.newPage();
    await attacker.goto(`http://127.0.0.1:${serverPort}/attack.html?port=${port}`);
    await attacker.waitForFunction(() => window.attackResults !== undefined, null, { timeout: 60000 });
    const results = await attacker.evaluate(() => window.attackResults);
    assert.match(results.socket, /^refused /, 'socket');
    assert.match(results.socketByName, /^refused /, 'socket by name');
    assert.strictEqual(results.read, 'failed', 'reading the page');
    assert.strictEqual(results.storage, 'null', 'the token in storage');
    assert.notStrictEqual(results.frame.slice(0, 8), 'readable', 'framing the page');
    await attacker.close();

    // A tab opened on the address without the token: no bridge, the page's preview.
    const stranger = await context.newPage();
    await stranger.goto(origin + '/index.html');
    await stranger.waitForFunction(() => typeof hasBridge !== 'undefined');
    assert.strictEqual(await stranger.evaluate(() => hasBridge || window.__TOLLAMO__ !== undefined), false);
    await stranger.close();

    assert.strictEqual(fs.readFileSync(configFile, 'utf8'), savedBefore);
    assert.deepStrictEqual(calls().slice(callsBefore), []);
    assert.strictEqual(await page.evaluate(() => window.__TOLLAMO__.core.invoke('list_servers').then((l) => l.length)), 1);

    // A second window with the token replaces the first; the first is told and does not return.
    // It says so, takes no more clicks, and closes itself.
    await recordCloses(page);
    const second = await context.newPage();
    await second.goto(url);
    await second.waitForFunction(() => typeof hasBridge !== 'undefined' && hasBridge === true && servers.length === 1);
    const firstAfter = await page.evaluate(() => window.__TOLLAMO__.core.invoke('list_servers').then(() => 'answered', (e) => e));
    assert.strictEqual(firstAfter, REPLACED);
    await page.waitForFunction(() => window.__closes > 0);
    assert.deepStrictEqual(await cutOff(page), { notice: REPLACED, inert: [true, true, true], closes: 1 });
    const beforeClick = calls().length;
    await page.click('#btn-stop-all', { force: true, timeout: 2000 }).catch(() => {});
    assert.strictEqual(calls().length, beforeClick, 'a replaced window sent a command');
    assert.deepStrictEqual(presence(), ['presence true']);

    // Closing the window: after the grace period the program counts it as gone.
    await second.close();
    await page.close();
    await fixture.waitFor((l) => l === 'presence false', 'the window gone');
    assert.deepStrictEqual(presence(), ['presence true', 'presence false']);
    assert.deepStrictEqual(errors, []);

    // The program quits with a window open: the window says so, for good, and closes itself.
    const last = await context.newPage();
    await last.goto(url);
    await last.waitForFunction(() => typeof hasBridge !== 'undefined' && hasBridge === true && servers.length === 1);
    await fixture.waitFor(() => presence().length === 3, 'the last window');
    await recordCloses(last);
    fixture.tell('farewell');
    await fixture.waitFor((l) => l === 'farewell done', 'the farewell');
    await last.waitForFunction(() => window.__closes > 0);
    assert.deepStrictEqual(await cutOff(last), { notice: ENDED, inert: [true, true, true], closes: 1 });
    assert.strictEqual(await last.evaluate(() => window.__TOLLAMO__.core.invoke('list_servers').then(() => 'answered', (e) => e)), ENDED);
    // A window that loads while the program ends hears the same at once.
    const late = await context.newPage();
    await late.addInitScript(() => { window.close = () => { window.__closes = (window.__closes || 0) + 1; }; });
    await late.goto(url);
    await late.waitForFunction(() => window.__closes > 0);
    assert.strictEqual((await cutOff(late)).notice, ENDED);
    assert.deepStrictEqual(errors, []);
    await context.close();
  } finally {
    await browser.close();
    await fixture.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
});

// The window's browser profile keeps the addresses of earlier runs, tokens included. Such a page,
// even on the port the new run happens to have, gets nothing: the token is new for every run.
// And a page whose program is gone without a word says so after a while, and keeps trying.
test('a token of an earlier run is refused, and a vanished program is told', { timeout: TEST_TIMEOUT }, async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tollamo-pagehost-'));
  const browser = await launch();
  const earlier = startFixture(home);
  let now = null;
  try {
    const oldUrl = (await earlier.waitFor((l) => l.startsWith('url '), 'its address')).slice(4);
    await earlier.stop();
    now = startFixture(home);
    const url = (await now.waitFor((l) => l.startsWith('url '), 'its address')).slice(4);
    const oldToken = new URL(oldUrl).hash;
    assert.notStrictEqual(new URL(url).hash, oldToken);
    const context = await browser.newContext();
    context.setDefaultTimeout(WAIT_MS);
    const restored = await context.newPage();
    await restored.addInitScript(() => { window.close = () => { window.__closes = (window.__closes || 0) + 1; }; });
    await restored.goto(new URL(url).origin + '/index.html' + oldToken);
    await restored.waitForFunction((t) => document.getElementById('bridge-notice').textContent === t, REFUSED);
    assert.deepStrictEqual(await cutOff(restored), { notice: REFUSED, inert: [true, true, true], closes: undefined });
    assert.deepStrictEqual(now.lines.filter((l) => l.startsWith('call ') || l.startsWith('presence ')), []);

    // The program's own window, then the program killed: no farewell came, so the page first
    // waits for a reconnect, then says the connection is cut, without closing itself.
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => typeof hasBridge !== 'undefined' && hasBridge === true && statusesKnown);
    await recordCloses(page);
    await now.kill();
    await page.waitForFunction((t) => document.getElementById('bridge-notice').textContent === t, CUT_OFF);
    assert.deepStrictEqual(await cutOff(page), { notice: CUT_OFF, inert: [true, true, true], closes: 0 });
    await context.close();
  } finally {
    await browser.close();
    await earlier.stop();
    if (now) await now.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
});

// The page host's window is a browser window that goes with its page. Its first close is told
// once, in the next window: Tollamo goes on in the tray, and how to quit. A reload is not a
// close, nor is the program's own end of the window when it quits.
test('the first close of a window is told once, in the next window', { timeout: TEST_TIMEOUT }, async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tollamo-pagehost-'));
  const fixture = startFixture(home);
  const browser = await launch();
  try {
    const url = (await fixture.waitFor((l) => l.startsWith('url '), 'its address')).slice(4);
    const context = await browser.newContext({ viewport: { width: 1024, height: 640 } });
    context.setDefaultTimeout(WAIT_MS);
    const ready = (page) => page.waitForFunction(() => typeof hasBridge !== 'undefined' && hasBridge
      && /已连接后端/.test(document.getElementById('log').textContent));
    const open = async (ctx = context) => {
      const page = await ctx.newPage();
      await page.goto(url);
      await ready(page);
      return page;
    };
    const hint = (page) => page.evaluate(() => ({
      shown: !document.getElementById('close-hint').classList.contains('hidden'),
      owed: localStorage.getItem('tollamo-close-hint') === 'owed',
      told: localStorage.getItem('tollamo-close-hint') === 'told',
    }));
    const NONE = { shown: false, owed: false, told: false };

    let page = await open();
    assert.deepStrictEqual(await hint(page), NONE);
    await page.reload();
    await ready(page);
    assert.deepStrictEqual(await hint(page), NONE, 'a reload is not a close');
    await page.close();
    page = await open();
    assert.deepStrictEqual(await hint(page), { shown: true, owed: false, told: true });
    assert.match(await page.textContent('#close-hint'), /仍在系统托盘里运行.*托盘菜单中选择「退出 Tollamo」/);
    await page.click('#close-hint-ok');
    assert.deepStrictEqual(await hint(page), { shown: false, owed: false, told: true });
    await page.close();
    page = await open();
    assert.deepStrictEqual(await hint(page), { shown: false, owed: false, told: true }, 'said once');
    await page.close();

    // Another profile: the program quits with the window open, which then goes. Nothing is owed.
    const other = await browser.newContext({ viewport: { width: 1024, height: 640 } });
    other.setDefaultTimeout(WAIT_MS);
    const last = await open(other);
    await recordCloses(last);
    fixture.tell('farewell');
    await fixture.waitFor((l) => l === 'farewell done', 'the farewell');
    await last.waitForFunction(() => window.__closes > 0);
    await last.close();
    const after = await other.newPage();
    await after.goto(url);
    await after.waitForFunction(() => document.getElementById('bridge-notice').textContent !== '');
    assert.deepStrictEqual(await hint(after), NONE);
    await other.close();
    await context.close();
  } finally {
    await browser.close();
    await fixture.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
});
