// The QR dialog: every address a phone may reach the server by, each labelled, the code
// following the chosen one; and the one-click switch to LAN access from it. For an HTTPS server
// two codes: the trust page on plain HTTP (installing the certificate, once per phone) and the
// https address, with the certificate's fingerprint to compare and the desktop's own trust.
'use strict';

// ---------- QR dialog ----------

// Per server id, the address the user picked in the dialog (used while it still exists).
const QR_CHOICE_KEY = 'tollamo-qr-address';
let qrShowing = 0; // the latest opening; an older one's late answers are dropped
let qrOpenId = null; // the server the open dialog shows
let qrChosenKind = null; // the kind of the address the code shows
let qrCausesTimer = null;
let qrFirewall = null; // the firewall the program saw active ("ufw"), if any

// Clients from other machines, per server id, newest last: only the last few, and nothing but
// their address, the short name of their device ("iPhone", or none) and when they came.
const ARRIVALS_KEPT = 5;
// How long the dialog waits for a phone before it lists why none may have come.
const ARRIVAL_WAIT_MS = 20000;
const arrivals = new Map();

function onClientArrived(p) {
  if (!p || p.id == null || typeof p.address !== 'string') return;
  const list = (arrivals.get(p.id) || []).filter((a) => a.address !== p.address);
  const device = typeof p.device === 'string' ? p.device : '';
  list.push({ address: p.address, device, at: Date.now() });
  arrivals.set(p.id, list.slice(-ARRIVALS_KEPT));
  if (p.id === qrOpenId) renderArrivals();
}

// Subscribed once at start-up, so a phone that came before the dialog opened is known too.
function listenArrivals() {
  Promise.resolve(bridge.event.listen('client-arrived', (e) => onClientArrived(e && e.payload))).catch(() => {});
}

function renderArrivals() {
  const box = $('qr-arrivals');
  const list = qrOpenId === null ? [] : arrivals.get(qrOpenId) || [];
  box.innerHTML = list.length
    ? `<span class="qr-ok">● 已有设备连上：</span>${list.map((a) => `<span class="qr-peer">${esc(a.address)}${a.device ? `<span class="qr-device"> · ${esc(a.device)}</span>` : ''}</span>`).join('')}`
    : '';
  if (list.length) {
    clearTimeout(qrCausesTimer);
    $('qr-causes').innerHTML = '';
  }
}

function onWindows() {
  return /Windows/i.test(navigator.userAgent);
}

// The likely reasons, most likely first, in the page's own words for this platform. On Windows
// `firewall` holds what the program read of the network and the firewall (possibly nothing to
// say); null when it could not be asked, and the page gives its general hint instead.
function arrivalCauses(port, firewall) {
  const windows = onWindows();
  const causes = [];
  if (qrChosenKind === 'virtual' || qrChosenKind === 'tunnel') {
    causes.push('二维码里的地址属于虚拟网卡或 VPN：请在上面改选 Wi-Fi 或以太网的地址。');
  }
  if (windows && firewall) causes.push(...firewall);
  else causes.push(windows
    ? `Windows 防火墙拦截了端口 ${port}：当前网络被标为「公用」时尤其常见。请在「设置 → 网络和 Internet」里把这个网络改为「专用」，或在「Windows 安全中心 → 防火墙和网络保护 → 允许应用通过防火墙」里为 Tollamo 勾选当前网络类型。`
    : qrFirewall === 'ufw'
      ? `这台电脑启用了 ufw 防火墙，它可能拦截了端口 ${port}：请运行 sudo ufw allow ${port}/tcp 放行。`
      : `电脑的防火墙可能拦截了端口 ${port}：如果启用了 ufw 或 firewalld，请放行该端口（例如 sudo ufw allow ${port}/tcp）。`);
  causes.push('手机连的不是这台电脑所在的网络，或者连的是访客 Wi-Fi（访客网络通常禁止设备之间互相访问）。');
  causes.push('电脑上开着 VPN：它可能接管了网络，请暂时关闭后再试。');
  return causes;
}

// On Windows the program reads the network's category and the firewall's rules first, now and
// not at the opening: the user may have changed them while waiting.
async function showArrivalCauses(port) {
  const waiting = () => qrOpenId !== null && !(arrivals.get(qrOpenId) || []).length;
  if (!waiting()) return;
  const showing = qrShowing;
  let firewall = null;
  if (onWindows()) {
    try {
      const answer = await command('firewall_causes', {});
      if (answer && Array.isArray(answer.causes)) firewall = answer.causes.filter((c) => typeof c === 'string');
    } catch (e) {
      firewall = null;
    }
    if (showing !== qrShowing || !waiting()) return;
  }
  $('qr-causes').innerHTML =
    '<p class="qr-causes-head">20 秒内还没有设备连上，可能的原因：</p><ol>' +
    arrivalCauses(port, firewall).map((c) => `<li>${esc(c)}</li>`).join('') + '</ol>';
}

