#include "site/live_reload.hpp"

namespace tollamo::site {

namespace {

// The counter goes in front; the rest is constant. Messages from the server:
//   {"type":"hello","counter":N}               on connecting (and as the answer to "ping")
//   {"type":"change","counter":N,"paths":[…]}  a burst of changes, paths relative to the folder
// The page reloads only when the counter differs from the one it last saw, so a reconnect
// without a change does nothing and a page that slept through a save catches up once.
constexpr std::string_view kClientScript = R"JS(;
(() => {
  'use strict';
  if (window.__tollamoLive) return;
  window.__tollamoLive = true;
  let seen = START;
  let socket = null;
  let backoff = 250;
  let retryTimer = 0;
  let pingTimer = 0;
  let deadTimer = 0;
  let pending = null;  // 'reload' or a list of style sheet paths, while the tab is hidden

  const isSheet = (path) => /\.css$/i.test(path);
  const pathOf = (href) => {
    try {
      const url = new URL(href, location.href);
      if (url.origin !== location.origin) return null;
      return decodeURIComponent(url.pathname).replace(/^\/+/, '');
    } catch (e) {
      return null;
    }
  };

  // Each matching sheet is replaced by a fresh copy once that has loaded, so the page never
  // shows unstyled; with none matching (an @import, say), every sheet of this origin is.
  function swapSheets(paths) {
    const links = [...document.querySelectorAll('link[rel~="stylesheet"][href]')];
    let chosen = links.filter((link) => paths.includes(pathOf(link.href)));
    if (chosen.length === 0) chosen = links.filter((link) => pathOf(link.href) !== null);
    for (const link of chosen) {
      const url = new URL(link.href, location.href);
      url.searchParams.set('tollamo-live', String(seen));
      const fresh = link.cloneNode();
      fresh.href = url.href;
      const done = () => link.remove();
      fresh.addEventListener('load', done, { once: true });
      fresh.addEventListener('error', done, { once: true });
      link.after(fresh);
    }
  }

  function act(what) {
    if (document.hidden) {
      pending = what === 'reload' || pending === 'reload' ? 'reload'
        : [...new Set([...(pending || []), ...what])];
      return;
    }
    pending = null;
    if (what === 'reload') {
      location.reload();
    } else {
      swapSheets(what);
    }
  }

  function clearTimers() {
    clearTimeout(retryTimer);
    clearInterval(pingTimer);
    clearTimeout(deadTimer);
    retryTimer = pingTimer = deadTimer = 0;
  }

  function reconnectSoon() {
    if (retryTimer) return;
    retryTimer = setTimeout(() => {
      retryTimer = 0;
      connect();
    }, backoff);
    backoff = Math.min(backoff * 2, 4000);
  }

  function drop() {
    clearTimers();
    if (socket) {
      const old = socket;
      socket = null;
      old.onopen = old.onmessage = old.onclose = old.onerror = null;
      try { old.close(); } catch (e) { /* already closed */ }
    }
  }

  function connect() {
    drop();
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const ws = new WebSocket(scheme + '//' + location.host + '/.tollamo/live?since=' + seen);
    socket = ws;
    ws.onopen = () => {
      backoff = 250;
      // A socket that a sleeping phone left open but dead says nothing: a ping that gets no
      // answer in time ends it, and a new one is made.
      pingTimer = setInterval(() => {
        if (deadTimer) return;
        try { ws.send('ping'); } catch (e) { /* closing */ }
        deadTimer = setTimeout(() => { drop(); reconnectSoon(); }, 5000);
      }, 15000);
    };
    ws.onmessage = (event) => {
      clearTimeout(deadTimer);
      deadTimer = 0;
      let message;
      try { message = JSON.parse(event.data); } catch (e) { return; }
      if (typeof message.counter !== 'number' || message.counter === seen) return;
      seen = message.counter;
      const paths = Array.isArray(message.paths) ? message.paths : [];
      act(message.type === 'change' && paths.length > 0 && paths.every(isSheet) ? paths : 'reload');
    };
    ws.onclose = () => {
      if (socket !== ws) return;
      socket = null;
      clearTimers();
      reconnectSoon();
    };
  }

  function wake() {
    if (document.hidden) return;
    if (pending) act(pending);
    backoff = 250;
    if (!socket || socket.readyState > 1) connect();
  }
  document.addEventListener('visibilitychange', wake);
  window.addEventListener('pageshow', (event) => { if (event.persisted) connect(); else wake(); });
  window.addEventListener('online', wake);
  connect();
})();
)JS";

}  // namespace

std::string live_client_script(std::uint64_t counter) {
  // In a block of its own, so `START` cannot clash with the page's own names.
  std::string script;
  script.append("// Tollamo: reloads this page when its folder changes.\n{\nconst START = ");
  script.append(std::to_string(counter));
  script.append(kClientScript);
  script.append("}\n");
  return script;
}

bool takes_live_script(std::string_view content_type) {
  constexpr std::string_view kHtml = "text/html";
  // Parameters (a charset) may follow; XHTML would not parse with a line after its root.
  return content_type.starts_with(kHtml) &&
         (content_type.size() == kHtml.size() || content_type[kHtml.size()] == ';');
}

}  // namespace tollamo::site
