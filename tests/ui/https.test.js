// HTTPS in the page: the editor's switch, the QR dialog's two steps for an HTTPS server (and
// nothing new for a plain one), the desktop trust button, and the certificate reset that asks
// before it acts.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPage, TEST_TIMEOUT } = require('./helpers');

const FINGERPRINT = 'AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89';
const RENEWED = '01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF';

// A host bridge with an HTTPS server and a plain one running on the LAN, the program's address
// list and the certificate commands; every call is recorded, and window.__fail names a command
// to reject with a text.
function httpsBridge([fingerprint, renewed]) {
  window.__fingerprint = fingerprint;
  window.__renewed = renewed;
  window.__calls = [];
  window.__fail = {};
  const rec = (id, name, https) => Object.assign({ id, name, root_dir: `/srv/${id}`, port: 8801, index_file: '',
    auto_start: false, lan_access: true, spa_fallback: false, cross_origin_isolation: false }, https ? { https: true } : {});
  const list = [rec('sec', '安全站点', true), rec('plain', '普通站点', false)];
  const replies = {
    list_servers: () => list,
    list_statuses: () => [
      { id: 'sec', status: 'running', detail: 'https://192.168.1.20:8801/', port: 8801 },
      { id: 'plain', status: 'running', detail: 'http://192.168.1.20:8802/', port: 8802 },
    ],
    lan_addresses: () => ({
      addresses: [
        { address: '192.168.1.20', label: '以太网', kind: 'ethernet', interface: 'enp3s0' },
        { address: '10.0.0.15', label: 'Wi-Fi', kind: 'wifi', interface: 'wlp2s0' },
      ],
      host: null,
    }),
    qr_svg: ({ url }) => `<svg data-url="${url}"></svg>`,
    certificate_info: () => ({ fingerprint: window.__fingerprint, common_name: 'Tollamo 本机证书 (u@h)' }),
    regenerate_certificate: () => {
      window.__fingerprint = window.__renewed;
      return { fingerprint: window.__fingerprint, common_name: 'Tollamo 本机证书 (u@h)' };
    },
    trust_on_desktop: () => ({ fingerprint: window.__fingerprint, common_name: 'Tollamo 本机证书 (u@h)',
      message: '已加入本机证书库 ~/.pki/nssdb' }),
    update_server: () => null,
    add_server: () => null,
    start_server: () => null,
  };
  window.__TOLLAMO__ = {
    core: {
      invoke(name, args) {
        window.__calls.push([name, args]);
        if (window.__fail[name]) return Promise.reject(window.__fail[name]);
        return replies[name] ? Promise.resolve(replies[name](args)) : Promise.reject(`no ${name}`);
      },
    },
    event: { listen: () => Promise.resolve(() => {}) },
  };
}

async function open(browser) {
  const opened = await openPage(browser, { init: httpsBridge, initArg: [FINGERPRINT, RENEWED] });
  await opened.page.waitForFunction(() => statuses.sec && statuses.sec.status === 'running' && servers.length === 2);
  return opened;
}

const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c[0] === n).map((c) => c[1]), name);

