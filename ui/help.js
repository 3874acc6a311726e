// The event log, the help dialog (with the start-at-login switch and the certificate reset), the
// hint after the first close of the window, and the light and dark themes.
'use strict';

// ---------- log ----------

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

// ---------- help ----------

function helpIsOpen() {
  return !$('help-backdrop').classList.contains('hidden');
}

function openHelp() {
  $('help-backdrop').classList.remove('hidden');
  $('help-backdrop').querySelector('.help-body').scrollTop = 0;
  $('help-ok').focus({ preventScroll: true });
  // Read each time: the desktop's own settings may have changed the entry meanwhile.
  loginStartRead = readLoginStart();
}

// ---------- start at login ----------

// The system's entry is the truth; the switch shows what the program read back.
function showLoginStart(state) {
  const box = $('login-start');
  box.checked = !!(state && state.on);
  const note = $('login-start-note');
  note.classList.remove('err');
  note.textContent = (state && state.note) || '';
}

function loginStartFailed(e) {
  const note = $('login-start-note');
  note.classList.add('err');
  note.textContent = errText(e);
}

let loginStartBusy = false;
let loginStartRead = Promise.resolve(); // the latest read of the entry, settled when shown

async function readLoginStart() {
  const box = $('login-start');
  if (!hasBridge) {
    box.disabled = true;
    $('login-start-note').textContent = '浏览器预览模式下无法设置，请在 Tollamo 应用窗口中操作。';
    return;
  }
  if (loginStartBusy) return;
  try {
    const state = await command('login_start', {});
    if (!loginStartBusy) showLoginStart(state); // a change under way answers for itself
  } catch (e) {
    if (!loginStartBusy) loginStartFailed(e);
  }
}

async function onLoginStartChange() {
  const box = $('login-start');
  const want = box.checked;
  loginStartBusy = true;
  box.disabled = true;
  try {
    showLoginStart(await command('set_login_start', { on: want }));
  } catch (e) {
    box.checked = !want;
    loginStartFailed(e);
  } finally {
    box.disabled = false;
    loginStartBusy = false;
  }
}

// ---------- certificate reset ----------

const REGENERATE_WARNING =
  '重新生成证书后，旧证书立即作废：所有信任过它的手机和电脑都必须重新扫码安装新证书，否则打开时会出现证书警告。\n' +
  '正在运行的 HTTPS server 会随之重启。\n\n确定要重新生成吗？';

let certBusy = false;

// Asks first (the app's confirmation box answers through a promise, a browser's at once), and
// does nothing unless the user agrees.
async function regenerateCertificate() {
  if (certBusy) return;
  certBusy = true;
  const btn = $('cert-regenerate');
  const note = $('cert-note');
  try {
    let agreed = false;
    try {
      agreed = (await Promise.resolve(window.confirm(REGENERATE_WARNING))) === true;
    } catch (e) {
      agreed = false;
    }
    if (!agreed) return;
    btn.disabled = true;
    btn.textContent = '正在重新生成…';
    try {
      const info = await command('regenerate_certificate', {});
      note.classList.remove('err');
      note.innerHTML = `已生成新证书，指纹（SHA-256）：<code>${esc(info && info.fingerprint)}</code>。请在每台手机和电脑上重新安装。`;
      log('🔒 已重新生成证书：各设备需重新安装');
    } catch (e) {
      note.classList.add('err');
      note.textContent = errText(e);
    }
    note.classList.remove('hidden');
  } finally {
    btn.disabled = false;
    btn.textContent = '重新生成证书';
    certBusy = false;
  }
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

// ---------- the first close ----------

// Closing the window does not quit: Tollamo and its servers go on in the tray. The first time,
// the page says so, and how to quit, when the window is next seen; the close itself is obeyed
// at once. Page storage keeps where that stands: "owed" after the first close, "told" once said.
const CLOSE_HINT_KEY = 'tollamo-close-hint';

function noteWindowClosed() {
  if (!storeGet(CLOSE_HINT_KEY)) storeSet(CLOSE_HINT_KEY, 'owed');
}

function showCloseHintIfOwed() {
  if (document.visibilityState !== 'visible' || storeGet(CLOSE_HINT_KEY) !== 'owed') return;
  storeSet(CLOSE_HINT_KEY, 'told');
  $('close-hint').classList.remove('hidden');
}

function hideCloseHint() {
  $('close-hint').classList.add('hidden');
}

// The webview's window hides on a close and tells the page ("window-closed"); it is this page
// that shows again. The page host's window is a browser window served over http, which goes
// with its page: its page leaving is the close (not when the program ended the bridge first, as
// a quit does), and the next window's page says it; a reload leaves and comes back at once, and
// takes the debt back.
function wireCloseHint() {
  const nav = performance.getEntriesByType ? performance.getEntriesByType('navigation')[0] : null;
  if (nav && nav.type === 'reload' && storeGet(CLOSE_HINT_KEY) === 'owed') storeSet(CLOSE_HINT_KEY, '');
  if (hasBridge) Promise.resolve(bridge.event.listen('window-closed', noteWindowClosed)).catch(() => {});
  window.addEventListener('pagehide', (e) => {
    if (hasBridge && /^https?:$/.test(location.protocol) && !bridgeEnded && !e.persisted) noteWindowClosed();
  });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') showCloseHintIfOwed();
    else hideCloseHint(); // seen once; a later showing does not bring it back
  });
  $('close-hint-ok').addEventListener('click', hideCloseHint);
}

// ---------- theme ----------

const THEME_KEY = 'tollamo-theme';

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
