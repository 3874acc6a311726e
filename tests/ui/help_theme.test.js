// The help dialog with its keys, and the light and dark themes following the system until the
// user chooses one.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPage, isHidden, TEST_TIMEOUT } = require('./helpers');

describe('help_theme', () => {
  let browser;
  before(async () => {
    browser = await launch();
  }, { timeout: TEST_TIMEOUT });
  after(async () => {
    await browser?.close();
  });

  test('help opens with the button and "?", closes with "?", Escape, ×, 知道了 and the backdrop', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser);
    await page.click('#btn-help');
    assert.equal(await isHidden(page, '#help-backdrop'), false);
    assert.deepEqual(await page.$$eval('#help-backdrop .help-sec h3', (h) => h.map((x) => x.textContent)), [
      '快速开始', '界面上有什么', '常用选项', '登录时启动', 'HTTPS 证书', '配置保存在哪', '遇到问题', '命令行诊断（可选）',
    ]);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'help-ok');
    // The command on this platform is the lower-case program name.
    assert.equal(await page.textContent('.help-body pre'), [
      '# 启动配置里的某个 server 并打印地址（只读配置）',
      'tollamo --serve "业主方案汇报"',
      '# 追加临时端口 / 局域网 / SPA 覆盖',
      'tollamo --serve "业主方案汇报" --port 8899 --lan',
      '# 前后端链路自检',
      'tollamo --selftest',
    ].join('\n'));

    await page.keyboard.press('Escape');
    assert.equal(await isHidden(page, '#help-backdrop'), true);
    await page.keyboard.press('?');
    assert.equal(await isHidden(page, '#help-backdrop'), false);
    // Reopening starts at the top of the body.
    await page.$eval('.help-body', (b) => { b.scrollTop = 200; });
    await page.keyboard.press('?');
    assert.equal(await isHidden(page, '#help-backdrop'), true);
    await page.keyboard.press('?');
    assert.equal(await page.$eval('.help-body', (b) => b.scrollTop), 0);

    for (const close of ['#help-close', '#help-ok']) {
      await page.click(close);
      assert.equal(await isHidden(page, '#help-backdrop'), true, close);
      await page.click('#btn-help');
    }
    await page.click('.help-body');
    assert.equal(await isHidden(page, '#help-backdrop'), false, 'a click inside the box keeps it');
    await page.mouse.click(5, 5);
    assert.equal(await isHidden(page, '#help-backdrop'), true);
    await context.close();
  });

  // A host bridge that answers list_servers with nothing and the two login commands from a
  // state the test sets; every call is recorded.
  function loginBridge() {
    window.__calls = [];
    window.__login = { on: false, blocked: true, note: '已在系统的“启动应用程序”设置中停用；打开开关会重新启用。' };
    window.__failNext = null;
    window.__TOLLAMO__ = {
      core: {
        invoke(name, args) {
          window.__calls.push([name, args]);
          if (name === 'list_servers') return Promise.resolve([]);
          if (name === 'login_start') return Promise.resolve(window.__login);
          if (name === 'set_login_start') {
            if (window.__failNext) return Promise.reject(window.__failNext);
            window.__login = { on: args.on, blocked: false, note: '' };
            return Promise.resolve(window.__login);
          }
          return Promise.resolve(null);
        },
      },
      event: { listen: () => Promise.resolve(() => {}) },
    };
  }

  test('the login switch shows the system entry as read back, a block, a change, and a failure', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page, errors } = await openPage(browser, { init: loginBridge });
    const calls = () => page.evaluate(() => window.__calls.filter((c) => c[0].includes('login')).splice(0));
    const seen = () => page.evaluate(() => ({
      checked: document.querySelector('#login-start').checked,
      disabled: document.querySelector('#login-start').disabled,
      note: document.querySelector('#login-start-note').textContent,
      err: document.querySelector('#login-start-note').classList.contains('err'),
    }));
    assert.deepEqual(await calls(), [], 'nothing is read before the help opens');
    await page.click('#btn-help');
    await page.waitForFunction(() => document.querySelector('#login-start-note').textContent !== '');
    assert.deepEqual(await seen(), { checked: false, disabled: false, err: false,
      note: '已在系统的“启动应用程序”设置中停用；打开开关会重新启用。' });

    await page.click('#login-start');
    await page.waitForFunction(() => document.querySelector('#login-start-note').textContent === '');
    assert.deepEqual(await seen(), { checked: true, disabled: false, note: '', err: false });

    await page.evaluate(() => { window.__failNext = '无法删除登录启动项 /x：权限不够 (os error 13)'; });
    await page.click('#login-start');
    await page.waitForFunction(() => document.querySelector('#login-start-note').classList.contains('err'));
    assert.deepEqual(await seen(), { checked: true, disabled: false, err: true,
      note: '无法删除登录启动项 /x：权限不够 (os error 13)' }, 'a failed change leaves the switch as it was');

    // Reopening reads the entry again: it was removed behind the program's back.
    await page.evaluate(() => { window.__login = { on: false, blocked: false, note: '' }; window.__calls.length = 0; });
    await page.click('#help-ok');
    await page.click('#btn-help');
    await page.waitForFunction(() => !document.querySelector('#login-start').checked);
    const all = await page.evaluate(() => window.__calls.map((c) => c[0]));
    assert.deepEqual(all, ['login_start']);
    assert.deepEqual(await seen(), { checked: false, disabled: false, note: '', err: false });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('in the browser preview the login switch is off and disabled', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser);
    await page.click('#btn-help');
    assert.equal(await page.$eval('#login-start', (b) => b.disabled && !b.checked), true);
    assert.match(await page.textContent('#login-start-note'), /浏览器预览模式下无法设置/);
    await context.close();
  });

  test('"?" typed into a field types; over an open editor it opens help; one Escape closes bubble and help', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser);
    await page.click('#btn-add');
    await page.click('#f-name');
    await page.keyboard.type('a?b');
    assert.equal(await page.inputValue('#f-name'), 'a?b');
    assert.equal(await isHidden(page, '#help-backdrop'), true);

    await page.click('#modal-title');
    await page.keyboard.press('?');
    assert.equal(await isHidden(page, '#help-backdrop'), false);
    assert.equal(await isHidden(page, '#modal-backdrop'), false);
    await page.keyboard.press('Escape');
    assert.equal(await isHidden(page, '#modal-backdrop'), false, 'Escape leaves the editor open');
    await page.click('#btn-cancel');

    await page.click('tr[data-id="demo03"] [data-act="del"]');
    await page.evaluate(() => openHelp());
    await page.keyboard.press('Escape');
    assert.deepEqual([await isHidden(page, '#confirm-pop'), await isHidden(page, '#help-backdrop')], [true, true]);
    await context.close();
  });

  const theme = (page) => page.evaluate(() => document.documentElement.dataset.theme);
  const stored = (page) => page.evaluate(() => localStorage.getItem('tollamo-theme'));
  const bg = (page) => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg').trim());

  test('the theme follows the system until the button is pressed, then stays', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser, { colorScheme: 'dark' });
    assert.equal(await theme(page), 'dark');
    assert.equal(await bg(page), '#15171b');
    assert.equal(await stored(page), null);
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    assert.equal(await bg(page), '#f6f5f2');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    assert.equal(await stored(page), null, 'a theme from the system is not stored');

    await page.click('#btn-theme');
    assert.deepEqual([await theme(page), await stored(page)], ['light', 'light']);
    await page.emulateMedia({ colorScheme: 'light' });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForTimeout(50);
    assert.equal(await theme(page), 'light', 'the stored choice wins over the system');
    await page.click('#btn-theme');
    assert.deepEqual([await theme(page), await stored(page)], ['dark', 'dark']);

    await page.emulateMedia({ colorScheme: 'light' });
    await page.reload();
    assert.equal(await theme(page), 'dark');
    const icons = await page.evaluate(() => [
      getComputedStyle(document.querySelector('.icon-sun')).display,
      getComputedStyle(document.querySelector('.icon-moon')).display,
    ]);
    assert.deepEqual(icons, ['none', 'block']);
    await context.close();
  });
});