function storedQrChoices() {
  try {
    const map = JSON.parse(storeGet(QR_CHOICE_KEY));
    return map && typeof map === 'object' && !Array.isArray(map) ? map : {};
  } catch (e) {
    return {};
  }
}

function rememberQrChoice(id, address) {
  const map = storedQrChoices();
  map[id] = address;
  storeSet(QR_CHOICE_KEY, JSON.stringify(map));
}

// The addresses for a LAN server's URL: the one it runs with first, then the others the
// program lists, and the host's .local name last (never the default: older Android phones do
// not resolve it). Without the command (the preview, an older app) only the URL itself.
async function qrChoices(url) {
  const own = { url, address: new URL(url).hostname, label: '当前地址', kind: 'other' };
  let answer = null;
  try {
    answer = await command('lan_addresses', {});
  } catch (e) {
    return [own];
  }
  qrFirewall = answer && typeof answer.firewall === 'string' ? answer.firewall : null;
  const { port, protocol } = new URL(url);
  const withPort = (host) => `${protocol}//${host}${port ? `:${port}` : ''}/`;
  const list = (answer && Array.isArray(answer.addresses) ? answer.addresses : []).map((a) => ({
    url: withPort(a.address),
    address: a.address,
    label: a.label,
    kind: a.kind,
  }));
  const at = list.findIndex((c) => c.url === url);
  if (at > 0) list.unshift(list.splice(at, 1)[0]);
  else if (at < 0) list.unshift(own);
  if (answer && answer.host) {
    list.push({ url: withPort(answer.host), address: answer.host, label: '主机名', kind: 'host' });
  }
  return list;
}

async function drawCode(bodyId, urlId, url, showing) {
  $(urlId).textContent = url;
  let html;
  try {
    html = await invoke('qr_svg', { url });
  } catch (e) {
    html = `<p class="qr-err">QR 生成失败：${esc(errText(e))}</p>`;
  }
  if (showing === qrShowing) $(bodyId).innerHTML = html;
}

// The phone's one-time step, on plain HTTP: it does not trust the certificate yet.
function trustPageUrl(url) {
  const u = new URL(url);
  return `http://${u.host}/.tollamo/trust`;
}

// The code for the address (with HTTPS, also the trust page's for the same address).
function drawQr(url, showing) {
  const codes = [drawCode('qr-body', 'qr-url', url, showing)];
  if (isSecureUrl(url)) codes.push(drawCode('qr-trust-body', 'qr-trust-url', trustPageUrl(url), showing));
  return Promise.all(codes);
}

function isSecureUrl(url) {
  return /^https:\/\//i.test(url);
}

// Shows or hides the HTTPS parts; the fingerprint is read from the program.
async function showSecureParts(secure, showing) {
  $('qr-backdrop').querySelector('.qr-modal').classList.toggle('qr-two', secure);
  for (const id of ['qr-trust-step', 'qr-open-title', 'qr-fingerprint', 'qr-trust-desktop']) {
    $(id).classList.toggle('hidden', !secure);
  }
  const note = $('qr-trust-note');
  note.textContent = '';
  note.classList.add('hidden');
  note.classList.remove('err');
  $('qr-fingerprint').textContent = '';
  if (!secure) return;
  let html;
  try {
    const info = await command('certificate_info', {});
    html = `证书指纹（SHA-256），请与手机上显示的核对：<br><code>${esc(info && info.fingerprint)}</code>`;
  } catch (e) {
    html = `无法读取证书：${esc(errText(e))}`;
  }
  if (showing === qrShowing) $('qr-fingerprint').innerHTML = html;
}

let trustBusy = false;

// Adds the certificate to this computer's own store; the outcome stays in the dialog.
async function trustOnDesktop() {
  if (trustBusy) return;
  trustBusy = true;
  const btn = $('qr-trust-desktop');
  const note = $('qr-trust-note');
  btn.disabled = true;
  btn.textContent = '正在加入…';
  try {
    const answer = await command('trust_on_desktop', {});
    note.classList.remove('err');
    note.textContent = (answer && answer.message) || '已加入本机证书库。';
    log(`🔒 ${note.textContent}`);
  } catch (e) {
    note.classList.add('err');
    note.textContent = errText(e);
  } finally {
    note.classList.remove('hidden');
    btn.disabled = false;
    btn.textContent = '在本机信任此证书';
    trustBusy = false;
  }
}

function qrChoiceNote(choice) {
  if (choice.kind === 'virtual') return '这是虚拟网卡（虚拟机、容器或 Hyper-V）的地址，手机通常连不上；除非它就是电脑接入局域网的网卡。';
  if (choice.kind === 'tunnel') return '这是 VPN / 隧道的地址，同一 Wi-Fi 下的手机一般连不上。';
  if (choice.kind === 'host') return '用电脑的名称访问；部分安卓手机不能解析 .local 名称，打不开时请改用上面的地址。';
  return '';
}

