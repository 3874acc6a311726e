// Page state, the helpers every part uses, and the bridge. The page is a few classic scripts on
// purpose, loaded in order by index.html into one global scope: every binding is script-level,
// so scripts the app injects later (the self-test) can read the state and replace functions by
// name. Every action is a command sent through a bridge: the host bridge (`__TOLLAMO__`,
// injected before these scripts) in the app, or, in a plain browser, the preview's stand-in that
// answers from demo data and simulates starts and stops with the same status events. Code that
// runs at load uses only what an earlier script declared; the start-up (start.js) comes last.
'use strict';

// ---------- state ----------

let servers = [];
let statuses = {};
let hasBridge = false; // the host bridge was there at load (else: browser preview)
let bridge = null; // { core: { invoke }, event: { listen } }: the host bridge or the preview's
let invoke = null; // bridge.core.invoke, bound
let bridgeEnded = false; // the program ended the bridge for good (it quit, or a newer window)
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

// ---------- the bridge ----------

// A command's answer as a promise, also when the bridge throws at once.
function command(name, args) {
  try {
    return Promise.resolve(invoke(name, args || {}));
  } catch (e) {
    return Promise.reject(e);
  }
}

// The host bridge's own state (event "bridge-state"): while the program cannot be reached, or
// once it has ended, the page says so in one line and takes no clicks; an ended page closes its
// window where the browser allows a page to.
function onBridgeState(e) {
  const s = e && e.payload;
  if (!s || typeof s !== 'object') return;
  if (s.state === 'ended') bridgeEnded = true;
  if (s.state === 'connected') {
    showCutOff(null);
    return;
  }
  const text = String(s.text || '');
  if ($('bridge-notice').textContent !== text) log(text, 'log-err');
  showCutOff(text);
  if (s.state === 'ended' && s.close) window.close();
}

// `text` null: the page works again.
function showCutOff(text) {
  const notice = $('bridge-notice');
  const cut = text !== null;
  notice.textContent = cut ? text : '';
  notice.classList.toggle('hidden', !cut);
  document.body.classList.toggle('is-cut-off', cut);
  for (const el of document.body.children) {
    if (el !== notice && el.tagName !== 'SCRIPT') el.inert = cut;
  }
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
    // Demo folders whose name says "game" look like an engine's export.
    folder_hints: ({ path }) => ({
      isolation: /game|游戏/i.test(String(path)) ? ['index.pck', 'index.wasm'] : [],
    }),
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
