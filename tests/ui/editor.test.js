// The server editor in browser preview: opening, required fields, automatic port, the picked
// home-page file rule, saving and the preview pickers.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPage, rowIds, isHidden, until, TEST_TIMEOUT } = require('./helpers');

describe('editor', () => {
  let browser;
  before(async () => {
    browser = await launch();
  }, { timeout: TEST_TIMEOUT });
  after(async () => {
    await browser?.close();
  });

  function form(page) {
    return page.evaluate(() => ({
      title: document.getElementById('modal-title').textContent,
      name: document.getElementById('f-name').value,
      dir: document.getElementById('f-dir').value,
      index: document.getElementById('f-index').value,
      autoPort: document.getElementById('f-auto-port').checked,
      port: document.getElementById('f-port').value,
      portDisabled: document.getElementById('f-port').disabled,
      autostart: document.getElementById('f-autostart').checked,
      lan: document.getElementById('f-lan').checked,
      spa: document.getElementById('f-spa').checked,
      editingId,
    }));
  }

  test('opening fills every field for a new server and for an existing one', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser);
    await page.click('tr[data-id="demo04"] [data-act="edit"]');
    assert.deepEqual(await form(page), {
      title: '编辑 Server', name: '端口冲突演示', dir: '~/projects/proto-demo', index: '',
      autoPort: false, port: '8801', portDisabled: false, autostart: true, lan: false, spa: false,
      editingId: 'demo04',
    });
    await page.click('#btn-cancel');
    assert.equal(await isHidden(page, '#modal-backdrop'), true);

    await page.click('#btn-add');
    assert.deepEqual(await form(page), {
      title: '新增 Server', name: '', dir: '', index: '', autoPort: true, port: '8000',
      portDisabled: true, autostart: false, lan: false, spa: false, editingId: null,
    });
    // The box drives the number field; the number keeps its value while disabled.
    await page.uncheck('#f-auto-port');
    await page.fill('#f-port', '9123');
    await page.check('#f-auto-port');
    assert.deepEqual(await page.$eval('#f-port', (p) => [p.disabled, p.value]), [true, '9123']);

    // A record with port 0 shows the box checked and 8000 in the disabled field.
    await page.evaluate(() => openModal({ id: 'z', name: 'z', root_dir: '/z', port: 0, index_file: 'a.html',
      auto_start: false, lan_access: true, spa_fallback: false }));
    const f = await form(page);
    assert.deepEqual([f.autoPort, f.port, f.portDisabled, f.index, f.lan], [true, '8000', true, 'a.html', true]);

    // Escape does not close the editor; a press on the backdrop does, without saving.
    await page.keyboard.press('Escape');
    assert.equal(await isHidden(page, '#modal-backdrop'), false);
    await page.mouse.click(5, 320);
    assert.equal(await isHidden(page, '#modal-backdrop'), true);
    assert.equal((await rowIds(page)).length, 4);
    await context.close();
  });

  test('name and folder are required; spaces alone count as empty', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser);
    await page.click('#btn-add');
    for (const [name, dir] of [['', '/srv/x'], ['   ', '/srv/x'], ['站点', '  ']]) {
      await page.fill('#f-name', name);
      await page.fill('#f-dir', dir);
      await page.click('#server-form [type="submit"]');
      assert.equal(await isHidden(page, '#form-error'), false, `${name}|${dir}`);
      assert.equal(await page.textContent('#form-error'), '名称与根目录为必填项');
      assert.equal(await isHidden(page, '#modal-backdrop'), false);
    }
    assert.equal((await rowIds(page)).length, 4);
    // The error line is cleared only by the next opening.
    await page.click('#btn-cancel');
    await page.click('#btn-add');
    assert.equal(await isHidden(page, '#form-error'), true);
    await context.close();
  });

  test('saving a new server appends it and starts it; an edit replaces the record', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser, { clock: true });
    await page.click('#btn-add');
    await page.fill('#f-name', '  新站点  ');
    await page.fill('#f-dir', ' /srv/new ');
    await page.uncheck('#f-auto-port');
    await page.fill('#f-port', '9999');
    await page.check('#f-auto-port');
    await page.fill('#f-index', ' home.html ');
    await page.check('#f-spa');
    await page.click('#server-form [type="submit"]');
    assert.equal(await isHidden(page, '#modal-backdrop'), true);
    const rec = await page.evaluate(() => servers[servers.length - 1]);
    assert.match(rec.id, /^[0-9a-f]{1,6}$/);
    assert.match(rec.created_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.deepEqual({ ...rec, id: undefined, created_at: undefined }, {
      id: undefined, created_at: undefined, name: '新站点', root_dir: '/srv/new', port: 0,
      index_file: 'home.html', auto_start: false, lan_access: false, spa_fallback: true,
      cross_origin_isolation: false,
    });
    assert.equal((await rowIds(page)).pop(), rec.id);
    assert.equal(await page.$eval(`tr[data-id="${rec.id}"] .chip`, (c) => c.className), 'chip bare starting');
    await page.clock.runFor(700);
    assert.equal(await page.$eval(`tr[data-id="${rec.id}"] .chip`, (c) => c.className), 'chip bare running');
    assert.equal(await page.$eval(`tr[data-id="${rec.id}"] td.port-cell`, (c) => c.textContent), '自动');

    // Edit demo03: a fixed port is read from the start of the field's text.
    await page.click('tr[data-id="demo03"] [data-act="edit"]');
    await page.fill('#f-name', '归档（新）');
    await page.uncheck('#f-auto-port');
    await page.fill('#f-port', '8810');
    await page.click('#server-form [type="submit"]');
    const edited = await page.evaluate(() => servers.find((s) => s.id === 'demo03'));
    assert.equal(edited.name, '归档（新）');
    assert.equal(edited.port, 8810);
    assert.deepEqual((await rowIds(page)).slice(0, 4), ['demo01', 'demo02', 'demo03', 'demo04']);
    await context.close();
  });

  test('the isolation switch follows the record, and its hint line the folder', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser);
    const hint = () => page.$eval('#f-coi-hint', (p) => [p.textContent, p.classList.contains('form-suggest')]);
    const plain = ['多线程 WebAssembly 需要它；手机经局域网 http 访问时不生效。', false];
    const suggestion = ['发现 index.pck、index.wasm：像是多线程 WebAssembly 导出，建议勾选。', true];
    assert.equal(await page.textContent('label:has(#f-coi)'), '跨源隔离（SharedArrayBuffer / 多线程 WebAssembly）');
    await page.click('#btn-add');
    assert.deepEqual([await page.isChecked('#f-coi'), await hint()], [false, plain]);
    // The preview's stand-in says a folder named for a game is such an export.
    await page.fill('#f-dir', '~/games/demo');
    await page.press('#f-dir', 'Tab');
    await until(page, () => document.getElementById('f-coi-hint').classList.contains('form-suggest'));
    assert.deepEqual(await hint(), suggestion);
    await page.check('#f-coi');
    assert.deepEqual(await hint(), plain);
    await page.uncheck('#f-coi');
    assert.deepEqual(await hint(), suggestion);
    await page.fill('#f-dir', '/srv/plain');
    await page.press('#f-dir', 'Tab');
    await until(page, () => !document.getElementById('f-coi-hint').classList.contains('form-suggest'));
    assert.deepEqual(await hint(), plain);
    await page.click('#btn-cancel');

    await page.evaluate(() => openModal({ id: 'g', name: 'g', root_dir: '~/games/x', port: 0, index_file: '',
      auto_start: false, lan_access: false, spa_fallback: false, cross_origin_isolation: true }));
    assert.deepEqual([await page.isChecked('#f-coi'), await hint()], [true, plain]);
    await page.fill('#f-name', '游戏');
    await page.click('#server-form [type="submit"]');
    const saved = await page.evaluate(() => servers.find((s) => s.id === 'g'));
    assert.equal(saved.cross_origin_isolation, true);
    await context.close();
  });

  test('resolvePickedFile splits a picked home page against the root folder', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser);
    const cases = [
      { root: '', picked: 'D:\\site\\index.html', dir: 'D:\\site', index: 'index.html' },
      { root: '  ', picked: '/srv/site/a/b.html', dir: '/srv/site/a', index: 'b.html' },
      { root: '', picked: 'index.html', dir: '', index: 'index.html' },
      { root: '', picked: '/index.html', dir: '', index: '/index.html' },
      { root: '/srv/site/', picked: '/srv/site/docs/main.html', dir: '/srv/site/', index: 'docs/main.html' },
      { root: ' /srv/site ', picked: '/srv/site/main.html', dir: '/srv/site', index: 'main.html' },
      { root: '/srv/site', picked: '/srv/site2/main.html', dir: '/srv/site', index: '/srv/site2/main.html' },
      { root: '/srv/site', picked: '/other/x.html', dir: '/srv/site', index: '/other/x.html' },
      { root: 'D:\\site', picked: 'D:\\site\\docs\\main.html', dir: 'D:\\site', index: 'D:\\site\\docs\\main.html' },
      { root: '/', picked: '/x.html', dir: '/', index: '/x.html' },
    ];
    for (const c of cases) {
      const got = await page.evaluate(([r, p]) => resolvePickedFile(r, p), [c.root, c.picked]);
      assert.deepEqual(got, { dir: c.dir, index: c.index }, JSON.stringify(c));
    }
    await context.close();
  });

  test('the pickers explain themselves in preview', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page, dialogs } = await openPage(browser);
    await page.click('#btn-add');
    await page.fill('#f-dir', '/keep');
    await page.click('#f-dir-browse');
    await page.click('#f-index-browse');
    await until(page, () => true);
    assert.deepEqual(dialogs, [
      '当前是浏览器预览模式，无法调起系统目录选择器。\n请在 Tollamo 应用窗口中使用该功能，或手动输入目录路径。',
      '当前是浏览器预览模式，无法调起系统文件选择器。\n请在 Tollamo 应用窗口中使用该功能，或手动输入文件名。',
    ]);
    assert.equal(await page.inputValue('#f-dir'), '/keep');
    await context.close();
  });
});
