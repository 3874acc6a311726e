// Runs in the page of the test build (TOLLAMO_TEST_SCRIPT) for bench/page-latency.sh: times
// page commands for a bounded while and prints one "[lat] <epoch ms> <command> <ms> <ok>" line
// per call, so the script can split them into the phases before, during and after its load.
(async () => {
  const T = window.__TOLLAMO__;
  const out = (text) => console.log('[lat] ' + text);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const seconds = Number('@SECONDS@');  // filled in by page-latency.sh
  const other = '@OTHER@';
  const timed = async (name, args) => {
    const t0 = performance.now();
    let ok = true;
    try { await T.core.invoke(name, args); } catch (e) { ok = false; }
    out(`${Date.now()} ${name} ${(performance.now() - t0).toFixed(2)} ${ok}`);
  };
  out(`${Date.now()} begin 0 true`);
  const end = Date.now() + seconds * 1000;
  let n = 0;
  while (Date.now() < end) {
    await timed('list_servers', {});
    // Every 2 s: start and stop the second entry (commands that run on the program's
    // background threads and bind a listening socket).
    if (n % 8 === 0) {
      await timed('start_server', { id: other });
      await timed('stop_server', { id: other });
    }
    n++;
    await sleep(250);
  }
  out(`${Date.now()} end 0 true`);
})().catch((e) => console.log('[lat] crashed ' + JSON.stringify(String(e))));
