// Tollamo page script. A classic script on purpose: every binding below is script-level, so
// scripts the app injects later (the self-test) can read the state and replace functions by
// name. Every action is a command sent through a bridge: the host bridge (`__TOLLAMO__`,
// injected before this script) in the app, or, in a plain browser, the preview's stand-in that
// answers from demo data and simulates starts and stops with the same status events.
'use strict';

// ---------- state ----------

let servers = [];
let statuses = {};
let hasBridge = false; // the host bridge was there at load (else: browser preview)
let bridge = null; // { core: { invoke }, event: { listen } }: the host bridge or the preview's
let invoke = null; // bridge.core.invoke, bound
// Ids whose status the page has heard of since it subscribed (an event, or its own removal of
// the server): the start-up snapshot of the statuses, which may come later, must not undo that.
const heardIds = new Set();
// Status events seen per id, so a wait can tell a new "running" from the one it started with.
const eventCounts = new Map();
// False from load until the start-up snapshot of the statuses has come (or cannot come): until
// then a server without news is drawn neutral, since the page cannot know whether it runs.
let statusesKnown = false;

let editingId = null;
let draggingId = null;
let orderAtDragStart = null;
let pendingDelete = null;
let popoverAnchor = null;

const STATUS_TEXT = {
  running: '运行中',
  stopped: '已停止',
  starting: '启动中',
  error: '错误',
  disabled: '未启用',
  unknown: '正在读取状态',
};

const MOCK_SERVERS = [
  {
    id: 'demo01',
    name: '原型 Demo — 首页改版',
    root_dir: '~/projects/proto-demo',
    port: 8801,
    index_file: '',
    auto_start: true,
    lan_access: false,
    spa_fallback: true,
  },
  {
    id: 'demo02',
    name: 'API Mock 控制台',
    root_dir: '~/projects/api-mock',
    port: 8802,
    index_file: '',
    auto_start: true,
    lan_access: false,
    spa_fallback: false,
  },
  {
    id: 'demo03',
    name: '旧版页面归档',
    root_dir: '~/projects/legacy-site',
    port: 8803,
    index_file: '',
    auto_start: false,
    lan_access: false,
    spa_fallback: false,
  },
  {
    id: 'demo04',
    name: '端口冲突演示',
    root_dir: '~/projects/proto-demo',
    port: 8801,
    index_file: '',
    auto_start: true,
    lan_access: false,
    spa_fallback: false,
  },
];

const MOCK_STATUS = {
  demo01: { status: 'running', detail: 'http://127.0.0.1:8801/', port: 8801 },
  demo02: { status: 'running', detail: 'http://127.0.0.1:8802/', port: 8802 },
  demo03: { status: 'disabled', detail: '', port: 8803 },
  demo04: { status: 'error', detail: '端口 8801 已被其他进程占用', port: 8801 },
};

const ORDER_KEY = 'tollamo-order';
const THEME_KEY = 'tollamo-theme';
const POP_GAP = 8;
const POP_MARGIN = 12;

const $ = (id) => document.getElementById(id);

// ---------- small helpers ----------