describe('https', () => {
  let browser;
  before(async () => {
    browser = await launch();
  }, { timeout: TEST_TIMEOUT });
  after(async () => {
    await browser?.close();
  });

  test('the editor switch shows the record and sends https', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page, errors } = await open(browser);
    // Both run, so their rows offer no edit button: the editor opens as that button opens it.
    const edit = (id) => page.evaluate((i) => openModal(findServer(i)), id);
    await edit('sec');
    assert.equal(await page.isChecked('#f-https'), true);
    assert.match(await page.$eval('#f-https', (b) => b.closest('label').nextElementSibling.textContent), /扫码安装一次证书/);
    await page.uncheck('#f-https');
    await page.click('#server-form [type="submit"]');
    await edit('plain');
    assert.equal(await page.isChecked('#f-https'), false);
    await page.check('#f-https');
    await page.click('#server-form [type="submit"]');
    const sent = await calls(page, 'update_server');
    assert.deepEqual(sent.map((a) => [a.cfg.id, a.cfg.https === true]), [['sec', false], ['plain', true]]);
    // The page's copies follow what was sent: reopening shows the switch as saved.
    await edit('sec');
    assert.equal(await page.isChecked('#f-https'), false);
    await page.click('#btn-cancel');
    await page.click('#btn-add');
    assert.equal(await page.isChecked('#f-https'), false);
    await page.fill('#f-name', '新站点');
    await page.fill('#f-dir', '/srv/new');
    await page.check('#f-https');
    await page.click('#server-form [type="submit"]');
    assert.equal((await calls(page, 'add_server'))[0].cfg.https, true);
    assert.deepEqual(errors, []);
    await context.close();
  });

  const dialog = (page) => page.evaluate(() => {
    const visible = (id) => !document.getElementById(id).classList.contains('hidden');
    return {
      steps: [...document.querySelectorAll('#qr-backdrop .qr-step-title')].filter((h) => !h.classList.contains('hidden') &&
        !h.closest('.qr-step').classList.contains('hidden')).map((h) => h.textContent),
      codes: [...document.querySelectorAll('#qr-backdrop .qr-step:not(.hidden) svg')].map((s) => s.dataset.url),
      urls: [...document.querySelectorAll('#qr-backdrop .qr-step:not(.hidden) .qr-url')].map((u) => u.textContent),
      fingerprint: visible('qr-fingerprint') ? document.getElementById('qr-fingerprint').textContent : null,
      trustButton: visible('qr-trust-desktop'),
      wide: document.querySelector('.qr-modal').classList.contains('qr-two'),
    };
  });

  test('an HTTPS server shows the trust page and the https address, the fingerprint and the desktop trust', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page, errors } = await open(browser);
    await page.click('tr[data-id="sec"] [data-act="qr"]');
    await page.waitForFunction(() => !document.getElementById('qr-backdrop').classList.contains('hidden'));
    assert.deepEqual(await dialog(page), {
      steps: ['① 首次使用：扫码安装证书', '② 扫码打开'],
      codes: ['http://192.168.1.20:8801/.tollamo/trust', 'https://192.168.1.20:8801/'],
      urls: ['http://192.168.1.20:8801/.tollamo/trust', 'https://192.168.1.20:8801/'],
      fingerprint: `证书指纹（SHA-256），请与手机上显示的核对：${FINGERPRINT}`,
      trustButton: true,
      wide: true,
    });
    // The addresses offered are https too, and a pick moves both codes.
    assert.deepEqual(await page.$$eval('#qr-addrs .qr-addr', (bs) => bs.map((b) => b.dataset.url)),
      ['https://192.168.1.20:8801/', 'https://10.0.0.15:8801/']);
    await page.click('#qr-addrs .qr-addr-wifi');
    await page.waitForFunction(() => document.querySelector('#qr-body svg').dataset.url.includes('10.0.0.15'));
    assert.deepEqual((await dialog(page)).codes, ['http://10.0.0.15:8801/.tollamo/trust', 'https://10.0.0.15:8801/']);

    await page.click('#qr-trust-desktop');
    await page.waitForFunction(() => document.getElementById('qr-trust-note').textContent !== '');
    assert.deepEqual(await page.$eval('#qr-trust-note', (n) => [n.textContent, n.classList.contains('err')]),
      ['已加入本机证书库 ~/.pki/nssdb', false]);
    await page.evaluate(() => { window.__fail.trust_on_desktop = '未找到 certutil：请先安装 libnss3-tools'; });
    await page.click('#qr-trust-desktop');
    await page.waitForFunction(() => document.getElementById('qr-trust-note').classList.contains('err'));
    assert.equal(await page.textContent('#qr-trust-note'), '未找到 certutil：请先安装 libnss3-tools');
    assert.deepEqual(await page.$eval('#qr-trust-desktop', (b) => [b.disabled, b.textContent]), [false, '在本机信任此证书']);
    assert.equal((await calls(page, 'trust_on_desktop')).length, 2);

    // A fingerprint that cannot be read says why; the codes are still there.
    await page.click('#qr-close');
    await page.evaluate(() => { window.__fail.certificate_info = '证书文件已损坏'; });
    await page.click('tr[data-id="sec"] [data-act="qr"]');
    await page.waitForFunction(() => document.getElementById('qr-fingerprint').textContent.includes('损坏'));
    const broken = await dialog(page);
    assert.equal(broken.fingerprint, '无法读取证书：证书文件已损坏');
    assert.equal(broken.codes.length, 2);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a plain server\'s dialog has one code and nothing of HTTPS, also after an HTTPS one', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page, errors } = await open(browser);
    await page.click('tr[data-id="sec"] [data-act="qr"]');
    await page.waitForFunction(() => document.getElementById('qr-fingerprint').textContent !== '');
    await page.click('#qr-trust-desktop');
    await page.waitForFunction(() => document.getElementById('qr-trust-note').textContent !== '');
    await page.click('#qr-close');
    await page.evaluate(() => { window.__calls.length = 0; });
    await page.click('tr[data-id="plain"] [data-act="qr"]');
    await page.waitForFunction(() => !document.getElementById('qr-backdrop').classList.contains('hidden'));
    assert.deepEqual(await dialog(page), {
      steps: [], codes: ['http://192.168.1.20:8802/'], urls: ['http://192.168.1.20:8802/'],
      fingerprint: null, trustButton: false, wide: false,
    });
    assert.equal(await page.isVisible('#qr-trust-note'), false);
    assert.deepEqual(await page.evaluate(() => window.__calls.map((c) => c[0])), ['lan_addresses', 'qr_svg']);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the certificate reset warns first, does nothing when refused, and shows the new fingerprint', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page, dialogs, errors } = await open(browser);
    await page.click('#btn-help');
    // The browser's own confirmation, refused (the test's dialogs are dismissed). The button's
    // action is awaited whole, so nothing can still follow the refusal.
    assert.equal(await page.$eval('#cert-regenerate', (b) => b.textContent), '重新生成证书');
    await page.evaluate(() => regenerateCertificate());
    assert.equal(dialogs.length, 1);
    assert.match(dialogs[0], /所有信任过它的手机和电脑都必须重新扫码安装新证书/);
    assert.match(dialogs[0], /正在运行的 HTTPS server 会随之重启/);
    // The app's confirmation answers through a promise: a "no" there is no as well.
    await page.evaluate(() => { window.confirm = (text) => { window.__asked = text; return Promise.resolve(false); }; });
    await page.evaluate(() => regenerateCertificate());
    assert.match(await page.evaluate(() => window.__asked), /必须重新扫码安装新证书/);
    assert.deepEqual(await calls(page, 'regenerate_certificate'), []);
    assert.equal(await page.isVisible('#cert-note'), false);

    await page.evaluate(() => { window.confirm = () => Promise.resolve(true); });
    await page.click('#cert-regenerate');
    await page.waitForFunction(() => document.getElementById('cert-note').textContent !== '');
    assert.equal((await calls(page, 'regenerate_certificate')).length, 1);
    const note = await page.textContent('#cert-note');
    assert.ok(note.includes(RENEWED), note);
    assert.match(note, /重新安装/);
    // The QR dialog shows the new one from then on.
    await page.click('#help-ok');
    await page.click('tr[data-id="sec"] [data-act="qr"]');
    await page.waitForFunction((fp) => document.getElementById('qr-fingerprint').textContent.includes(fp), RENEWED);

    // A failed reset says why.
    await page.click('#qr-close');
    await page.click('#btn-help');
    await page.evaluate(() => { window.__fail.regenerate_certificate = '无法写入证书目录'; });
    await page.click('#cert-regenerate');
    await page.waitForFunction(() => document.getElementById('cert-note').classList.contains('err'));
    assert.equal(await page.textContent('#cert-note'), '无法写入证书目录');
    assert.equal(dialogs.length, 1);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
