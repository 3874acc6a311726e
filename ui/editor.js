// The editor dialog: a new server or a change to one, with the native pickers.
'use strict';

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
  $('f-live').checked = !!(rec && rec.live_reload);
  $('f-https').checked = !!(rec && rec.https);
  $('f-coi').checked = !!(rec && rec.cross_origin_isolation);
  refreshFolderHints();
  $('form-error').classList.add('hidden');
  $('modal-backdrop').classList.remove('hidden');
}

// What the folder in the editor looks like it needs: an export that runs threaded WebAssembly
// asks for the isolation switch, and the switch's hint line says so while it is off. Only the
// answer for the folder still in the field counts.
let folderHintsFor = null;
let folderIsolationEvidence = [];
let isolationHintText = null; // the line as the page file has it

function showIsolationHint() {
  const el = $('f-coi-hint');
  if (isolationHintText === null) isolationHintText = el.textContent;
  const suggest = folderIsolationEvidence.length > 0 && !$('f-coi').checked;
  el.textContent = suggest
    ? `发现 ${folderIsolationEvidence.join('、')}：像是多线程 WebAssembly 导出，建议勾选。`
    : isolationHintText;
  el.classList.toggle('form-suggest', suggest);
}

async function refreshFolderHints() {
  const path = $('f-dir').value.trim();
  folderHintsFor = path;
  folderIsolationEvidence = [];
  showIsolationHint();
  if (path === '') return;
  let hints = null;
  try {
    hints = await command('folder_hints', { path });
  } catch (e) {
    return; // only a hint: without it the editor works as before
  }
  if (folderHintsFor !== path) return;
  folderIsolationEvidence = hints && Array.isArray(hints.isolation) ? hints.isolation : [];
  showIsolationHint();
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
    if (picked) {
      $('f-dir').value = picked;
      refreshFolderHints();
    }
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
    if (r.dir && r.dir !== $('f-dir').value) {
      $('f-dir').value = r.dir;
      refreshFolderHints();
    }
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
    cross_origin_isolation: $('f-coi').checked,
    created_at: new Date().toISOString(),
  };
  // Optional switches go only when on, as the list file keeps them.
  if ($('f-live').checked) cfg.live_reload = true;
  if ($('f-https').checked) cfg.https = true;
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
