// Wiring and start-up. Last of the page's scripts: it names what every earlier one declares.
'use strict';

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
  $('f-dir').addEventListener('change', refreshFolderHints);
  $('f-coi').addEventListener('change', showIsolationHint);
  $('f-index-browse').addEventListener('click', browseIndex);
  closeOnBackdrop($('modal-backdrop'), closeModal);

  $('qr-close').addEventListener('click', closeQr);
  $('qr-trust-desktop').addEventListener('click', trustOnDesktop);
  $('qr-enable-lan').addEventListener('click', () => {
    const id = $('qr-enable-lan').dataset.id;
    if (id) enableLanAndRestart(id);
  });
  closeOnBackdrop($('qr-backdrop'), closeQr);

  $('help-close').addEventListener('click', closeHelp);
  $('help-ok').addEventListener('click', closeHelp);
  $('login-start').addEventListener('change', onLoginStartChange);
  $('cert-regenerate').addEventListener('click', regenerateCertificate);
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
    listenArrivals();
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
  if (hasBridge) showCloseHintIfOwed();
  // The preview's statuses are demo data: nothing was started there.
  if (hasBridge) snapshot.then(logEarlierErrors);
}

initTheme();
hasBridge = !!(window.__TOLLAMO__ && window.__TOLLAMO__.core);
bridge = hasBridge ? window.__TOLLAMO__ : previewBridge();
invoke = bridge.core.invoke.bind(bridge.core);
wire();
// Before the first command: the bridge may already have ended (a window of an earlier run).
if (hasBridge) bridge.event.listen('bridge-state', onBridgeState);
wireCloseHint();
init();
