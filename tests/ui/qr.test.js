// The QR dialog in browser preview: the loopback warning, the LAN hint after enabling LAN
// access, and the demo image being a real code for the demo address.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launch, openPage, isHidden, UI_DIR, TEST_TIMEOUT } = require('./helpers');

describe('qr', () => {
  let browser;
  before(async () => {
    browser = await launch();
  }, { timeout: TEST_TIMEOUT });
  after(async () => {
    await browser?.close();
  });

  const dialog = (page) => page.evaluate(() => ({
    url: document.getElementById('qr-url').textContent,
    hint: document.getElementById('qr-hint').textContent.replace(/\s+/g, ' '),
    lanShown: !document.getElementById('qr-enable-lan').classList.contains('hidden'),
    lanId: document.getElementById('qr-enable-lan').dataset.id ?? null,
    img: document.querySelector('#qr-body img')?.getAttribute('src') ?? null,
  }));

  test('a loopback address warns and offers LAN access; enabling it shows the LAN hint', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser);
    await page.click('tr[data-id="demo01"] [data-act="qr"]');
    assert.equal(await isHidden(page, '#qr-backdrop'), false);
    assert.deepEqual(await dialog(page), {
      url: 'http://127.0.0.1:8801/',
      hint: '● 当前地址是本机回环地址，手机扫这个码打不开。 需要在「编辑」里勾选「允许局域网访问」并重启该 server。',
      lanShown: true,
      lanId: 'demo01',
      img: 'qr-demo.svg',
    });
    await page.waitForFunction(() => document.querySelector('#qr-body img').naturalWidth > 0);
    const tips = await page.textContent('.qr-tips');
    assert.ok(tips.includes('允许局域网访问') && tips.includes('Wi-Fi'), tips);

    await page.keyboard.press('Escape');
    assert.equal(await isHidden(page, '#qr-backdrop'), false, 'Escape does not close the QR dialog');

    await page.click('#qr-enable-lan');
    await page.waitForFunction(() => document.getElementById('qr-url').textContent.includes('192.168'));
    assert.deepEqual(await dialog(page), {
      url: 'http://192.168.0.25:8801/',
      hint: '● 已开启局域网访问，手机与电脑在同一 Wi-Fi/局域网下即可扫码打开。 若打不开，检查电脑防火墙是否允许本程序访问专用网络。',
      lanShown: false,
      lanId: null,
      img: 'qr-demo.svg',
    });
    assert.deepEqual(await page.$eval('#qr-enable-lan', (b) => [b.disabled, b.textContent]),
      [false, '开启局域网访问并重启']);
    assert.equal(await page.evaluate(() => servers[0].lan_access), true);
    assert.match(await page.textContent('#log'), /🌐 已开启局域网访问并重启：原型 Demo — 首页改版/);
    assert.equal(await page.textContent('tr[data-id="demo01"] .url-cell'), 'http://192.168.0.25:8801/');

    await page.click('#qr-close');
    assert.equal(await isHidden(page, '#qr-backdrop'), true);
    // Only a running server has a code.
    await page.evaluate(() => showQr('demo03'));
    assert.equal(await isHidden(page, '#qr-backdrop'), true);
    await context.close();
  });

  // A host bridge with one LAN server running on 192.168.1.20, and the program's address list.
  function lanBridge(addresses) {
    window.__qr = [];
    window.__addresses = addresses;
    const server = { id: 'lan1', name: '局域网站点', root_dir: '/srv/a', port: 8801, index_file: '',
      auto_start: false, lan_access: true, spa_fallback: false };
    const replies = {
      list_servers: () => [server],
      list_statuses: () => [{ id: 'lan1', status: 'running', detail: 'http://192.168.1.20:8801/', port: 8801 }],
      lan_addresses: () => window.__addresses,
      // What the Windows program read of the firewall; an Error: the command failed.
      firewall_causes: () => {
        window.__firewallAsked = (window.__firewallAsked || 0) + 1;
        if (window.__firewall instanceof Error) throw window.__firewall;
        return window.__firewall;
      },
      qr_svg: ({ url }) => { window.__qr.push(url); return `<svg data-url="${url}"></svg>`; },
    };
    window.__TOLLAMO__ = {
      core: { invoke: (name, args) => (replies[name] ? Promise.resolve(replies[name](args)) : Promise.reject(`no ${name}`)) },
      event: { listen: (name, handler) => { (window.__handlers ||= {})[name] = handler; return Promise.resolve(() => {}); } },
    };
    window.__arrive = (id, address, device) => window.__handlers['client-arrived']({ event: 'client-arrived', payload: { id, address, device } });
  }
  const ADDRESSES = {
    addresses: [
      { address: '10.0.0.15', label: 'Wi-Fi', kind: 'wifi', interface: 'wlp2s0' },
      { address: '192.168.1.20', label: '以太网', kind: 'ethernet', interface: 'enp3s0' },
      { address: '172.17.0.1', label: '虚拟网卡', kind: 'virtual', interface: 'docker0' },
    ],
    host: 'studio-pc.local',
  };
  const shown = (page) => page.evaluate(() => ({
    choices: [...document.querySelectorAll('#qr-addrs .qr-addr')].map((b) =>
      `${b.querySelector('.qr-addr-label').textContent} ${b.dataset.url}${b.getAttribute('aria-pressed') === 'true' ? ' *' : ''}`),
    url: document.getElementById('qr-url').textContent,
    code: document.querySelector('#qr-body svg')?.dataset.url ?? null,
    note: document.getElementById('qr-addr-note').textContent,
  }));
  const openQr = async (page) => {
    await page.waitForFunction(() => statuses.lan1 && statuses.lan1.status === 'running');
    await page.click('tr[data-id="lan1"] [data-act="qr"]');
    await page.waitForFunction(() => document.querySelector('#qr-body svg'));
  };

  test('every address is listed with its label, the code follows the pick, and the pick is remembered', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page, errors } = await openPage(browser, { init: lanBridge, initArg: ADDRESSES });
    await openQr(page);
    assert.deepEqual(await shown(page), {
      choices: [
        '以太网 http://192.168.1.20:8801/ *',
        'Wi-Fi http://10.0.0.15:8801/',
        '虚拟网卡 http://172.17.0.1:8801/',
        '主机名 http://studio-pc.local:8801/',
      ],
      url: 'http://192.168.1.20:8801/',
      code: 'http://192.168.1.20:8801/',
      note: '',
    });
    await page.click('#qr-addrs .qr-addr-virtual');
    await page.waitForFunction(() => document.querySelector('#qr-body svg').dataset.url.includes('172.17'));
    assert.match((await shown(page)).note, /虚拟网卡/);
    await page.click('#qr-addrs .qr-addr-wifi');
    await page.waitForFunction(() => document.querySelector('#qr-body svg').dataset.url.includes('10.0.0.15'));
    const picked = await shown(page);
    assert.equal(picked.url, 'http://10.0.0.15:8801/');
    assert.equal(picked.choices[1], 'Wi-Fi http://10.0.0.15:8801/ *');
    assert.equal(picked.note, '');

    // A restart of the program: the page loads again with its storage, and the pick holds.
    await page.reload();
    await openQr(page);
    assert.equal((await shown(page)).code, 'http://10.0.0.15:8801/');
    // Once that address is gone, the default comes back.
    await page.evaluate(() => { window.__addresses = { addresses: window.__addresses.addresses.slice(1), host: null }; });
    await page.click('#qr-close');
    await openQr(page);
    assert.deepEqual(await shown(page), {
      choices: ['以太网 http://192.168.1.20:8801/ *', '虚拟网卡 http://172.17.0.1:8801/'],
      url: 'http://192.168.1.20:8801/',
      code: 'http://192.168.1.20:8801/',
      note: '',
    });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a client from another machine shows while the dialog is open; none for 20 s lists the causes', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page, errors } = await openPage(browser, { init: lanBridge, initArg: ADDRESSES, clock: true });
    const seen = () => page.evaluate(() => ({
      arrivals: document.getElementById('qr-arrivals').textContent,
      causes: [...document.querySelectorAll('#qr-causes li')].map((li) => li.textContent),
    }));
    await openQr(page);
    await page.clock.runFor(19000);
    assert.deepEqual(await seen(), { arrivals: '', causes: [] });
    await page.clock.runFor(1500);
    const causes = (await seen()).causes;
    assert.equal(causes.length, 3, causes.join('\n'));
    assert.match(causes[0], /防火墙可能拦截了端口 8801/);
    assert.match(causes[1], /访客 Wi-Fi/);
    assert.match(causes[2], /VPN/);

    // Another server's client is not this one's; this one's shows at once and the causes go.
    await page.evaluate(() => window.__arrive('other', '10.0.0.99'));
    assert.equal((await seen()).arrivals, '');
    await page.evaluate(() => window.__arrive('lan1', '192.168.1.33'));
    assert.deepEqual(await seen(), { arrivals: '● 已有设备连上：192.168.1.33', causes: [] });
    // Each beside the short name of its device, when the program could tell one; the name is
    // text, never markup.
    await page.evaluate(() => window.__arrive('lan1', '192.168.1.34', 'iPhone'));
    await page.evaluate(() => window.__arrive('lan1', '192.168.1.33', ''));
    await page.evaluate(() => window.__arrive('lan1', '192.168.1.35', '<b>Android</b>'));
    assert.deepEqual(await page.evaluate(() =>
      [...document.querySelectorAll('#qr-arrivals .qr-peer')].map((p) => p.textContent)),
    ['192.168.1.34 · iPhone', '192.168.1.33', '192.168.1.35 · <b>Android</b>']);

    // Reopened, the ones that came are still shown and no causes follow; a virtual pick with
    // nobody arrived puts that cause first.
    await page.click('#qr-close');
    await openQr(page);
    await page.clock.runFor(21000);
    assert.deepEqual((await seen()).causes, []);
    await page.click('#qr-close');
    await page.evaluate(() => arrivals.clear());
    await openQr(page);
    await page.click('#qr-addrs .qr-addr-virtual');
    await page.clock.runFor(21000);
    assert.match((await seen()).causes[0], /虚拟网卡或 VPN/);
    // The program saw ufw enabled: that cause says so, with the command.
    await page.click('#qr-close');
    await page.evaluate(() => { window.__addresses = Object.assign({}, window.__addresses, { firewall: 'ufw' }); });
    await openQr(page);
    await page.clock.runFor(21000);
    assert.match((await seen()).causes[1], /启用了 ufw 防火墙.*sudo ufw allow 8801\/tcp/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  // The Windows window's page: at 20 s the program's reading of the network and the firewall
  // takes the place of the general firewall hint, asked anew at each wait; when the command
  // fails the general hint stays.
  test('on Windows the causes carry what the program read of the firewall', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page, errors } = await openPage(browser, {
      init: lanBridge, initArg: ADDRESSES, clock: true,
      userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36 Edg/124.0.0.0',
    });
    const causes = () => page.evaluate(() => [...document.querySelectorAll('#qr-causes li')].map((li) => li.textContent));
    const READ = ['网络被标记为公用网络，防火墙在公用网络上拦截了 Tollamo：请在「设置 → 网络和 Internet → 属性」里把网络配置文件类型改为「专用网络」。',
      '防火墙没有允许 tollamo.exe 的入站规则（专用）：<b>…</b>'];
    await page.evaluate((read) => { window.__firewall = { causes: read }; }, READ);
    await openQr(page);
    await page.clock.runFor(19000);
    assert.equal(await page.evaluate(() => window.__firewallAsked || 0), 0);
    await page.clock.runFor(1500);
    await page.waitForFunction(() => document.querySelectorAll('#qr-causes li').length > 0);
    let shown = await causes();
    assert.deepEqual(shown.slice(0, 2), READ);
    assert.match(shown[2], /访客 Wi-Fi/);
    assert.match(shown[3], /VPN/);
    assert.equal(shown.length, 4);

    // The firewall lets Tollamo through: nothing of it is said.
    await page.click('#qr-close');
    await page.evaluate(() => { window.__firewall = { causes: [] }; });
    await openQr(page);
    await page.clock.runFor(21000);
    await page.waitForFunction(() => document.querySelectorAll('#qr-causes li').length > 0);
    shown = await causes();
    assert.equal(shown.length, 2, shown.join('\n'));
    assert.match(shown[0], /访客 Wi-Fi/);

    // The command failed: the general Windows hint.
    await page.click('#qr-close');
    await page.evaluate(() => { window.__firewall = new Error('内部错误'); });
    await openQr(page);
    await page.clock.runFor(21000);
    await page.waitForFunction(() => document.querySelectorAll('#qr-causes li').length > 0);
    shown = await causes();
    assert.match(shown[0], /Windows 防火墙拦截了端口 8801.*允许应用通过防火墙/);
    assert.equal(await page.evaluate(() => window.__firewallAsked), 3);

    // A phone that arrives while the program reads: the causes never show.
    await page.click('#qr-close');
    await page.evaluate(() => {
      window.__firewall = new Promise((resolve) => { window.__answerFirewall = () => resolve({ causes: ['x'] }); });
    });
    await openQr(page);
    await page.clock.runFor(21000);
    await page.waitForFunction(() => typeof window.__answerFirewall === 'function');
    await page.evaluate(() => window.__arrive('lan1', '192.168.1.40', 'Android'));
    await page.evaluate(() => window.__answerFirewall());
    await page.clock.runFor(100);
    assert.deepEqual(await causes(), []);
    assert.equal(await page.textContent('#qr-arrivals .qr-peer'), '192.168.1.40 · Android');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('qr-demo.svg is a 33-module grid drawn as one path that decodes to the demo address', { timeout: TEST_TIMEOUT }, (t) => {
    const svg = fs.readFileSync(path.join(UI_DIR, 'qr-demo.svg'), 'utf8');
    assert.match(svg, /viewBox="0 0 33 33"/);
    assert.equal(svg.match(/<path\b/g).length, 1);
    const have = (cmd) => {
      try {
        execFileSync('sh', ['-c', `command -v ${cmd}`], { stdio: 'ignore' });
        return true;
      } catch (e) {
        return false;
      }
    };
    if (!have('rsvg-convert') || !have('zbarimg')) {
      t.skip('rsvg-convert or zbarimg missing');
      return;
    }
    const png = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tollamo-qr-')), 'qr.png');
    execFileSync('rsvg-convert', ['-w', '330', '-o', png, path.join(UI_DIR, 'qr-demo.svg')], { timeout: 10000 });
    const out = execFileSync('zbarimg', ['-q', '--raw', png], { timeout: 10000, stdio: ['ignore', 'pipe', 'ignore'] });
    assert.equal(out.toString().trim(), 'http://127.0.0.1:8801/');
    fs.rmSync(path.dirname(png), { recursive: true, force: true });
  });
});