function renderQrChoices(id, choices, chosen, showing) {
  const box = $('qr-addrs');
  box.innerHTML = '';
  box.classList.toggle('hidden', choices.length < 2);
  for (const c of choices) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = `qr-addr qr-addr-${c.kind}`;
    b.dataset.url = c.url;
    b.setAttribute('aria-pressed', String(c.url === chosen.url));
    b.innerHTML = `<span class="qr-addr-label">${esc(c.label)}</span><span class="qr-addr-url">${esc(c.url)}</span>`;
    b.addEventListener('click', () => {
      if (showing !== qrShowing) return;
      rememberQrChoice(id, c.address);
      renderQrChoices(id, choices, c, showing);
      drawQr(c.url, showing);
    });
    box.appendChild(b);
  }
  $('qr-addr-note').textContent = qrChoiceNote(chosen);
  qrChosenKind = chosen.kind;
}

async function showQr(id) {
  const st = statusEntry(id);
  if (!st || st.status !== 'running') return;
  const showing = ++qrShowing;
  const url = st.detail;
  clearTimeout(qrCausesTimer);
  qrOpenId = null;
  qrChosenKind = null;
  qrFirewall = null;
  $('qr-arrivals').innerHTML = '';
  $('qr-causes').innerHTML = '';
  $('qr-addrs').innerHTML = '';
  $('qr-addrs').classList.add('hidden');
  $('qr-addr-note').textContent = '';
  let target = url;
  const secure = !isLoopback(url) && isSecureUrl(url);
  const secureParts = showSecureParts(secure, showing);
  if (!isLoopback(url)) {
    const choices = await qrChoices(url);
    if (showing !== qrShowing) return;
    const remembered = storedQrChoices()[id];
    const chosen = choices.find((c) => c.address === remembered) || choices[0];
    target = chosen.url;
    renderQrChoices(id, choices, chosen, showing);
  }
  await Promise.all([drawQr(target, showing), secureParts]);
  if (showing !== qrShowing) return;
  const lanBtn = $('qr-enable-lan');
  const cfg = findServer(id);
  if (isLoopback(url) && cfg && cfg.lan_access) {
    // LAN access is on, yet the server found no local network address when it started.
    $('qr-hint').innerHTML =
      '<span class="qr-warn">● 未找到局域网地址：请先连接 Wi-Fi 或有线网络。</span>\n' +
      '局域网访问已开启，连上网络后重启该 server 即可。';
    delete lanBtn.dataset.id;
    lanBtn.classList.add('hidden');
  } else if (isLoopback(url)) {
    $('qr-hint').innerHTML =
      '<span class="qr-warn">● 当前地址是本机回环地址，<b>手机扫这个码打不开</b>。</span>\n' +
      '需要在「编辑」里勾选「允许局域网访问」并重启该 server。';
    lanBtn.dataset.id = id;
    lanBtn.classList.remove('hidden');
  } else {
    $('qr-hint').innerHTML =
      '<span class="qr-ok">● 已开启局域网访问</span>，手机与电脑在<b>同一 Wi-Fi/局域网</b>下即可扫码打开。\n' +
      '若打不开，检查电脑防火墙是否允许本程序访问专用网络。';
    delete lanBtn.dataset.id;
    lanBtn.classList.add('hidden');
  }
  $('qr-backdrop').classList.remove('hidden');
  if (!isLoopback(url)) {
    qrOpenId = id;
    renderArrivals();
    const port = new URL(url).port;
    if (!(arrivals.get(id) || []).length) {
      qrCausesTimer = setTimeout(() => showArrivalCauses(port), ARRIVAL_WAIT_MS);
    }
  }
}

async function enableLanAndRestart(id) {
  const cfg = findServer(id);
  if (!cfg) return;
  const btn = $('qr-enable-lan');
  btn.disabled = true;
  btn.textContent = '正在开启并重启…';
  try {
    const before = eventCounts.get(id) || 0;
    await invoke('update_server', { cfg: Object.assign({}, cfg, { lan_access: true }) });
    // Stored from here on, whatever the restart brings.
    cfg.lan_access = true;
    // The restart ends with a new "running" event; its address is loopback when the machine
    // has no local network address.
    let restarted = false;
    for (let i = 0; i < 20; i++) {
      await sleep(200);
      const st = statusEntry(id);
      if (st && st.status === 'error') throw new Error(st.detail || '重启失败');
      restarted = !!st && st.status === 'running' && (eventCounts.get(id) || 0) > before;
      if (st && st.status === 'running' && (restarted || !isLoopback(st.detail))) break;
    }
    const st = statusEntry(id);
    await showQr(id);
    if (restarted && st && st.status === 'running' && isLoopback(st.detail)) {
      log(`⚠ ${cfg.name} 未找到局域网地址：请先连接 Wi-Fi 或有线网络`, 'log-err');
    } else {
      log(`🌐 已开启局域网访问并重启：${cfg.name}`);
    }
  } catch (e) {
    alertErr(e);
  } finally {
    btn.disabled = false;
    btn.textContent = '开启局域网访问并重启';
  }
}

function closeQr() {
  $('qr-backdrop').classList.add('hidden');
  clearTimeout(qrCausesTimer);
  qrOpenId = null;
}
