// The part both page bridges share (the webview's and the page host's): the page's event
// listeners, and the dispatcher through which the program's events reach them in order.
#pragma once

#include <string_view>

namespace tollamo::shell {

inline constexpr std::string_view kBridgeListenersScript = R"JS(
  const listeners = new Map();
  let nextListener = 1;
  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('handler is not a function');
    const name = String(event);
    const id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(() => { const m = listeners.get(name); if (m) m.delete(id); });
  }
  function dispatch(event, payloadText) {
    const m = listeners.get(event);
    if (!m) return;
    for (const [id, handler] of [...m]) {
      try { handler({ event, id, payload: JSON.parse(payloadText) }); } catch (e) { console.error(e); }
    }
  }
)JS";

}  // namespace tollamo::shell
