// The script the page host serves before the page's own script (index.html gets a tag for it):
// the same global __TOLLAMO__ bridge as in the webview, carried over one WebSocket to the
// program, plus alert/confirm through the program's message boxes.
//
// The window is opened on the page's address with the token in the fragment, which no request
// carries. The script moves the token into the tab's session storage (so a reload of this tab
// still has it, and no other tab or origin ever does), takes it out of the address, and presents
// it as the first message on the socket. Without a token there is no bridge: the page then runs
// in its preview mode, as when opened from the folder.
//
// How the bridge stands is told to the page as the event "bridge-state" (also to a listener
// that subscribes later, with the last state): {state: "lost", text} when the socket has stayed
// closed for a while (it keeps trying), {state: "connected"} when it is back, and {state:
// "ended", text, close} when it is over for good: the program said it is ending ("closing", or
// the socket's close code), a newer window took over, or the token was refused. `close` says
// whether the window should close itself.
#pragma once

#include <string>

#include "shell/bridge_listeners_script.hpp"

namespace tollamo::shell {

// Where the host serves the script and the socket. Page files never start with a dot (the
// table generator skips hidden names), so these cannot shadow one.
inline constexpr const char* kPageBridgeScriptPath = "/.tollamo/bridge.js";
inline constexpr const char* kPageBridgeSocketPath = "/.tollamo/bridge";

// Close codes of the socket after which the page must not reconnect.
inline constexpr int kPageCloseReplaced = 4001;  // a newer window took over
inline constexpr int kPageCloseEnded = 4002;     // the program is ending
inline constexpr int kPageCloseRefused = 4003;   // no or a wrong token

inline const std::string kPageBridgeScript = std::string(R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__TOLLAMO__')) return;
  const KEY = 'tollamo-bridge-token';
  const given = /^#token=([0-9a-f]{32})$/.exec(location.hash);
  let token = given ? given[1] : null;
  try {
    if (token) sessionStorage.setItem(KEY, token);
    else token = sessionStorage.getItem(KEY);
  } catch (e) { /* storage refused: this load still works, a reload shows the preview */ }
  if (given) {
    try { history.replaceState(history.state, '', location.pathname + location.search); } catch (e) {}
  }
  if (!token || !/^[0-9a-f]{32}$/.test(token)) return;

  const LOST = '与程序的连接已断开';
  const REPLACED = '此页面已被新打开的窗口取代';
  const REFUSED = '未获授权：请从程序的托盘菜单重新打开窗口';
  const ENDED = 'Tollamo 已退出，可以关闭此窗口';
  const CUT_OFF = '与 Tollamo 的连接已中断，正在重新连接…';
  const CUT_OFF_AFTER = 4000;  // ms without a socket before the page says so (a reload is shorter)
  const STATE = 'bridge-state';
  const address = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/.tollamo/bridge';
  const bare = (e) => (e && typeof e === 'object' && 'message' in e) ? String(e.message) : String(e);
  const pending = new Map();  // call id -> { resolve, reject }, sent and not answered
  const waiting = [];         // messages made while no authenticated socket was open
  let socket = null;
  let ready = false;
  let gone = null;            // the text every later call is rejected with, once the bridge ended
  let nextCall = 1;
  let retryDelay = 100;
  let lastState = null;       // the last "bridge-state" told, for listeners that come later
  let cutOffTimer = null;

  const send = (msg) => {
    socket.send(JSON.stringify(msg));
    const p = pending.get(msg.id);
    if (p) p.sent = true;
  };
  const call = (msg) => new Promise((resolve, reject) => {
    if (gone !== null) { reject(gone); return; }
    msg.id = nextCall++;
    pending.set(msg.id, { resolve, reject, sent: false });
    if (ready && socket) send(msg);
    else waiting.push(msg);
  });
  // Fails the calls already sent (they may or may not have run), or with `all` every call.
  const rejectCalls = (text, all) => {
    const failed = [];
    for (const [id, p] of pending) {
      if (all || p.sent) { pending.delete(id); failed.push(p); }
    }
    if (all) waiting.length = 0;
    for (const p of failed) p.reject(text);
  };

  function invoke(cmd, args) {
    let text;
    try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { return Promise.reject(bare(e)); }
    return call({ t: 'call', cmd: String(cmd), args: text === undefined ? 'null' : text })
      .then((value) => JSON.parse(value));
  }
)JS") + std::string(kBridgeListenersScript) + R"JS(
  function tell(state) {
    lastState = state;
    dispatch(STATE, JSON.stringify(state));
  }
  // No more calls and no more sockets.
  function end(text, close) {
    if (gone !== null) return;
    gone = text;
    clearTimeout(cutOffTimer);
    rejectCalls(gone, true);
    tell({ state: 'ended', text, close });
  }
  function listenPage(event, handler) {
    const unlisten = listen(event, handler);
    if (String(event) === STATE && lastState !== null && typeof handler === 'function') {
      const state = lastState;
      setTimeout(() => {
        try { handler({ event: STATE, id: 0, payload: state }); } catch (e) { console.error(e); }
      }, 0);
    }
    return unlisten;
  }

  function received(data) {
    let msg;
    try { msg = JSON.parse(data); } catch (e) { return; }
    if (!msg || typeof msg !== 'object') return;
    if (msg.t === 'ready') {
      ready = true;
      retryDelay = 100;
      clearTimeout(cutOffTimer);
      cutOffTimer = null;
      if (lastState !== null && lastState.state === 'lost') tell({ state: 'connected' });
      for (const m of waiting.splice(0)) send(m);
    } else if (msg.t === 'closing') {
      end(ENDED, true);
    } else if (msg.t === 'reply') {
      const p = pending.get(msg.id);
      if (!p) return;
      pending.delete(msg.id);
      if (msg.ok) p.resolve(msg.value);
      else p.reject(String(msg.error));
    } else if (msg.t === 'event') {
      dispatch(String(msg.event), msg.payload);
    } else if (msg.t === 'eval') {
      try { (0, eval)(String(msg.script)); } catch (e) { console.error(e); }
    }
  }
  function connect() {
    const ws = new WebSocket(address);
    socket = ws;
    ready = false;
    ws.onopen = () => ws.send(JSON.stringify({ t: 'auth', token }));
    ws.onmessage = (e) => { if (socket === ws) received(e.data); };
    ws.onclose = (e) => {
      if (socket !== ws) return;
      socket = null;
      ready = false;
      if (gone !== null) return;
      if (e.code === 4001 || e.code === 4002) {
        end(e.code === 4001 ? REPLACED : ENDED, true);
        return;
      }
      if (e.code === 4003) {
        end(REFUSED, false);
        return;
      }
      // Unsent calls wait for the next socket; a gap longer than a reload's is told.
      rejectCalls(LOST, false);
      if (cutOffTimer === null) {
        cutOffTimer = setTimeout(() => {
          if (!ready && gone === null) tell({ state: 'lost', text: CUT_OFF });
        }, CUT_OFF_AFTER);
      }
      setTimeout(connect, retryDelay);
      retryDelay = Math.min(retryDelay * 2, 3000);
    };
  }

  const text = (m) => { try { return m === undefined ? '' : String(m); } catch (e) { return ''; } };
  const define = (name, value) => Object.defineProperty(window, name, { value, writable: false, configurable: false, enumerable: false });
  define('__TOLLAMO__', Object.freeze({ core: Object.freeze({ invoke }), event: Object.freeze({ listen: listenPage }) }));
  window.alert = function alert(message) { call({ t: 'dialog', kind: 'alert', text: text(message) }).catch(() => {}); };
  window.confirm = function confirm(message) {
    return call({ t: 'dialog', kind: 'confirm', text: text(message) }).then((r) => JSON.parse(r) === true);
  };
  connect();
})();
)JS";

}  // namespace tollamo::shell
