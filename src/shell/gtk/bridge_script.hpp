// The script injected at document start into the embedded page (top frame only): the global
// __TOLLAMO__ bridge, the event dispatcher the native side calls, alert/confirm replaced by
// native boxes, and the report of the page's theme to the window. Calls cross as one object of
// plain strings: structured cloning of anything else can leave the page's promise unsettled
// forever, so arguments are JSON text made here.
#pragma once

#include <string>

#include "shell/bridge_listeners_script.hpp"

namespace tollamo::shell {

inline const std::string kBridgeScript = std::string(R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tollamo;
  if (!channel || Object.prototype.hasOwnProperty.call(window, '__TOLLAMO__')) return;
  const post = channel.postMessage.bind(channel);
  const bare = (e) => (e && typeof e === 'object' && 'message' in e) ? String(e.message) : String(e);
  const send = async (msg) => {
    let reply;
    try { reply = await post(msg); } catch (e) { throw bare(e); }
    return typeof reply === 'string' ? JSON.parse(reply) : null;
  };
  function invoke(cmd, args) {
    let text;
    try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { return Promise.reject(bare(e)); }
    return send({ cmd: String(cmd), args: text === undefined ? 'null' : text });
  }
)JS") + std::string(kBridgeListenersScript) + R"JS(
  const text = (m) => { try { return m === undefined ? '' : String(m); } catch (e) { return ''; } };
  const define = (name, value) => Object.defineProperty(window, name, { value, writable: false, configurable: false, enumerable: false });
  define('__TOLLAMO__', Object.freeze({ core: Object.freeze({ invoke }), event: Object.freeze({ listen }) }));
  define('__TOLLAMO_DISPATCH__', dispatch);
  window.alert = function alert(message) { send({ dialog: 'alert', text: text(message) }).catch(() => {}); };
  window.confirm = function confirm(message) { return send({ dialog: 'confirm', text: text(message) }).then((r) => r === true); };
  // The window paints the page's background before the page exists: whenever the page applies
  // a theme, tell the shell which one it shows and which one the user saved, if any.
  const reportTheme = () => {
    const root = document.documentElement;
    const theme = root && root.getAttribute('data-theme');
    if (theme !== 'light' && theme !== 'dark') return;
    let saved = null;
    try { saved = window.localStorage.getItem('tollamo-theme'); } catch (e) { saved = null; }
    post({ theme, saved: saved === 'light' || saved === 'dark' ? saved : '' }).catch(() => {});
  };
  new MutationObserver(reportTheme).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-theme'] });
})();
)JS";

}  // namespace tollamo::shell
