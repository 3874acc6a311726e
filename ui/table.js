// The server table: status resolution, rows, the summary line, row actions, drag reordering
// and the delete confirmation.
'use strict';

// ---------- status, table ----------

function statusOf(id, cfg) {
  const st = statusEntry(id);
  if (st) return st;
  if (!statusesKnown) return { status: 'unknown', detail: '', port: cfg ? cfg.port : 0 };
  return { status: cfg && cfg.auto_start ? 'stopped' : 'disabled', detail: '', port: cfg ? cfg.port : 0 };
}

function statusRecord(ev) {
  const record = { status: ev.status, detail: ev.detail == null ? '' : String(ev.detail), port: ev.port };
  if (ev.watch === 'live' || ev.watch === 'polling') record.watch = ev.watch;
  return record;
}

function logError(id, detail) {
  const cfg = findServer(id);
  log(`✖ ${cfg ? cfg.name : id} 错误：${detail}`, 'log-err');
}

function onStatusChanged(ev) {
  if (!ev || ev.id == null) return;
  heardIds.add(ev.id);
  eventCounts.set(ev.id, (eventCounts.get(ev.id) || 0) + 1);
  // A running server says again how it watches its folder: no second "started" line for that.
  const wasRunning = statuses[ev.id] && statuses[ev.id].status === 'running';
  statuses[ev.id] = statusRecord(ev);
  const detail = statuses[ev.id].detail;
  const cfg = findServer(ev.id);
  const name = cfg ? cfg.name : ev.id;
  if (ev.status === 'running' && !(wasRunning && ev.watch)) log(`✔ ${name} 启动于 ${detail}`, 'log-ok');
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

// A running server with live reload: a small mark, with how its folder is watched.
const WATCH_TEXT = { live: '实时', polling: '轮询' };
const WATCH_TITLE = {
  live: '保存后自动刷新：系统通知文件变化（实时）',
  polling: '保存后自动刷新：此文件夹收不到系统通知，每秒检查一次（轮询）',
};
function liveMark(cfg, st) {
  if (!cfg.live_reload || st.status !== 'running') return '';
  const how = st.watch && WATCH_TEXT[st.watch] ? st.watch : '';
  const title = how ? WATCH_TITLE[how] : '保存后自动刷新';
  return `<span class="live-mark${how ? ` ${how}` : ''}" title="${esc(title)}">⟳${how ? ` ${WATCH_TEXT[how]}` : ''}</span>`;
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
    liveMark(cfg, st) +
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

// ---------- single-server actions ----------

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

const POP_GAP = 8;
const POP_MARGIN = 12;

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
