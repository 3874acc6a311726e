// The QR dialog, and the one-click switch to LAN access from it.
'use strict';

// ---------- QR dialog ----------

async function showQr(id) {
  const st = statusEntry(id);
  if (!st || st.status !== 'running') return;
  const url = st.detail;
  $('qr-url').textContent = url;
  try {
    $('qr-body').innerHTML = await invoke('qr_svg', { url });
  } catch (e) {
    $('qr-body').innerHTML = `<p class="qr-err">QR 生成失败：${esc(errText(e))}</p>`;
  }
  const lanBtn = $('qr-enable-lan');
  const cfg = findServer(id);
  if (isLoopback(url) && cfg && cfg.lan_access) {
    // LAN access is on, yet the server found no local network address when it started.
    $('qr-hint').innerHTML =
      '<span class="qr-warn">● 未找到局域网地址：请先连接 Wi-Fi 或有线网络。</span>\n' +
      '局域网访问已开启，连上网络后重启该 server 即可。';
    delete lanBtn.dataset.id;
    lanBtn.classList.add('hidden');
  } else if (isLoopback(url)) {
    $('qr-hint').innerHTML =
      '<span class="qr-warn">● 当前地址是本机回环地址，<b>手机扫这个码打不开</b>。</span>\n' +
      '需要在「编辑」里勾选「允许局域网访问」并重启该 server。';
    lanBtn.dataset.id = id;
    lanBtn.classList.remove('hidden');
  } else {
    $('qr-hint').innerHTML =
      '<span class="qr-ok">● 已开启局域网访问</span>，手机与电脑在<b>同一 Wi-Fi/局域网</b>下即可扫码打开。\n' +
      '若打不开，检查电脑防火墙是否允许本程序访问专用网络。';
    delete lanBtn.dataset.id;
    lanBtn.classList.add('hidden');
  }
  $('qr-backdrop').classList.remove('hidden');
}

async function enableLanAndRestart(id) {
  const cfg = findServer(id);
  if (!cfg) return;
  const btn = $('qr-enable-lan');
  btn.disabled = true;
  btn.textContent = '正在开启并重启…';
  try {
    const before = eventCounts.get(id) || 0;
    await invoke('update_server', { cfg: Object.assign({}, cfg, { lan_access: true }) });
    // Stored from here on, whatever the restart brings.
    cfg.lan_access = true;
    // The restart ends with a new "running" event; its address is loopback when the machine
    // has no local network address.
    let restarted = false;
    for (let i = 0; i < 20; i++) {
      await sleep(200);
      const st = statusEntry(id);
      if (st && st.status === 'error') throw new Error(st.detail || '重启失败');
      restarted = !!st && st.status === 'running' && (eventCounts.get(id) || 0) > before;
      if (st && st.status === 'running' && (restarted || !isLoopback(st.detail))) break;
    }
    const st = statusEntry(id);
    await showQr(id);
    if (restarted && st && st.status === 'running' && isLoopback(st.detail)) {
      log(`⚠ ${cfg.name} 未找到局域网地址：请先连接 Wi-Fi 或有线网络`, 'log-err');
    } else {
      log(`🌐 已开启局域网访问并重启：${cfg.name}`);
    }
  } catch (e) {
    alertErr(e);
  } finally {
    btn.disabled = false;
    btn.textContent = '开启局域网访问并重启';
  }
}

function closeQr() {
  $('qr-backdrop').classList.add('hidden');
}