function esc(s) {
  return String(s == null ? '' : s)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

function errText(e) {
  return typeof e === 'string' ? e : String(e);
}

function alertErr(e) {
  window.alert(errText(e));
}

// Ids come from a file the user may edit; never let one resolve to an inherited property.
function statusEntry(id) {
  return Object.prototype.hasOwnProperty.call(statuses, id) ? statuses[id] : null;
}

function findServer(id) {
  return servers.find((s) => s.id === id) || null;
}

function isLoopback(url) {
  const u = String(url || '');
  return u.includes('127.0.0.1') || u.includes('localhost');
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function sameIds(a, b) {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

// Stable sort of a server list (`servers` by default) in place by the position of each id in
// `ids`; unknown ids last.
function sortServersBy(ids, list = servers) {
  const pos = new Map(ids.map((id, i) => [id, i]));
  const at = (id) => (pos.has(id) ? pos.get(id) : 999);
  list.sort((a, b) => at(a.id) - at(b.id));
}

// Local storage may be missing or refuse writes; the choice is then just not remembered.
function storeGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (e) {
    return null;
  }
}

function storeSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch (e) {
    /* not remembered */
  }
}

function rowById(id) {
  return Array.from($('server-tbody').rows).find((r) => r.dataset.id === id) || null;
}

// ---------- status, table, log ----------

function statusOf(id, cfg) {
  const st = statusEntry(id);
  if (st) return st;
  if (!statusesKnown) return { status: 'unknown', detail: '', port: cfg ? cfg.port : 0 };
  return { status: cfg && cfg.auto_start ? 'stopped' : 'disabled', detail: '', port: cfg ? cfg.port : 0 };
}

function statusRecord(ev) {
  return { status: ev.status, detail: ev.detail == null ? '' : String(ev.detail), port: ev.port };
}

function logError(id, detail) {
  const cfg = findServer(id);
  log(`✖ ${cfg ? cfg.name : id} 错误：${detail}`, 'log-err');
}

function onStatusChanged(ev) {
  if (!ev || ev.id == null) return;
  heardIds.add(ev.id);
  eventCounts.set(ev.id, (eventCounts.get(ev.id) || 0) + 1);
  statuses[ev.id] = statusRecord(ev);
  const detail = statuses[ev.id].detail;
  const cfg = findServer(ev.id);
  const name = cfg ? cfg.name : ev.id;
  if (ev.status === 'running') log(`✔ ${name} 启动于 ${detail}`, 'log-ok');
  else if (ev.status === 'stopped') log(`■ ${name} 已停止`);
  else if (ev.status === 'error') logError(ev.id, detail);
  render();
}

function renderActions(id, status) {
  const b = (label, act, accent) =>
    `<button type="button" class="btn-mini${accent ? ' accent' : ''}" data-act="${act}" data-id="${esc(id)}">${label}</button>`;
  switch (status) {
    case 'running':
      return b('打开', 'open', true) + b('QR', 'qr') + b('停止', 'stop');
    case 'starting':
    case 'unknown':
      return '<button type="button" class="btn-mini" disabled>…</button>';
    case 'error':
      return b('重试', 'start', true) + b('编辑', 'edit');
    default:
      return b('▶ 启动', 'start', true) + b('编辑', 'edit') + b('删除', 'del');
  }
}

function portText(cfg, st) {
  if (cfg.port === 0) return '自动';
  return st.port ? st.port : cfg.port;
}

function rowHtml(cfg) {
  const st = statusOf(cfg.id, cfg);
  const status = st.status;
  const text = Object.prototype.hasOwnProperty.call(STATUS_TEXT, status) ? STATUS_TEXT[status] : status;
  const detail = st.detail || '';
  const hasErr = status === 'error' && detail !== '';
  const dotTitle = hasErr ? `${text}：${detail}` : text;
  const id = esc(cfg.id);
  const url =
    status === 'running'
      ? `<a href="#" data-open="${id}" title="${esc(detail)}">${esc(detail)}</a>`
      : '<span class="muted">—</span>';
  return (
    `<tr data-id="${id}">` +
    '<td><div class="name-cell">' +
    `<span class="grip" data-grip="${id}" title="按住拖动调整顺序" aria-hidden="true">⠿</span>` +
    `<span class="chip bare ${esc(status)}"><span class="dot" role="img" aria-label="${esc(dotTitle)}" title="${esc(dotTitle)}"></span></span>` +
    `<span class="name-text" title="${esc(cfg.name)}">${esc(cfg.name)}</span>` +
    (hasErr ? `<span class="err-note" title="${esc(detail)}">${esc(detail)}</span>` : '') +
    '</div></td>' +
    `<td><div class="dir-cell" title="${esc(cfg.root_dir)}">${esc(cfg.root_dir)}</div></td>` +
    `<td class="port-cell">${esc(portText(cfg, st))}</td>` +
    `<td class="url-cell">${url}</td>` +
    `<td><div class="row-actions">${renderActions(cfg.id, status)}</div></td>` +
    '</tr>'
  );
}

function render() {
  // The bubble's anchor button is about to be replaced.
  if (pendingDelete !== null || popoverAnchor !== null) closeConfirm();
  $('server-tbody').innerHTML = servers.map(rowHtml).join('');
  $('empty-state').classList.toggle('hidden', servers.length > 0);
  updateSummary();
}

function updateSummary() {
  let running = 0;
  let errors = 0;
  for (const st of Object.values(statuses)) {
    if (st && st.status === 'running') running++;
    else if (st && st.status === 'error') errors++;
  }
  let text = `共 ${servers.length} 个 server，${running} 个运行中`;
  if (!statusesKnown) text = `共 ${servers.length} 个 server，正在读取状态…`;
  else if (errors > 0) text += `，${errors} 个错误`;
  $('status-summary').textContent = text;
}

function log(message, cls) {
  const box = $('log');
  const time = new Date().toLocaleTimeString('zh-CN', {
    hourCycle: 'h23',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
  });
  const line = document.createElement('div');
  line.className = 'log-line';
  line.innerHTML = `<span class="t">[${esc(time)}]</span><span${cls ? ` class="${esc(cls)}"` : ''}>${esc(message)}</span>`;
  box.appendChild(line);
  box.scrollTop = box.scrollHeight;
}

// ---------- single-server actions ----------

// A command's answer as a promise, also when the bridge throws at once.
function command(name, args) {
  try {
    return Promise.resolve(invoke(name, args || {}));
  } catch (e) {
    return Promise.reject(e);
  }
}

// The outcome of a start arrives as status events; only a refusal comes back here.
function startServer(id) {
  command('start_server', { id }).catch(alertErr);
}

function stopServer(id) {
  command('stop_server', { id }).catch(() => {});
}

function stopAll() {
  command('stop_all', {}).catch(() => {});
}

function openInBrowser(id) {
  const st = statusEntry(id);
  const url = st ? st.detail : '';
  if (!url) return;
  command('open_url', { url }).catch(() => {});
}

function onTableClick(e) {
  const target = e.target instanceof Element ? e.target : null;
  if (!target) return;
  const link = target.closest('[data-open]');
  if (link) {
    e.preventDefault();
    openInBrowser(link.dataset.open);
    return;
  }
  const btn = target.closest('[data-act]');
  if (!btn) return;
  const id = btn.dataset.id;
  switch (btn.dataset.act) {
    case 'start':
      startServer(id);
      break;
    case 'stop':
      stopServer(id);
      break;
    case 'open':
      openInBrowser(id);
      break;
    case 'qr':
      showQr(id);
      break;
    case 'edit': {
      const cfg = findServer(id);
      if (cfg) openModal(cfg);
      break;
    }
    case 'del':
      askDeleteServer(id, btn);
      break;
  }
}

// ---------- editor ----------

function newServerId() {
  return Math.random().toString(16).slice(2, 8);
}

function openModal(cfg) {
  const rec = cfg || null;
  editingId = rec ? rec.id : null;
  $('modal-title').textContent = rec ? '编辑 Server' : '新增 Server';
  $('f-name').value = rec ? rec.name || '' : '';
  $('f-dir').value = rec ? rec.root_dir || '' : '';
  $('f-index').value = rec ? rec.index_file || '' : '';
  const auto = !rec || rec.port === 0;
  $('f-auto-port').checked = auto;
  $('f-port').value = rec && rec.port ? rec.port : 8000;
  $('f-port').disabled = auto;
  $('f-autostart').checked = !!(rec && rec.auto_start);
  $('f-lan').checked = !!(rec && rec.lan_access);
  $('f-spa').checked = !!(rec && rec.spa_fallback);
  $('form-error').classList.add('hidden');
  $('modal-backdrop').classList.remove('hidden');
}

function closeModal() {
  $('modal-backdrop').classList.add('hidden');
}

function showFormError(text) {
  const el = $('form-error');
  el.textContent = text;
  el.classList.remove('hidden');
}

// Splits a picked home-page file against the root folder field: a file inside the root becomes
// a path relative to it; with no root yet, the file's folder becomes the root.
function resolvePickedFile(rootText, picked) {
  const root = String(rootText == null ? '' : rootText).trim();
  const path = String(picked);
  if (root === '') {
    const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    if (cut > 0) return { dir: path.slice(0, cut), index: path.slice(cut + 1) };
    return { dir: '', index: path };
  }
  const base = root.replace(/\/+$/, '');
  if (base !== '' && path.startsWith(base + '/')) {
    return { dir: root, index: path.slice(base.length + 1) };
  }
  return { dir: root, index: path };
}

async function browseDir() {
  try {
    const picked = await invoke('pick_dir', {});
    if (picked) $('f-dir').value = picked;
  } catch (e) {
    alertErr(e);
  }
}

async function browseIndex() {
  try {
    const startDir = $('f-dir').value.trim() || null;
    const picked = await invoke('pick_file', { startDir });
    if (!picked) return;
    const r = resolvePickedFile($('f-dir').value, picked);
    if (r.dir) $('f-dir').value = r.dir;
    $('f-index').value = r.index;
  } catch (e) {
    alertErr(e);
  }
}

async function onFormSubmit(e) {
  e.preventDefault();
  const name = $('f-name').value.trim();
  const rootDir = $('f-dir').value.trim();
  if (!name || !rootDir) {
    showFormError('名称与根目录为必填项');
    return;
  }
  const editing = editingId;
  const port = $('f-auto-port').checked ? 0 : parseInt($('f-port').value, 10);
  const cfg = {
    id: editing || newServerId(),
    name,
    root_dir: rootDir,
    port: Number.isNaN(port) ? null : port,
    index_file: $('f-index').value.trim(),
    auto_start: $('f-autostart').checked,
    lan_access: $('f-lan').checked,
    spa_fallback: $('f-spa').checked,
    created_at: new Date().toISOString(),
  };
  // One save at a time: a second click while the first is on its way would send it twice.
  const submit = $('server-form').querySelector('[type="submit"]');
  submit.disabled = true;
  try {
    await invoke(editing ? 'update_server' : 'add_server', { cfg });
  } catch (err) {
    showFormError(errText(err));
    return;
  } finally {
    submit.disabled = false;
  }
  const i = servers.findIndex((s) => s.id === cfg.id);
  if (i >= 0) servers[i] = cfg;
  else servers.push(cfg);
  closeModal();
  render();
  startServer(cfg.id);
}

// ---------- QR dialog ----------

async function showQr(id) {
  const st = statusEntry(id);
  if (!st || st.status !== 'running') return;
  const url = st.detail;
  $('qr-url').textContent = url;
  try {
    $('qr-body').innerHTML = await invoke('qr_svg', { url });
  } catch (e) {
    $('qr-body').innerHTML = `<p class="qr-err">QR 生成失败：${esc(errText(e))}</p>`;
  }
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
}

// ---------- drag reordering (plain mouse events: the webview keeps native drag events) ----------

function onTableMouseDown(e) {
  if (e.button !== 0) return;
  const target = e.target instanceof Element ? e.target : null;
  const grip = target && target.closest('[data-grip]');
  if (!grip) return;
  e.preventDefault();
  startDrag(grip.dataset.grip);
}

function startDrag(id) {
  const row = rowById(id);
  if (!row) return;
  if (draggingId !== null) endDrag();
  draggingId = id;
  orderAtDragStart = servers.map((s) => s.id);
  row.classList.add('dragging');
  document.body.classList.add('is-dragging');
  window.addEventListener('mousemove', onDragMove);
  window.addEventListener('mouseup', onDragUp);
  window.addEventListener('keydown', onDragKey, true);
  const cfg = findServer(id);
  log(`⇅ 拖动中：${cfg ? cfg.name : id}（上下移动调整位置，松手保存，Esc 取消）`);
}

function onDragMove(e) {
  if (draggingId === null) return;
  const others = Array.from($('server-tbody').rows).filter((r) => r.dataset.id !== draggingId);
  let index = others.findIndex((r) => {
    const box = r.getBoundingClientRect();
    return box.top + box.height / 2 > e.clientY;
  });
  if (index < 0) index = others.length;
  const order = others.map((r) => r.dataset.id);
  order.splice(index, 0, draggingId);
  if (sameIds(order, servers.map((s) => s.id))) return;
  sortServersBy(order);
  render();
  const row = rowById(draggingId);
  if (row) row.classList.add('dragging');
}

function onDragUp() {
  if (draggingId === null) return;
  const id = draggingId;
  const changed = !sameIds(servers.map((s) => s.id), orderAtDragStart);
  endDrag();
  if (changed) {
    persistOrder();
    const cfg = findServer(id);
    log(`⇅ 已调整顺序并保存：${cfg ? cfg.name : id}`);
  }
}

function onDragKey(e) {
  if (draggingId === null || e.key !== 'Escape') return;
  e.preventDefault();
  e.stopImmediatePropagation();
  const before = orderAtDragStart;
  sortServersBy(before);
  endDrag();
  render();
  log('已取消拖动，顺序未改变');
}

function endDrag() {
  draggingId = null;
  orderAtDragStart = null;
  document.body.classList.remove('is-dragging');
  for (const row of document.querySelectorAll('#server-tbody tr.dragging')) row.classList.remove('dragging');
  window.removeEventListener('mousemove', onDragMove);
  window.removeEventListener('mouseup', onDragUp);
  window.removeEventListener('keydown', onDragKey, true);
}

function persistOrder() {
  command('reorder_servers', { ids: servers.map((s) => s.id) }).catch(alertErr);
}

// ---------- delete confirmation ----------

function askDeleteServer(id, anchor) {
  const cfg = findServer(id);
  if (!cfg) return;
  pendingDelete = id;
  popoverAnchor = anchor;
  $('confirm-text').textContent = `确定删除「${cfg.name}」？`;
  $('confirm-sub').textContent = '只从列表移除，不会删除目录里的文件。';
  $('confirm-pop').classList.remove('hidden');
  positionConfirm(anchor);
  $('confirm-cancel').focus({ preventScroll: true });
}

function positionConfirm(anchor) {
  if (!anchor || !anchor.isConnected) return;
  const pop = $('confirm-pop');
  const b = anchor.getBoundingClientRect();
  // Layout sizes, not the bounding box: the entrance animation scales the bubble.
  const w = pop.offsetWidth;
  const h = pop.offsetHeight;
  const vw = window.innerWidth;
  const vh = window.innerHeight;
  let left = b.right - w;
  left = Math.max(POP_MARGIN, Math.min(left, vw - w - POP_MARGIN));
  let top = b.bottom + POP_GAP;
  let above = false;
  if (top + h > vh - POP_MARGIN) {
    const upTop = b.top - h - POP_GAP;
    if (upTop >= POP_MARGIN) {
      top = upTop;
      above = true;
    } else {
      top = Math.min(b.bottom + POP_GAP, vh - h - POP_MARGIN);
    }
  }
  pop.style.left = `${Math.round(left)}px`;
  pop.style.top = `${Math.round(top)}px`;
  pop.classList.toggle('above', above);
}

function closeConfirm() {
  pendingDelete = null;
  popoverAnchor = null;
  $('confirm-pop').classList.add('hidden');
}

function confirmIsOpen() {
  return !$('confirm-pop').classList.contains('hidden');
}

// Whether the anchor can still be seen: a row button scrolled out of the table card, or under
// its fixed header row, leaves the bubble pointing at nothing. Half a button still counts.
function anchorInView(anchor) {
  const card = anchor.closest('.table-card');
  if (!card) return true;
  const b = anchor.getBoundingClientRect();
  const c = card.getBoundingClientRect();
  const head = card.querySelector('th');
  const top = head ? Math.max(c.top, head.getBoundingClientRect().bottom) : c.top;
  const mid = b.top + b.height / 2;
  return mid >= top && mid <= c.bottom;
}

function onViewportChange() {
  if (!confirmIsOpen()) return;
  if (!popoverAnchor || !popoverAnchor.isConnected || !anchorInView(popoverAnchor)) closeConfirm();
  else positionConfirm(popoverAnchor);
}

function onOutsidePress(e) {
  if (!confirmIsOpen()) return;
  const target = e.target instanceof Element ? e.target : null;
  if (target && $('confirm-pop').contains(target)) return;
  // Another row's delete button re-targets the bubble on its click instead.
  if (target && target.closest('#server-tbody [data-act="del"]')) return;
  closeConfirm();
}

function onConfirmKey(e) {
  if (e.key !== 'Escape' || !confirmIsOpen()) return;
  e.stopPropagation();
  closeConfirm();
}

async function removeServer(id) {
  try {
    await invoke('remove_server', { id });
  } catch (e) {
    alertErr(e);
  }
  heardIds.add(id);
  const i = servers.findIndex((s) => s.id === id);
  const name = i >= 0 ? servers[i].name : id;
  if (i >= 0) servers.splice(i, 1);
  delete statuses[id];
  log(`🗑 已删除 ${name}`);
  render();
}

// ---------- help ----------

function helpIsOpen() {
  return !$('help-backdrop').classList.contains('hidden');
}

function openHelp() {
  $('help-backdrop').classList.remove('hidden');
  $('help-backdrop').querySelector('.help-body').scrollTop = 0;
  $('help-ok').focus({ preventScroll: true });
}

function closeHelp() {
  $('help-backdrop').classList.add('hidden');
}

function isTyping(el) {
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT');
}

function onHelpKey(e) {
  if (e.key === 'Escape') {
    if (helpIsOpen()) closeHelp();
    return;
  }
  if (e.key === '?' && !isTyping(e.target) && !isTyping(document.activeElement)) {
    e.preventDefault();
    if (helpIsOpen()) closeHelp();
    else openHelp();
  }
}

// ---------- theme ----------

const darkQuery = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;

function storedTheme() {
  const t = storeGet(THEME_KEY);
  return t === 'light' || t === 'dark' ? t : null;
}

function applyTheme(theme) {
  document.documentElement.setAttribute('data-theme', theme === 'dark' ? 'dark' : 'light');
}

function initTheme() {
  const saved = storedTheme();
  if (saved) applyTheme(saved);
  else applyTheme(darkQuery && darkQuery.matches ? 'dark' : 'light');
}

function onSystemThemeChange(e) {
  if (storeGet(THEME_KEY) === null) applyTheme(e.matches ? 'dark' : 'light');
}

function toggleTheme() {
  const next = document.documentElement.getAttribute('data-theme') === 'dark' ? 'light' : 'dark';
  applyTheme(next);
  storeSet(THEME_KEY, next);
}

// ---------- wiring ----------

// A click that began inside the dialog box and ended on the backdrop is not a click outside.
function closeOnBackdrop(backdrop, close) {
  let pressedOnBackdrop = false;
  backdrop.addEventListener('mousedown', (e) => {
    pressedOnBackdrop = e.target === backdrop;
  });
  backdrop.addEventListener('click', (e) => {
    if (e.target === backdrop && pressedOnBackdrop) close();
    pressedOnBackdrop = false;
  });
}

function wire() {
  $('btn-add').addEventListener('click', () => openModal());
  $('btn-stop-all').addEventListener('click', stopAll);
  $('btn-help').addEventListener('click', openHelp);
  $('btn-theme').addEventListener('click', toggleTheme);

  const tbody = $('server-tbody');
  tbody.addEventListener('click', onTableClick);
  tbody.addEventListener('mousedown', onTableMouseDown);

  $('server-form').addEventListener('submit', onFormSubmit);
  $('btn-cancel').addEventListener('click', closeModal);
  $('f-auto-port').addEventListener('change', () => {
    $('f-port').disabled = $('f-auto-port').checked;
  });
  $('f-dir-browse').addEventListener('click', browseDir);
  $('f-index-browse').addEventListener('click', browseIndex);
  closeOnBackdrop($('modal-backdrop'), closeModal);

  $('qr-close').addEventListener('click', closeQr);
  $('qr-enable-lan').addEventListener('click', () => {
    const id = $('qr-enable-lan').dataset.id;
    if (id) enableLanAndRestart(id);
  });
  closeOnBackdrop($('qr-backdrop'), closeQr);

  $('help-close').addEventListener('click', closeHelp);
  $('help-ok').addEventListener('click', closeHelp);
  closeOnBackdrop($('help-backdrop'), closeHelp);

  $('confirm-cancel').addEventListener('click', closeConfirm);
  $('confirm-ok').addEventListener('click', () => {
    const id = pendingDelete;
    closeConfirm();
    if (id !== null) removeServer(id);
  });
  document.addEventListener('mousedown', onOutsidePress);
  window.addEventListener('scroll', onViewportChange, true);
  window.addEventListener('resize', onViewportChange);

  // Bubble first, then help: one Escape closes both.
  document.addEventListener('keydown', onConfirmKey);
  document.addEventListener('keydown', onHelpKey);

  if (darkQuery) darkQuery.addEventListener('change', onSystemThemeChange);
}

function useDemoData() {
  servers = MOCK_SERVERS;
  statuses = MOCK_STATUS;
  statusesKnown = true;
}

// ---------- browser preview: a stand-in for the host bridge ----------

const PREVIEW_TEXT = {
  pick_dir: '当前是浏览器预览模式，无法调起系统目录选择器。\n请在 Tollamo 应用窗口中使用该功能，或手动输入目录路径。',
  pick_file: '当前是浏览器预览模式，无法调起系统文件选择器。\n请在 Tollamo 应用窗口中使用该功能，或手动输入文件名。',
};

// Answers the page's commands from the demo data, keeps its own table of statuses (the demo
// statuses, changed in place) and reports every change as a status-changed event, as the app
// does. Commands run at once, so a start shows "starting" in the same turn as the click.
function previewBridge() {
  const listeners = new Map();
  const table = MOCK_STATUS;
  const running = (id) => Object.prototype.hasOwnProperty.call(table, id) && table[id].status === 'running';
  const emit = (id, status, detail, port) => {
    table[id] = { status, detail, port };
    for (const handler of listeners.get('status-changed') || []) {
      handler({ event: 'status-changed', payload: { id, status, detail, port } });
    }
  };
  const address = (cfg) =>
    cfg && cfg.lan_access
      ? `http://192.168.0.25:${cfg.port || 8000}/`
      : `http://127.0.0.1:${cfg ? cfg.port : 0}/`;
  const commands = {
    list_servers() {
      try {
        const order = JSON.parse(storeGet(ORDER_KEY));
        if (Array.isArray(order)) sortServersBy(order, MOCK_SERVERS);
      } catch (e) {
        /* no stored order */
      }
      return MOCK_SERVERS;
    },
    list_statuses: () => Object.keys(table).map((id) => Object.assign({ id }, table[id])),
    start_server({ id }) {
      if (running(id)) return null;
      const cfg = findServer(id);
      const port = cfg ? cfg.port : 0;
      emit(id, 'starting', '启动中…', port);
      setTimeout(() => emit(id, 'running', address(findServer(id) || cfg), port), 700);
      return null;
    },
    stop_server({ id }) {
      emit(id, 'stopped', '已停止', 0);
      return null;
    },
    stop_all() {
      for (const id of Object.keys(table)) if (running(id)) emit(id, 'stopped', '已停止', 0);
      return null;
    },
    // A running server is restarted with the new record, as the app does.
    update_server({ cfg }) {
      if (running(cfg.id)) emit(cfg.id, 'running', address(cfg), cfg.port);
      return null;
    },
    add_server: () => null,
    remove_server({ id }) {
      delete table[id];
      return null;
    },
    reorder_servers({ ids }) {
      storeSet(ORDER_KEY, JSON.stringify(ids));
      return null;
    },
    open_url({ url }) {
      window.open(url, '_blank', 'noopener');
      return null;
    },
    qr_svg: () => '<img src="qr-demo.svg" alt="QR" width="220" height="220">',
    pick_dir() {
      throw PREVIEW_TEXT.pick_dir;
    },
    pick_file() {
      throw PREVIEW_TEXT.pick_file;
    },
  };
  return {
    core: {
      invoke(name, args) {
        if (!Object.prototype.hasOwnProperty.call(commands, name)) {
          return Promise.reject(`预览模式不支持命令：${name}`);
        }
        try {
          return Promise.resolve(commands[name](args || {}));
        } catch (e) {
          return Promise.reject(e);
        }
      },
    },
    event: {
      listen(name, handler) {
        if (!listeners.has(name)) listeners.set(name, []);
        listeners.get(name).push(handler);
        return Promise.resolve(() => {
          const list = listeners.get(name);
          const i = list.indexOf(handler);
          if (i >= 0) list.splice(i, 1);
        });
      },
    },
  };
}

// ---------- start-up ----------

// Resolves when `promise` settles or after `ms`, whichever comes first; never rejects.
function settleWithin(promise, ms) {
  let timer = null;
  const late = new Promise((resolve) => {
    timer = setTimeout(resolve, ms);
  });
  return Promise.race([promise.catch(() => {}), late]).finally(() => clearTimeout(timer));
}

// Servers may have changed state before the page listened (the automatic starts run at launch):
// ask for the current statuses once subscribed. An id with news since then keeps it. Without the
// command (an older app) the page goes on with events alone. Resolves with the records taken
// from the answer; never rejects.
async function loadStatuses() {
  let records = null;
  try {
    records = await invoke('list_statuses', {});
  } catch (e) {
    /* events alone */
  }
  const taken = [];
  if (Array.isArray(records)) {
    for (const r of records) {
      if (!r || r.id == null || heardIds.has(r.id)) continue;
      statuses[r.id] = statusRecord(r);
      taken.push(r);
    }
  }
  statusesKnown = true;
  render();
  return taken;
}

// A start that failed before the page listened is told in the log as a live failure is.
function logEarlierErrors(records) {
  for (const r of records) {
    if (r.status === 'error') logError(r.id, statusRecord(r).detail);
  }
}

async function init() {
  if (!hasBridge) $('mode-badge').classList.remove('hidden');
  try {
    const list = await invoke('list_servers', {});
    if (!Array.isArray(list)) throw new Error('list_servers');
    servers = list;
    await bridge.event.listen('status-changed', (e) => onStatusChanged(e && e.payload));
  } catch (e) {
    $('mode-badge').textContent = '后端连接失败';
    $('mode-badge').classList.remove('hidden');
    log(`✖ 后端连接失败：${errText(e)}`, 'log-err');
    useDemoData();
    render();
    return;
  }
  // The rows are first drawn with the statuses, so that no frame shows a running server as
  // stopped. A snapshot slower than the bound lands when it comes; the rows wait for it drawn
  // neutral.
  const snapshot = loadStatuses();
  await settleWithin(snapshot, 5000);
  render();
  // The first log line tells injected scripts that the page is ready, statuses included.
  if (hasBridge) log(`已连接后端，加载 ${servers.length} 个 server`, 'log-ok');
  else log('浏览器预览模式（mock 数据），应用内将连接真实后端');
  // The preview's statuses are demo data: nothing was started there.
  if (hasBridge) snapshot.then(logEarlierErrors);
}

initTheme();
hasBridge = !!(window.__TOLLAMO__ && window.__TOLLAMO__.core);
bridge = hasBridge ? window.__TOLLAMO__ : previewBridge();
invoke = bridge.core.invoke.bind(bridge.core);
wire();
init();
