// Runs in the page of the test build after it has loaded; reports through the page console
// (copied to the program's error stream) as "[probe] <key> <json>" lines.
(async () => {
  const out = (key, value) => console.log('[probe] ' + key + ' ' + JSON.stringify(value));
  const settle = async (p) => { try { return { ok: true, value: await p }; } catch (e) { return { ok: false, error: e }; } };
  const T = window.__TOLLAMO__;
  out('storage-before', localStorage.getItem('tollamo-probe'));
  localStorage.setItem('tollamo-probe', 'seen');
  out('bridge', { present: !!T, frozen: Object.isFrozen(T), invoke: typeof (T && T.core.invoke), listen: typeof (T && T.event.listen) });
  out('unknown', await settle(T.core.invoke('no_such_command', {})));
  out('missing-key', await settle(T.core.invoke('remove_server', {})));
  out('wrong-shape', await settle(T.core.invoke('start_server', { id: 42 })));
  const cyclic = {}; cyclic.self = cyclic;
  out('cyclic', await settle(T.core.invoke('list_servers', cyclic)));
  const list = await settle(T.core.invoke('list_servers', {}));
  out('list', list.ok ? list.value.map((s) => s.id) : list);
  const events = [];
  const unlisten = await T.event.listen('status-changed', (e) => { events.push(e.payload); out('event', e.payload); });
  out('listen-returns', typeof unlisten);
  out('start', await settle(T.core.invoke('start_server', { id: 'b2' })));
  // Default open actions without any handler: answered null at once, failures swallowed.
  out('open-url', await settle(T.core.invoke('open_url', { url: 'tollamo-no-handler:x' })));
  out('reveal-dir', await settle(T.core.invoke('reveal_dir', { path: '/nonexistent/目录' })));
  const t0 = Date.now();
  alert('探针消息');
  out('alert-ms', Date.now() - t0);
  out('confirm', await confirm('探针确认？'));
  try { location.href = 'http://127.0.0.1:1/'; } catch (e) { out('nav-threw', String(e)); }
  const frame = document.createElement('iframe');
  frame.src = 'data:text/html,<p>x</p>';
  document.body.appendChild(frame);
  await new Promise((r) => setTimeout(r, 1500));
  out('still-here', location.href);
  // The desktop preference (a fake settings portal says dark, then light on request).
  const dark = matchMedia('(prefers-color-scheme: dark)');
  const changed = new Promise((r) => dark.addEventListener('change', () => r(dark.matches)));
  out('dark-initial', dark.matches);
  out('dark-after', await Promise.race([changed, new Promise((r) => setTimeout(() => r('timeout'), 10000))]));
  // Hidden window (the test closes it): timers keep their pace and events still arrive.
  out('ready-to-hide', true);
  for (let i = 0; i < 150 && document.visibilityState !== 'hidden'; i++) await new Promise((r) => setTimeout(r, 100));
  out('hidden', document.visibilityState);
  let ticks = 0;
  const timer = setInterval(() => { ticks++; }, 100);
  const before = events.length;
  await T.core.invoke('stop_server', { id: 'b2' });
  await new Promise((r) => setTimeout(r, 2000));
  clearInterval(timer);
  out('hidden-ticks', ticks);
  out('hidden-events', events.slice(before).map((e) => e.status));
  out('done', true);
})().catch((e) => console.log('[probe] crashed ' + JSON.stringify(String(e))));
