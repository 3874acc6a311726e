// The page with a fake host bridge injected before its scripts: which commands it sends with
// which arguments, what it does with their results, and that rejections reach alert.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPage, rowIds, isHidden, until, TEST_TIMEOUT } = require('./helpers');

describe('bridge', () => {
  let browser;
  before(async () => {
    browser = await launch();
  }, { timeout: TEST_TIMEOUT });
  after(async () => {
    await browser?.close();
  });

  // Runs in the page before its scripts. Replies are looked up per command at call time, so a
  // test can change them; a reply { defer: true } waits until the test calls
  // window.__answer(name, reply). Subscriptions are recorded among the calls. alert is replaced
  // by a recorder, as the app's shell replaces it by a message box.
  function fakeBridge({ list, listError, replies }) {
    window.__calls = [];
    window.__alerts = [];
    window.__handlers = {};
    window.__waiting = {};
    window.__replies = Object.assign({ list_servers: listError ? { error: listError } : { value: list } },
      replies || {});
    window.alert = (m) => { window.__alerts.push(String(m)); };
    const settle = (r) => (r && 'error' in r ? Promise.reject(r.error) : Promise.resolve(r ? r.value : null));
    window.__answer = (name, r) => window.__waiting[name](settle(r));
    window.__TOLLAMO__ = {
      core: {
        invoke(name, args) {
          window.__calls.push([name, JSON.parse(JSON.stringify(args === undefined ? null : args))]);
          const r = window.__replies[name];
          if (r && r.defer) return new Promise((resolve) => { window.__waiting[name] = resolve; });
          return settle(r);
        },
      },
      event: {
        listen(name, handler) {
          window.__calls.push(['listen', name]);
          window.__handlers[name] = handler;
          return Promise.resolve(() => {});
        },
      },
    };
    window.__emit = (payload) => window.__handlers['status-changed']({ event: 'status-changed', id: 1, payload });
  }

  const LIST = [
    { id: 'aa0001', name: '站点 A', root_dir: '/srv/a', port: 8100, index_file: '', auto_start: true,
      lan_access: false, spa_fallback: false, created_at: '2024-01-01T00:00:00.000Z' },
    { id: 'bb0002', name: '站点 B', root_dir: '/srv/b', port: 0, index_file: '', auto_start: false,
      lan_access: false, spa_fallback: true, created_at: '2024-01-02T00:00:00.000Z' },
  ];
  const LIST3 = LIST.concat([
    { id: 'cc0003', name: '站点 C', root_dir: '/srv/c', port: 8300, index_file: '', auto_start: true,
      lan_access: false, spa_fallback: false, created_at: '2024-01-03T00:00:00.000Z' },
  ]);

  async function bridged(opts = {}) {
    const env = await openPage(browser, {
      init: fakeBridge,
      initArg: { list: opts.list || LIST, listError: opts.listError || null, replies: opts.replies || null },
    });
    env.calls = async () => {
      const c = await env.page.evaluate(() => window.__calls.splice(0));
      return c;
    };
    env.alerts = () => env.page.evaluate(() => window.__alerts.splice(0));
    env.reply = (name, r) => env.page.evaluate(([n, v]) => { window.__replies[n] = v; }, [name, r]);
    env.emit = (p) => env.page.evaluate((p) => window.__emit(p), p);
    if (!opts.listError) await until(env.page, () => window.__handlers['status-changed']);
    return env;
  }

  // The log's messages without their times, oldest first.
  const logLines = (page) => page.$$eval('#log .log-line', (ls) => ls.map((l) => l.lastElementChild.textContent));

  const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 30)));

  test('start-up lists, subscribes and logs; row actions send their commands', { timeout: TEST_TIMEOUT }, async () => {
    const env = await bridged();
    const { page } = env;
    assert.deepEqual(await env.calls(),
      [['listen', 'bridge-state'], ['listen', 'window-closed'], ['list_servers', {}], ['listen', 'status-changed'], ['listen', 'client-arrived'], ['list_statuses', {}]],
      'the statuses are asked for right after subscribing');
    assert.match(await page.textContent('#log'), /已连接后端，加载 2 个 server/);
    assert.equal(await isHidden(page, '#mode-badge'), true);
    assert.deepEqual(await rowIds(page), ['aa0001', 'bb0002']);
    assert.deepEqual(await page.$$eval('#server-tbody .chip', (c) => c.map((x) => x.className)),
      ['chip bare stopped', 'chip bare disabled'], 'an empty answer leaves the defaults');

    await env.emit({ id: 'aa0001', status: 'running', detail: 'http://127.0.0.1:8100/', port: 8100 });
    await page.click('tr[data-id="aa0001"] [data-act="open"]');
    await page.click('tr[data-id="aa0001"] .url-cell a');
    await page.click('tr[data-id="aa0001"] [data-act="stop"]');
    await page.click('#btn-stop-all');
    await page.click('tr[data-id="bb0002"] [data-act="start"]');
    await settle(page);
    assert.deepEqual(await env.calls(), [
      ['open_url', { url: 'http://127.0.0.1:8100/' }],
      ['open_url', { url: 'http://127.0.0.1:8100/' }],
      ['stop_server', { id: 'aa0001' }],
      ['stop_all', {}],
      ['start_server', { id: 'bb0002' }],
    ]);
    assert.equal(await page.$eval('tr[data-id="aa0001"] .chip', (c) => c.className), 'chip bare running',
      'commands change nothing by themselves: only events do');

    await env.reply('start_server', { error: '目录不存在或已被移动：/srv/b' });
    await env.reply('stop_server', { error: 'ignored' });
    await page.click('tr[data-id="bb0002"] [data-act="start"]');
    await page.click('tr[data-id="aa0001"] [data-act="stop"]');
    await settle(page);
    assert.deepEqual(await env.alerts(), ['目录不存在或已被移动：/srv/b']);
    await env.context.close();
  });

  // The bridge's own state: a cut connection takes the page's clicks away until it is back; an
  // end is for good, and the window then tries to close itself.
  test('a cut or ended bridge is said in one line and the page takes no clicks', { timeout: TEST_TIMEOUT }, async () => {
    const env = await bridged();
    const { page } = env;
    await until(page, () => window.__handlers['bridge-state']);
    await page.evaluate(() => { window.__closes = 0; window.close = () => { window.__closes += 1; }; });
    await env.calls();
    const state = (s) => page.evaluate((s) => window.__handlers['bridge-state']({ event: 'bridge-state', id: 0, payload: s }), s);
    const shown = () => page.evaluate(() => ({
      notice: document.getElementById('bridge-notice').classList.contains('hidden') ? null
        : document.getElementById('bridge-notice').textContent,
      inert: [...document.body.children].filter((e) => e.id !== 'bridge-notice' && e.tagName !== 'SCRIPT')
        .map((e) => e.inert),
      closes: window.__closes,
    }));

    await state({ state: 'lost', text: '与 Tollamo 的连接已中断，正在重新连接…' });
    let now = await shown();
    assert.equal(now.notice, '与 Tollamo 的连接已中断，正在重新连接…');
    assert.ok(now.inert.length > 3 && now.inert.every((x) => x === true), JSON.stringify(now.inert));
    await page.click('#btn-stop-all', { force: true, timeout: 2000 }).catch(() => {});
    assert.deepEqual(await env.calls(), [], 'a click went through while cut off');

    await state({ state: 'connected' });
    now = await shown();
    assert.deepEqual([now.notice, now.inert.some((x) => x), now.closes], [null, false, 0]);
    await page.click('#btn-stop-all');
    assert.deepEqual(await env.calls(), [['stop_all', {}]]);

    await state({ state: 'ended', text: 'Tollamo 已退出，可以关闭此窗口', close: true });
    now = await shown();
    assert.deepEqual([now.notice, now.inert.every((x) => x), now.closes], ['Tollamo 已退出，可以关闭此窗口', true, 1]);
    assert.match(await page.textContent('#log'), /Tollamo 已退出，可以关闭此窗口/);
    await state({ state: 'ended', text: '未获授权：请从程序的托盘菜单重新打开窗口', close: false });
    assert.deepEqual((await shown()).closes, 1);
    await env.context.close();
  });

  // What a row shows: chip, red note, address and buttons.
  const rowsNow = (page) => page.$$eval('#server-tbody tr', (rows) => rows.map((tr) => [
    tr.dataset.id,
    tr.querySelector('.chip').className.replace('chip bare ', ''),
    tr.querySelector('.err-note')?.textContent ?? '',
    tr.querySelector('.url-cell').textContent,
    [...tr.querySelectorAll('[data-act]')].map((b) => b.dataset.act).join(','),
  ]));

  test('statuses reached before the page listened are shown; an event after subscribing wins', { timeout: TEST_TIMEOUT }, async () => {
    const env = await bridged({ list: LIST3, replies: { list_statuses: { defer: true } } });
    const { page } = env;
    await until(page, () => window.__waiting.list_statuses);
    // While the answer is on its way nothing is drawn as stopped: no rows, a neutral summary.
    assert.deepEqual(await rowsNow(page), []);
    assert.equal(await page.textContent('#status-summary'), '正在读取状态…');
    // News for bb0002 after subscribing, before the (older) snapshot arrives: its row shows it,
    // the others stay neutral and offer nothing to click.
    await env.emit({ id: 'bb0002', status: 'running', detail: 'http://127.0.0.1:40001/', port: 40001 });
    const neutral = [
      ['aa0001', 'unknown', '', '—', ''],
      ['bb0002', 'running', '', 'http://127.0.0.1:40001/', 'open,qr,stop'],
      ['cc0003', 'unknown', '', '—', ''],
    ];
    assert.deepEqual(await rowsNow(page), neutral);
    assert.equal(await page.textContent('#status-summary'), '共 3 个 server，正在读取状态…');
    // The page does not wait for ever: its ready line comes after a few seconds without answer,
    // and the rows it does not know about stay neutral.
    await page.waitForFunction(() => /已连接后端/.test(document.getElementById('log').textContent),
      null, { timeout: 40000 });
    assert.deepEqual(await rowsNow(page), neutral);
    await page.evaluate(() => window.__answer('list_statuses', { value: [
      { id: 'aa0001', status: 'running', detail: 'http://127.0.0.1:8100/', port: 8100 },
      { id: 'bb0002', status: 'stopped', detail: '已停止', port: 0 },
      { id: 'cc0003', status: 'error', detail: '端口 8300 已被其他进程占用', port: 8300 },
    ] }));
    await until(page, () => document.querySelector('tr[data-id="cc0003"] .chip.error'));
    assert.deepEqual(await rowsNow(page), [
      ['aa0001', 'running', '', 'http://127.0.0.1:8100/', 'open,qr,stop'],
      ['bb0002', 'running', '', 'http://127.0.0.1:40001/', 'open,qr,stop'],
      ['cc0003', 'error', '端口 8300 已被其他进程占用', '—', 'start,edit'],
    ]);
    assert.equal(await page.$eval('tr[data-id="cc0003"] .dot', (d) => d.title), '错误：端口 8300 已被其他进程占用');
    assert.equal(await page.textContent('#status-summary'), '共 3 个 server，2 个运行中，1 个错误');
    // The start that failed before the page listened is logged once, after the ready line, as
    // the live event was when it came.
    await until(page, () => /✖ 站点 C/.test(document.getElementById('log').textContent));
    assert.deepEqual(await logLines(page), [
      '✔ 站点 B 启动于 http://127.0.0.1:40001/',
      '已连接后端，加载 3 个 server',
      '✖ 站点 C 错误：端口 8300 已被其他进程占用',
    ]);
    // Later events still win over the snapshot.
    await env.emit({ id: 'aa0001', status: 'stopped', detail: '已停止', port: 0 });
    assert.equal((await rowsNow(page))[0][1], 'stopped');
    await env.context.close();
  });

  // Every state of the table and the summary the page passes through, from before its scripts
  // run: each one could be painted.
  function recordStates() {
    window.__states = [];
    let last = '';
    const take = () => {
      const summary = document.getElementById('status-summary');
      const rows = [...document.querySelectorAll('#server-tbody tr')].map((tr) => [
        tr.dataset.id,
        tr.querySelector('.chip').className.replace('chip bare ', ''),
        [...tr.querySelectorAll('.row-actions button')].map((b) => b.textContent).join(','),
      ]);
      const state = JSON.stringify({ summary: summary ? summary.textContent : null, rows });
      if (state !== last) window.__states.push(JSON.parse((last = state)));
    };
    new MutationObserver(take).observe(document, { childList: true, subtree: true, characterData: true });
  }

  test('the rows are first drawn with their statuses; failures from before are logged', { timeout: TEST_TIMEOUT }, async () => {
    const snapshot = [
      { id: 'aa0001', status: 'running', detail: 'http://127.0.0.1:8100/', port: 8100 },
      { id: 'cc0003', status: 'error', detail: '端口 8300 已被其他进程占用', port: 8300 },
    ];
    // Answers at once; the states are recorded from before the page's scripts run.
    const answering = ([list, statuses]) => {
      window.__TOLLAMO__ = {
        core: {
          invoke: (name) => Promise.resolve(
            name === 'list_servers' ? list : name === 'list_statuses' ? statuses : null),
        },
        event: { listen: () => Promise.resolve(() => {}) },
      };
    };
    const env = await openPage(browser, {
      init: `(${recordStates})(); (${answering})(${JSON.stringify([LIST3, snapshot])});`,
    });
    const { page } = env;
    await until(page, () => document.getElementById('status-summary').textContent === '共 3 个 server，1 个运行中，1 个错误');
    const final = {
      summary: '共 3 个 server，1 个运行中，1 个错误',
      rows: [
        ['aa0001', 'running', '打开,QR,停止'],
        ['bb0002', 'disabled', '▶ 启动,编辑,删除'],
        ['cc0003', 'error', '重试,编辑'],
      ],
    };
    const states = await page.evaluate(() => window.__states);
    assert.deepEqual(states[states.length - 1], final);
    for (const st of states.slice(0, -1)) {
      assert.ok(st.rows.length === 0 && [null, '正在读取状态…'].includes(st.summary),
        `before the statuses are drawn nothing false shows: ${JSON.stringify(st)}`);
    }
    await until(page, () => /✖ 站点 C/.test(document.getElementById('log').textContent));
    assert.deepEqual(await logLines(page), [
      '已连接后端，加载 3 个 server',
      '✖ 站点 C 错误：端口 8300 已被其他进程占用',
    ]);
    assert.deepEqual(env.errors, []);
    await env.context.close();
  });

  test('without the statuses command (an older app) the page goes on with events alone', { timeout: TEST_TIMEOUT }, async () => {
    for (const reply of [{ error: '未知命令：list_statuses' }, { value: { not: 'a list' } }]) {
      const env = await bridged({ list: LIST3, replies: { list_statuses: reply } });
      const { page } = env;
      await until(page, () => /已连接后端，加载 3 个 server/.test(document.getElementById('log').textContent));
      assert.deepEqual((await rowsNow(page)).map((r) => r[1]), ['stopped', 'disabled', 'stopped'], JSON.stringify(reply));
      await env.emit({ id: 'cc0003', status: 'error', detail: '目录不存在或已被移动', port: 8300 });
      assert.deepEqual((await rowsNow(page))[2], ['cc0003', 'error', '目录不存在或已被移动', '—', 'start,edit']);
      assert.equal(await isHidden(page, '#mode-badge'), true);
      assert.deepEqual(env.errors, []);
      assert.deepEqual(await env.alerts(), []);
      await env.context.close();
    }
  });

  test('a failed start-up shows the badge and the demo data but keeps using the bridge', { timeout: TEST_TIMEOUT }, async () => {
    const env = await bridged({ listError: '桥接不可用' });
    await until(env.page, () => document.querySelectorAll('#server-tbody tr').length === 4);
    const { page } = env;
    assert.equal(await page.textContent('#mode-badge'), '后端连接失败');
    assert.equal(await isHidden(page, '#mode-badge'), false);
    assert.match(await page.textContent('#log'), /✖ 后端连接失败：桥接不可用/);
    assert.equal(await page.$eval('#log .log-err', (e) => e.textContent), '✖ 后端连接失败：桥接不可用');
    assert.equal(await page.textContent('#status-summary'), '共 4 个 server，2 个运行中，1 个错误');
    await env.calls();
    await page.click('tr[data-id="demo03"] [data-act="start"]');
    await settle(page);
    assert.deepEqual(await env.calls(), [['start_server', { id: 'demo03' }]]);
    await env.context.close();
  });

  test('the editor sends add_server / update_server, shows refusals and starts after saving', { timeout: TEST_TIMEOUT }, async () => {
    const env = await bridged();
    const { page } = env;
    await env.calls();

    // Pickers: a folder, then a file inside it becomes a relative home page.
    await env.reply('pick_dir', { value: '/home/u/site' });
    await env.reply('pick_file', { value: '/home/u/site/docs/index.html' });
    await page.click('#btn-add');
    await page.click('#f-index-browse');
    await settle(page);
    // With no root yet, the file's folder becomes the root.
    assert.deepEqual([await page.inputValue('#f-dir'), await page.inputValue('#f-index')],
      ['/home/u/site/docs', 'index.html']);
    await page.fill('#f-dir', '');
    await page.click('#f-dir-browse');
    await settle(page);
    assert.equal(await page.inputValue('#f-dir'), '/home/u/site');
    await page.click('#f-index-browse');
    await settle(page);
    assert.equal(await page.inputValue('#f-index'), 'docs/index.html');
    await env.reply('pick_file', { value: null });
    await page.click('#f-index-browse');
    await settle(page);
    assert.equal(await page.inputValue('#f-index'), 'docs/index.html', 'a cancelled picker changes nothing');
    // Each folder the field comes to hold is asked about.
    assert.deepEqual(await env.calls(), [
      ['pick_file', { startDir: null }],
      ['folder_hints', { path: '/home/u/site/docs' }],
      ['pick_dir', {}],
      ['folder_hints', { path: '/home/u/site' }],
      ['pick_file', { startDir: '/home/u/site' }],
      ['pick_file', { startDir: '/home/u/site' }],
    ]);

    await page.fill('#f-name', '新站点');
    await page.uncheck('#f-auto-port');
    await page.fill('#f-port', '');
    await env.reply('add_server', { error: '端口必须是 1 到 65535 之间的整数' });
    await page.click('#server-form [type="submit"]');
    await until(page, () => !document.getElementById('form-error').classList.contains('hidden'));
    assert.equal(await page.textContent('#form-error'), '端口必须是 1 到 65535 之间的整数');
    assert.equal(await isHidden(page, '#modal-backdrop'), false);
    let calls = await env.calls();
    assert.equal(calls.length, 1);
    assert.equal(calls[0][0], 'add_server');
    assert.equal(calls[0][1].cfg.port, null, 'an empty port is sent as null');

    await env.reply('add_server', { value: null });
    await page.fill('#f-port', '8123');
    await page.click('#server-form [type="submit"]');
    await until(page, () => document.getElementById('modal-backdrop').classList.contains('hidden'));
    calls = await env.calls();
    const cfg = calls[0][1].cfg;
    assert.deepEqual(calls.map((c) => c[0]), ['add_server', 'start_server']);
    assert.deepEqual(calls[1][1], { id: cfg.id });
    assert.deepEqual(Object.keys(cfg).sort(), ['auto_start', 'created_at', 'cross_origin_isolation', 'id',
      'index_file', 'lan_access', 'name', 'port', 'root_dir', 'spa_fallback']);
    assert.equal(cfg.cross_origin_isolation, false);
    assert.deepEqual([cfg.name, cfg.root_dir, cfg.port, cfg.index_file], ['新站点', '/home/u/site', 8123, 'docs/index.html']);
    assert.equal((await rowIds(page)).pop(), cfg.id);

    // Editing sends update_server with the same id; a failed start is alerted.
    // The folder of the record looks like a threaded export: the switch's hint says so while
    // the switch is off.
    await env.reply('start_server', { error: '端口 8100 已被其他进程占用' });
    await env.reply('folder_hints', { value: { isolation: ['game.pck', 'game.wasm'] } });
    const hint = () => page.$eval('#f-coi-hint', (p) => [p.textContent, p.classList.contains('form-suggest')]);
    const plainHint = await hint();
    await page.click('tr[data-id="aa0001"] [data-act="edit"]');
    await until(page, () => document.getElementById('f-coi-hint').classList.contains('form-suggest'));
    assert.deepEqual(await hint(), ['发现 game.pck、game.wasm：像是多线程 WebAssembly 导出，建议勾选。', true]);
    await page.check('#f-lan');
    await page.check('#f-coi');
    assert.deepEqual(await hint(), plainHint);
    await page.click('#server-form [type="submit"]');
    await until(page, () => window.__alerts.length > 0);
    calls = await env.calls();
    assert.deepEqual(calls.map((c) => c[0]), ['folder_hints', 'update_server', 'start_server']);
    assert.deepEqual(calls[0][1], { path: '/srv/a' });
    assert.equal(calls[1][1].cfg.id, 'aa0001');
    assert.equal(calls[1][1].cfg.lan_access, true);
    assert.equal(calls[1][1].cfg.cross_origin_isolation, true);
    assert.equal(calls[1][1].cfg.port, 8100);
    assert.deepEqual(await env.alerts(), ['端口 8100 已被其他进程占用']);
    await env.context.close();
  });

  test('live reload: the editor sends the switch only when on, and a running row says how it watches', { timeout: TEST_TIMEOUT }, async () => {
    const live = LIST.map((s, i) => (i === 0 ? Object.assign({}, s, { live_reload: true }) : s));
    const env = await bridged({ list: live });
    const { page } = env;
    await env.calls();
    const mark = (id) => page.$eval(`tr[data-id="${id}"]`, (r) => {
      const m = r.querySelector('.live-mark');
      return m ? m.textContent : null;
    });

    // Marked only while running, then with the way its folder is watched.
    assert.equal(await mark('aa0001'), null);
    await env.emit({ id: 'aa0001', status: 'running', detail: 'http://127.0.0.1:8100/', port: 8100 });
    await until(page, () => document.querySelector('tr[data-id="aa0001"] .live-mark'));
    assert.equal(await mark('aa0001'), '⟳');
    await env.emit({ id: 'aa0001', status: 'running', detail: 'http://127.0.0.1:8100/', port: 8100, watch: 'polling' });
    await until(page, () => /轮询/.test(document.querySelector('tr[data-id="aa0001"] .live-mark').textContent));
    await env.emit({ id: 'aa0001', status: 'running', detail: 'http://127.0.0.1:8100/', port: 8100, watch: 'live' });
    await until(page, () => /实时/.test(document.querySelector('tr[data-id="aa0001"] .live-mark').textContent));
    assert.equal((await logLines(page)).filter((l) => /站点 A 启动于/.test(l)).length, 1,
      'telling how it watches is no second start');
    await env.emit({ id: 'bb0002', status: 'running', detail: 'http://127.0.0.1:8200/', port: 8200, watch: 'live' });
    await until(page, () => document.querySelector('tr[data-id="bb0002"] [data-act="stop"]'));
    assert.equal(await mark('bb0002'), null, 'no mark without the switch');
    await env.emit({ id: 'aa0001', status: 'stopped', detail: '已停止', port: 0 });
    await until(page, () => !document.querySelector('tr[data-id="aa0001"] .live-mark'));

    // The record's switch shows in the editor, goes as true when on and not at all when off.
    await env.reply('update_server', { value: null });
    await page.click('tr[data-id="aa0001"] [data-act="edit"]');
    assert.equal(await page.isChecked('#f-live'), true);
    await page.click('#server-form [type="submit"]');
    await until(page, () => document.getElementById('modal-backdrop').classList.contains('hidden'));
    let calls = (await env.calls()).filter((c) => c[0] === 'update_server');
    assert.equal(calls[0][1].cfg.live_reload, true);
    await page.click('tr[data-id="aa0001"] [data-act="edit"]');
    await page.uncheck('#f-live');
    await page.click('#server-form [type="submit"]');
    await until(page, () => document.getElementById('modal-backdrop').classList.contains('hidden'));
    calls = (await env.calls()).filter((c) => c[0] === 'update_server');
    assert.equal('live_reload' in calls[0][1].cfg, false);
    await env.context.close();
  });

  test('drag saves with reorder_servers, delete sends remove_server; rejections are alerted', { timeout: TEST_TIMEOUT }, async () => {
    const env = await bridged();
    const { page } = env;
    await env.calls();
    await env.reply('reorder_servers', { error: '保存配置失败' });
    const grip = await page.locator('tr[data-id="aa0001"] [data-grip]').boundingBox();
    const last = await page.locator('tr[data-id="bb0002"]').boundingBox();
    await page.mouse.move(grip.x + 3, grip.y + 3);
    await page.mouse.down();
    await page.mouse.move(grip.x + 3, last.y + last.height + 20);
    await page.mouse.up();
    await settle(page);
    assert.deepEqual(await env.calls(), [['reorder_servers', { ids: ['bb0002', 'aa0001'] }]]);
    assert.deepEqual(await env.alerts(), ['保存配置失败']);
    assert.deepEqual(await rowIds(page), ['bb0002', 'aa0001'], 'the page keeps the new order');
    assert.equal(await page.evaluate(() => localStorage.getItem('tollamo-order')), null);

    await env.reply('remove_server', { error: '保存配置失败：磁盘已满' });
    await env.emit({ id: 'bb0002', status: 'stopped', detail: '已停止', port: 0 });
    await page.click('tr[data-id="bb0002"] [data-act="del"]');
    await page.click('#confirm-ok');
    await until(page, () => document.querySelectorAll('#server-tbody tr').length === 1);
    assert.deepEqual(await env.calls(), [['remove_server', { id: 'bb0002' }]]);
    assert.deepEqual(await env.alerts(), ['保存配置失败：磁盘已满']);
    assert.match(await page.textContent('#log'), /🗑 已删除 站点 B/);
    assert.equal(await page.evaluate(() => 'bb0002' in statuses), false);
    await env.context.close();
  });

  test('QR: qr_svg markup, its failure line, and enabling LAN access through update_server', { timeout: TEST_TIMEOUT }, async () => {
    const env = await bridged();
    const { page } = env;
    await env.emit({ id: 'aa0001', status: 'running', detail: 'http://127.0.0.1:8100/', port: 8100 });
    await env.calls();
    await env.reply('qr_svg', { value: '<svg xmlns="http://www.w3.org/2000/svg" id="got-svg" width="231" height="231"></svg>' });
    await page.click('tr[data-id="aa0001"] [data-act="qr"]');
    await until(page, () => !document.getElementById('qr-backdrop').classList.contains('hidden'));
    assert.equal(await page.$$eval('#qr-body #got-svg', (s) => s.length), 1);
    assert.deepEqual(await env.calls(), [['qr_svg', { url: 'http://127.0.0.1:8100/' }]]);

    await page.click('#qr-enable-lan');
    await until(page, () => document.getElementById('qr-enable-lan').disabled);
    assert.equal(await page.textContent('#qr-enable-lan'), '正在开启并重启…');
    await env.emit({ id: 'aa0001', status: 'stopped', detail: '已停止', port: 0 });
    await env.emit({ id: 'aa0001', status: 'running', detail: 'http://192.168.1.7:8100/', port: 8100 });
    await until(page, () => document.getElementById('qr-url').textContent === 'http://192.168.1.7:8100/');
    await until(page, () => !document.getElementById('qr-enable-lan').disabled);
    const calls = await env.calls();
    assert.equal(calls[0][0], 'update_server');
    assert.equal(calls[0][1].cfg.lan_access, true);
    assert.equal(calls[0][1].cfg.id, 'aa0001');
    // A LAN address: the program's list of addresses is asked for first (none here).
    assert.deepEqual(calls.slice(1), [['lan_addresses', {}], ['qr_svg', { url: 'http://192.168.1.7:8100/' }]]);
    assert.equal(await isHidden(page, '#qr-enable-lan'), true);
    assert.match(await page.textContent('#qr-hint'), /已开启局域网访问/);
    assert.match(await page.textContent('#log'), /🌐 已开启局域网访问并重启：站点 A/);
    assert.equal(await page.evaluate(() => servers[0].lan_access), true);
    await page.click('#qr-close');

    // A restart that ends in an error is alerted as an Error; nothing is logged. (LAN access
    // turned off again meanwhile, so the loopback address offers the button once more.)
    await page.evaluate(() => { servers[0].lan_access = false; });
    await env.emit({ id: 'aa0001', status: 'running', detail: 'http://127.0.0.1:8100/', port: 8100 });
    await env.reply('qr_svg', { error: '地址过长' });
    await page.click('tr[data-id="aa0001"] [data-act="qr"]');
    await until(page, () => !document.getElementById('qr-backdrop').classList.contains('hidden'));
    assert.equal(await page.textContent('#qr-body'), 'QR 生成失败：地址过长');
    await page.click('#qr-enable-lan');
    await env.emit({ id: 'aa0001', status: 'error', detail: '端口 8100 已被其他进程占用', port: 8100 });
    await until(page, () => window.__alerts.length > 0);
    assert.deepEqual(await env.alerts(), ['Error: 端口 8100 已被其他进程占用']);
    await until(page, () => !document.getElementById('qr-enable-lan').disabled);
    assert.equal(await page.textContent('#qr-enable-lan'), '开启局域网访问并重启');
    assert.equal((await page.textContent('#log')).match(/🌐/g).length, 1);
    await env.context.close();
  });

  test('LAN access on a machine without a local network address says so', { timeout: TEST_TIMEOUT }, async () => {
    const env = await bridged();
    const { page } = env;
    await env.emit({ id: 'aa0001', status: 'running', detail: 'http://127.0.0.1:8100/', port: 8100 });
    await page.click('tr[data-id="aa0001"] [data-act="qr"]');
    await until(page, () => !document.getElementById('qr-backdrop').classList.contains('hidden'));
    await page.click('#qr-enable-lan');
    // The restart comes back on the loopback address: no private address was found.
    await env.emit({ id: 'aa0001', status: 'stopped', detail: '已停止', port: 0 });
    await env.emit({ id: 'aa0001', status: 'starting', detail: '', port: 8100 });
    await env.emit({ id: 'aa0001', status: 'running', detail: 'http://127.0.0.1:8100/', port: 8100 });
    await until(page, () => !document.getElementById('qr-enable-lan').disabled);
    const hint = (await page.textContent('#qr-hint')).replace(/\s+/g, ' ');
    assert.equal(hint, '● 未找到局域网地址：请先连接 Wi-Fi 或有线网络。 局域网访问已开启，连上网络后重启该 server 即可。');
    assert.equal(await isHidden(page, '#qr-enable-lan'), true, 'LAN access is on already');
    assert.equal(await page.evaluate(() => servers[0].lan_access), true);
    const log = await page.textContent('#log');
    assert.match(log, /⚠ 站点 A 未找到局域网地址：请先连接 Wi-Fi 或有线网络/);
    assert.doesNotMatch(log, /🌐/);
    assert.deepEqual(await env.alerts(), []);

    // Opened again later, the dialog says the same.
    await page.click('#qr-close');
    await page.click('tr[data-id="aa0001"] [data-act="qr"]');
    await until(page, () => !document.getElementById('qr-backdrop').classList.contains('hidden'));
    assert.match(await page.textContent('#qr-hint'), /未找到局域网地址/);
    assert.doesNotMatch(await page.textContent('#qr-hint'), /勾选/);
    assert.equal(await isHidden(page, '#qr-enable-lan'), true);
    await env.context.close();
  });

  // The webview's window: a close hides it and the shell tells the page; the next time the window
  // is seen the page says once that Tollamo goes on in the tray and how to quit. Visibility is
  // the page's own (document.visibilityState), played here as the window hides and shows.
  test('the first close of the window is told once, when the window is next seen', { timeout: TEST_TIMEOUT }, async () => {
    const env = await bridged();
    const { page } = env;
    await page.evaluate(() => {
      window.__visible = 'visible';
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => window.__visible });
      window.__show = (v) => { window.__visible = v; document.dispatchEvent(new Event('visibilitychange')); };
    });
    const hint = () => page.evaluate(() => {
      const h = document.getElementById('close-hint');
      return { shown: !h.classList.contains('hidden'), stored: localStorage.getItem('tollamo-close-hint') };
    });
    assert.deepEqual(await hint(), { shown: false, stored: null });
    // A window minimised and restored is not a close.
    await page.evaluate(() => window.__show('hidden'));
    await page.evaluate(() => window.__show('visible'));
    assert.deepEqual(await hint(), { shown: false, stored: null });

    await page.evaluate(() => window.__show('hidden'));
    await page.evaluate(() => window.__handlers['window-closed']({ event: 'window-closed', payload: {} }));
    assert.deepEqual(await hint(), { shown: false, stored: 'owed' }, 'nothing is shown while hidden');
    await page.evaluate(() => window.__show('visible'));
    assert.deepEqual(await hint(), { shown: true, stored: 'told' });
    assert.equal(await page.textContent('#close-hint span'),
      '关闭窗口不会退出 Tollamo：它仍在系统托盘里运行，server 照常工作。要退出，请在托盘菜单中选择「退出 Tollamo」。');
    await page.click('#close-hint-ok');
    assert.deepEqual(await hint(), { shown: false, stored: 'told' });

    // Later closes say nothing, in this page or in the next one.
    await page.evaluate(() => window.__show('hidden'));
    await page.evaluate(() => window.__handlers['window-closed']({ event: 'window-closed', payload: {} }));
    await page.evaluate(() => window.__show('visible'));
    assert.deepEqual(await hint(), { shown: false, stored: 'told' });
    await page.reload();
    await until(page, () => /已连接后端/.test(document.getElementById('log').textContent));
    assert.deepEqual(await hint(), { shown: false, stored: 'told' });

    // Not dismissed, it goes with the window's next hiding and does not come back.
    await page.evaluate(() => localStorage.removeItem('tollamo-close-hint'));
    await page.evaluate(() => {
      window.__visible = 'visible';
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => window.__visible });
    });
    await page.evaluate(() => { window.__visible = 'hidden'; window.__handlers['window-closed']({ payload: {} }); });
    await page.evaluate(() => { window.__visible = 'visible'; document.dispatchEvent(new Event('visibilitychange')); });
    assert.deepEqual(await hint(), { shown: true, stored: 'told' });
    await page.evaluate(() => { window.__visible = 'hidden'; document.dispatchEvent(new Event('visibilitychange')); });
    await page.evaluate(() => { window.__visible = 'visible'; document.dispatchEvent(new Event('visibilitychange')); });
    assert.deepEqual(await hint(), { shown: false, stored: 'told' });
    await env.context.close();
  });
});
