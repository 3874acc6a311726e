// The main window in browser preview: demo rows, status display, row actions, summary, log,
// escaping and the names that injected scripts rely on.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPage, rowIds, isHidden, TEST_TIMEOUT } = require('./helpers');

describe('table', () => {
  let browser;
  before(async () => {
    browser = await launch();
  }, { timeout: TEST_TIMEOUT });
  after(async () => {
    await browser?.close();
  });

  async function rowInfo(page, id) {
    return page.$eval(`#server-tbody tr[data-id="${id}"]`, (tr) => ({
      chip: tr.querySelector('.chip').className,
      dotTitle: tr.querySelector('.dot').title,
      name: tr.querySelector('.name-text').textContent,
      errNote: tr.querySelector('.err-note')?.textContent ?? null,
      dir: tr.querySelector('.dir-cell').textContent,
      port: tr.cells[2].textContent,
      url: tr.querySelector('.url-cell').textContent,
      link: tr.querySelector('.url-cell a')?.dataset.open ?? null,
      buttons: [...tr.querySelectorAll('.row-actions button')].map(
        (b) => `${b.textContent}${b.dataset.act ? ':' + b.dataset.act : ''}${b.disabled ? ':disabled' : ''}`,
      ),
    }));
  }

  test('demo data renders four rows, their statuses, actions and the summary', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page, errors } = await openPage(browser);
    assert.deepEqual(await rowIds(page), ['demo01', 'demo02', 'demo03', 'demo04']);
    const cases = [
      {
        id: 'demo01',
        chip: 'chip bare running',
        dotTitle: '运行中',
        name: '原型 Demo — 首页改版',
        errNote: null,
        dir: '~/projects/proto-demo',
        port: '8801',
        url: 'http://127.0.0.1:8801/',
        link: 'demo01',
        buttons: ['打开:open', 'QR:qr', '停止:stop'],
      },
      {
        id: 'demo03',
        chip: 'chip bare disabled',
        dotTitle: '未启用',
        name: '旧版页面归档',
        errNote: null,
        dir: '~/projects/legacy-site',
        port: '8803',
        url: '—',
        link: null,
        buttons: ['▶ 启动:start', '编辑:edit', '删除:del'],
      },
      {
        id: 'demo04',
        chip: 'chip bare error',
        dotTitle: '错误：端口 8801 已被其他进程占用',
        name: '端口冲突演示',
        errNote: '端口 8801 已被其他进程占用',
        dir: '~/projects/proto-demo',
        port: '8801',
        url: '—',
        link: null,
        buttons: ['重试:start', '编辑:edit'],
      },
    ];
    for (const c of cases) {
      const { id, ...want } = c;
      assert.deepEqual(await rowInfo(page, id), want, id);
    }
    assert.equal(await page.textContent('#status-summary'), '共 4 个 server，2 个运行中，1 个错误');
    assert.equal(await isHidden(page, '#mode-badge'), false);
    assert.equal(await page.textContent('#mode-badge'), '浏览器预览模式（mock 数据）');
    assert.equal(await isHidden(page, '#empty-state'), true);
    assert.match(await page.textContent('#log'), /^\[\d\d:\d\d:\d\d\]浏览器预览模式（mock 数据），应用内将连接真实后端$/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('script-level names are reachable from another script, layout gaps are 6px', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser);
    const missing = await page.evaluate(() => {
      const names = {
        servers: () => servers, statuses: () => statuses, hasBridge: () => hasBridge,
        invoke: () => invoke, STATUS_TEXT: () => STATUS_TEXT, MOCK_SERVERS: () => MOCK_SERVERS,
        MOCK_STATUS: () => MOCK_STATUS, draggingId: () => draggingId,
        orderAtDragStart: () => orderAtDragStart, pendingDelete: () => pendingDelete,
        popoverAnchor: () => popoverAnchor, editingId: () => editingId,
      };
      const fns = ['render', 'statusOf', 'onStatusChanged', 'startServer', 'stopServer',
        'openInBrowser', 'log', 'esc', 'alertErr', 'updateSummary', 'renderActions', 'openModal',
        'closeModal', 'resolvePickedFile', 'showQr', 'enableLanAndRestart', 'startDrag',
        'onDragMove', 'onDragUp', 'onDragKey', 'endDrag', 'persistOrder', 'askDeleteServer',
        'positionConfirm', 'closeConfirm', 'removeServer', 'openHelp', 'closeHelp', 'applyTheme',
        'initTheme', 'init'];
      const out = [];
      for (const [n, get] of Object.entries(names)) {
        try { get(); } catch (e) { out.push(n); }
      }
      // Injected scripts see the page's bindings through a fresh classic script.
      const s = document.createElement('script');
      s.textContent = `window.__seen = [${fns.map((f) => `typeof ${f}`).join(',')}];`;
      document.head.appendChild(s);
      window.__seen.forEach((t, i) => { if (t !== 'function') out.push(fns[i]); });
      return out;
    });
    assert.deepEqual(missing, []);
    const layout = await page.evaluate(() => {
      const c = getComputedStyle(document.querySelector('.content'));
      const card = document.querySelector('.content .card').getBoundingClientRect();
      return [c.paddingTop, c.paddingRight, c.paddingBottom, c.paddingLeft, c.rowGap,
        `${card.left}`, `${window.innerWidth - card.right}`];
    });
    assert.deepEqual(layout, ['6px', '6px', '6px', '6px', '6px', '6', '6']);
    await context.close();
  });

  test('preview start goes starting, then running 700 ms later with the address', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser, { clock: true });
    await page.click('tr[data-id="demo03"] [data-act="start"]');
    let row = await rowInfo(page, 'demo03');
    assert.equal(row.chip, 'chip bare starting');
    assert.deepEqual(row.buttons, ['…:disabled']);
    assert.equal(row.link, null);
    await page.clock.runFor(699);
    assert.equal((await rowInfo(page, 'demo03')).chip, 'chip bare starting');
    await page.clock.runFor(1);
    row = await rowInfo(page, 'demo03');
    assert.equal(row.chip, 'chip bare running');
    assert.equal(row.url, 'http://127.0.0.1:8803/');
    assert.deepEqual(row.buttons, ['打开:open', 'QR:qr', '停止:stop']);
    assert.match(await page.textContent('#log'), /✔ 旧版页面归档 启动于 http:\/\/127\.0\.0\.1:8803\//);
    assert.equal(await page.textContent('#status-summary'), '共 4 个 server，3 个运行中，1 个错误');
    await context.close();
  });

  test('stop, stop all and open act on the demo rows', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser);
    await page.evaluate(() => {
      window.__opened = [];
      window.open = (...args) => { window.__opened.push(args); return null; };
    });
    await page.click('tr[data-id="demo01"] .url-cell a');
    await page.click('tr[data-id="demo02"] [data-act="open"]');
    assert.deepEqual(await page.evaluate(() => window.__opened.map((a) => a.slice(0, 2))), [
      ['http://127.0.0.1:8801/', '_blank'],
      ['http://127.0.0.1:8802/', '_blank'],
    ]);
    assert.equal(page.url().endsWith('index.html'), true, 'the "#" link must not navigate');

    await page.click('tr[data-id="demo01"] [data-act="stop"]');
    const row = await rowInfo(page, 'demo01');
    assert.equal(row.chip, 'chip bare stopped');
    assert.equal(row.dotTitle, '已停止');
    assert.equal(row.port, '8801', 'a stop event carries port 0: the configured port is shown');
    assert.deepEqual(row.buttons, ['▶ 启动:start', '编辑:edit', '删除:del']);
    assert.match(await page.textContent('#log'), /■ 原型 Demo — 首页改版 已停止/);

    await page.click('#btn-stop-all');
    assert.equal(await page.textContent('#status-summary'), '共 4 个 server，0 个运行中，1 个错误');
    assert.equal((await rowInfo(page, 'demo04')).chip, 'chip bare error', 'stop all leaves errors');
    await context.close();
  });

  test('status events: port 0, empty error detail, unknown ids, empty list', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser);
    await page.evaluate(() => {
      servers.push({ id: 'auto01', name: '自动端口', root_dir: '/srv/a', port: 0, index_file: '',
        auto_start: false, lan_access: false, spa_fallback: false });
      onStatusChanged({ id: 'auto01', status: 'running', detail: 'http://127.0.0.1:45123/', port: 45123 });
      onStatusChanged({ id: 'demo03', status: 'error', detail: '', port: 8803 });
      onStatusChanged({ id: 'ghost', status: 'running', detail: 'http://127.0.0.1:1/', port: 1 });
    });
    const auto = await rowInfo(page, 'auto01');
    assert.equal(auto.port, '自动');
    assert.equal(auto.url, 'http://127.0.0.1:45123/');
    const err = await rowInfo(page, 'demo03');
    assert.equal(err.dotTitle, '错误');
    assert.equal(err.errNote, null);
    assert.equal(await page.$eval('#log', (l) => l.lastElementChild.previousElementSibling.textContent.slice(10)),
      '✖ 旧版页面归档 错误：');
    assert.deepEqual(await rowIds(page), ['demo01', 'demo02', 'demo03', 'demo04', 'auto01']);
    assert.equal(await page.textContent('#status-summary'), '共 5 个 server，4 个运行中，2 个错误');
    assert.match(await page.textContent('#log'), /✔ ghost 启动于/);

    // A status word the page does not know is shown as the word itself.
    await page.evaluate(() => onStatusChanged({ id: 'demo03', status: 'paused', detail: '', port: 0 }));
    const odd = await rowInfo(page, 'demo03');
    assert.deepEqual([odd.chip, odd.dotTitle, odd.port], ['chip bare paused', 'paused', '8803']);
    assert.deepEqual(odd.buttons, ['▶ 启动:start', '编辑:edit', '删除:del']);

    await page.evaluate(() => { servers.splice(0); statuses = {}; render(); });
    assert.equal(await isHidden(page, '#empty-state'), false);
    assert.deepEqual(await page.$$eval('#empty-state p', (ps) => ps.map((p) => p.textContent)), [
      '还没有任何 server',
      '点击「＋ 新增 Server」，选择一个目录即可开始访问。',
    ]);
    assert.equal(await page.textContent('#status-summary'), '共 0 个 server，0 个运行中');
    await context.close();
  });

  test('markup in names, folders and details is shown as text, never parsed', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser);
    const evil = `<img src=x onerror="window.__pwned=1">&amp;"'`;
    await page.evaluate((evil) => {
      servers.push({ id: `x"><b>`, name: evil, root_dir: evil, port: 9000, index_file: '',
        auto_start: true, lan_access: false, spa_fallback: false });
      onStatusChanged({ id: `x"><b>`, status: 'error', detail: evil, port: 9000 });
      log(evil, '"><i>');
    }, evil);
    const row = await page.evaluate(() => {
      const tr = [...document.querySelectorAll('#server-tbody tr')].pop();
      return {
        id: tr.dataset.id,
        name: tr.querySelector('.name-text').textContent,
        title: tr.querySelector('.name-text').title,
        dir: tr.querySelector('.dir-cell').textContent,
        note: tr.querySelector('.err-note').textContent,
        dot: tr.querySelector('.dot').title,
        act: tr.querySelector('[data-act="edit"]').dataset.id,
        injected: document.querySelectorAll('#server-tbody img, #server-tbody b, #log img, #log i').length,
      };
    });
    assert.deepEqual(row, {
      id: `x"><b>`, name: evil, title: evil, dir: evil, note: evil, dot: `错误：${evil}`,
      act: `x"><b>`, injected: 0,
    });
    assert.equal(await page.$eval('#log', (l) => l.lastElementChild.lastElementChild.textContent), evil);
    await page.waitForTimeout(50);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.evaluate(() => esc(`&<>"'`)), '&amp;&lt;&gt;&quot;&#39;');
    await context.close();
  });
});
