#include "main/selftest_scripts.hpp"

#include <string_view>

namespace tollamo::app {
namespace {

// Helpers every script shares. The scripts run as global code beside the page's own scripts,
// so everything lives inside one function: a top-level `let servers` would clash with the
// page's binding of that name, which the scripts read, sort and redraw by name.
constexpr std::string_view kPrelude = R"JS(
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const call = (cmd, args) => window.__TOLLAMO__.core.invoke(cmd, args || {});
  // Awaited by every caller, so the lines reach the console in the order they were found.
  const report = async (line) => {
    try {
      await call('selftest_report', { line: String(line) });
    } catch (e) {}
  };
  const errText = (e) => (typeof e === 'string' ? e : String(e));
  const isShown = (el) => !!el && !el.classList.contains('hidden');
  const tbody = () => document.getElementById('server-tbody');
  const rows = () => Array.from(tbody().querySelectorAll('tr[data-id]'));
  const rowIds = () => rows().map((r) => r.getAttribute('data-id'));
  const sameIds = (a, b) => a.length === b.length && a.every((id, i) => id === b[i]);
  // An entrance animation starts with the next frame, which comes late on a loaded machine;
  // measuring before it ends would measure its starting offset. Bounded.
  const settled = (el) => Promise.race([
    Promise.all(el.getAnimations({ subtree: true }).map((a) => a.finished.catch(() => {}))),
    sleep(1500),
  ]);
  // The page has finished starting once its first log line is written (connected or not);
  // its table is drawn in the same turn. Bounded, so a broken page still gets its findings.
  const pageReady = async () => {
    for (let i = 0; i < 300; i++) {
      const log = document.getElementById('log');
      if (document.readyState !== 'loading' && log && log.childElementCount > 0) return;
      await sleep(50);
    }
  };
)JS";

constexpr std::string_view kBridgeBody = R"JS(
  try {
    // 1. The bridge the shell injects.
    const bridge = window.__TOLLAMO__;
    await report('__TOLLAMO__ 注入: ' + !!bridge);
    await report('core.invoke 可用: ' + !!(bridge && bridge.core && typeof bridge.core.invoke === 'function'));
    await report('event.listen 可用: ' + !!(bridge && bridge.event && typeof bridge.event.listen === 'function'));

    // 2. The list.
    let list = [];
    try {
      list = await call('list_servers');
      await report('list_servers: OK，返回 ' + list.length + ' 个 server');
    } catch (e) {
      list = [];
      await report('list_servers: 失败 → ' + errText(e));
    }
    const ids = list.map((s) => s.id);
    const write = window.__SELFTEST_WRITE === true;

    // 3. Writing the unchanged order back.
    if (write) {
      try {
        await call('reorder_servers', { ids });
        await report('reorder_servers: OK（按当前顺序回写，数据未变化）');
      } catch (e) {
        await report('reorder_servers: 失败 → ' + errText(e));
      }
    } else {
      await report('reorder_servers: 跳过（该命令会写配置，仅写盘模式验证）');
    }

    // 4. The order reaches the disk, and is put back.
    if (!write) {
      await report('排序落盘校验: 跳过（只读模式，未触碰配置文件）。需要时先退出应用再加 --selftest-write');
    } else if (ids.length < 2) {
      await report('排序持久化校验: 跳过（server 少于 2 个）');
    } else {
      try {
        const reversed = ids.slice().reverse();
        await call('reorder_servers', { ids: reversed });
        const after = await call('list_servers');
        await report('倒序后内存顺序一致: ' + sameIds(after.map((s) => s.id), reversed));
        await report('磁盘校验（应写入倒序）: ' + (await call('selftest_check_order', { ids: reversed })));
        await call('reorder_servers', { ids });
        await report('已还原原顺序: ' + (await call('selftest_check_order', { ids })));
      } catch (e) {
        await report('排序持久化校验失败 → ' + errText(e));
      }
    }

    // 5. QR code.
    try {
      const svg = await call('qr_svg', { url: 'http://127.0.0.1:8801/' });
      await report('qr_svg: OK，输出 ' + svg.length + ' 字节 SVG');
    } catch (e) {
      await report('qr_svg: 失败 → ' + errText(e));
    }

    // 6. Stop all.
    try {
      await call('stop_all');
      await report('stop_all: OK');
    } catch (e) {
      await report('stop_all: 失败 → ' + errText(e));
    }

    // 7. Help dialog.
    try {
      const button = document.getElementById('btn-help');
      await report('使用说明按钮存在: ' + !!button);
      button.click();
      const help = document.getElementById('help-backdrop');
      const opened = isShown(help);
      const sections = help.querySelectorAll('.help-sec').length;
      await report('点击可打开说明窗口: ' + opened + '（含 ' + sections + ' 个章节）');
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
      await report('Esc 可关闭说明窗口: ' + !isShown(help));
    } catch (e) {
      await report('使用说明自检失败 → ' + errText(e));
    }

    // 8. Delete confirmation: only Cancel is clicked.
    try {
      const del = tbody().querySelector('[data-act="del"]');
      if (!del) {
        await report('删除确认气泡: 跳过（当前没有可删除的行）');
      } else {
        const rowCount = rows().length;
        const row = del.closest('tr');
        const nameEl = row && row.querySelector('.name-text');
        const name = nameEl ? nameEl.textContent : '';
        del.click();
        await sleep(320);
        const pop = document.getElementById('confirm-pop');
        await settled(pop);
        const shown = isShown(pop);
        const named = (document.getElementById('confirm-text').textContent || '').includes(name);
        const b = del.getBoundingClientRect();
        const p = pop.getBoundingClientRect();
        let direction = '下方';
        let gap = p.top - b.bottom;
        if (gap < 0) {
          direction = '上方';
          gap = b.top - p.bottom;
        }
        gap = Math.round(gap);
        const diff = Math.round(Math.abs(p.right - b.right));
        const fits = diff < 6 && gap >= 0 && gap <= 14;
        await report('点「删除」弹出确认气泡: ' + shown + '（文案含名称: ' + named + '）');
        await report('气泡贴合删除按钮: ' + fits + '（方向=' + direction + '，间距=' + gap + 'px，对齐差=' + diff + 'px）');
        document.getElementById('confirm-cancel').click();
        await report('点「取消」后气泡关闭且未删除: ' + (!isShown(pop) && rows().length === rowCount));
      }
    } catch (e) {
      await report('删除确认自检失败 → ' + errText(e));
    }

    // 9. Layout.
    try {
      const content = document.querySelector('.content');
      const style = getComputedStyle(content);
      const px = (v) => Math.round(parseFloat(v));
      const paddings = [style.paddingTop, style.paddingRight, style.paddingBottom, style.paddingLeft].map(px);
      const card = document.querySelector('.content .card').getBoundingClientRect();
      const right = document.documentElement.clientWidth - card.right;
      await report('内容区四边留白: [' + paddings.join(',') + ']px（期望全为 6）; 卡片距窗口左右: ' +
          Math.round(card.left) + '/' + Math.round(right) + 'px; 卡片间距: ' + px(style.rowGap) + 'px');
    } catch (e) {
      await report('布局自检失败 → ' + errText(e));
    }

    // 10. QR dialog hints; the LAN button is never clicked.
    try {
      const qrButton = () => tbody().querySelector('[data-act="qr"]');
      let temporary = null;
      if (!qrButton()) {
        const all = await call('list_servers');
        const pick = all.find((s) => !s.lan_access) || all[0];
        if (pick) {
          await call('start_server', { id: pick.id });
          let verdict = null;
          for (let i = 0; i < 25 && !verdict; i++) {
            await sleep(200);
            const entry = statuses[pick.id];
            if (entry && (entry.status === 'running' || entry.status === 'error')) verdict = entry.status;
          }
          const entry = statuses[pick.id];
          const failed = verdict === 'error';
          const word = failed || !entry ? '未启动' : entry.status;
          temporary = { id: pick.id, stop: !failed };
          await report('为了验证二维码弹层，临时启动了 server：' + pick.name + '（局域网访问=' + !!pick.lan_access + '，状态=' + word + '）');
        }
      }
      const button = qrButton();
      if (!button) {
        await report('二维码弹层提示: 跳过（没有可运行的 server）');
      } else {
        button.click();
        await sleep(320);
        // The dialog shows once the QR markup has come back from the native side.
        const backdrop = document.getElementById('qr-backdrop');
        for (let i = 0; i < 30 && !isShown(backdrop); i++) await sleep(100);
        await settled(backdrop);
        const opened = isShown(backdrop);
        const url = document.getElementById('qr-url').textContent || '';
        await report('二维码弹层已打开: ' + opened + '；地址=' + url);
        const tips = document.querySelector('.qr-tips');
        const tipText = (tips && tips.textContent) || '';
        await report('弹层已列出两条前提（局域网开关 + 同一 Wi-Fi）: ' + (tipText.includes('允许局域网访问') && tipText.includes('Wi-Fi')));
        const hint = document.getElementById('qr-hint').textContent || '';
        if (url.includes('127.0.0.1') || url.includes('localhost')) {
          const lanButton = isShown(document.getElementById('qr-enable-lan'));
          await report('回环地址已给出警告并显示一键开启按钮: ' + (hint.includes('打不开') && lanButton));
        } else {
          await report('局域网地址已提示需同一网络: ' + hint.includes('同一 Wi-Fi'));
        }
        document.getElementById('qr-close').click();
      }
      if (temporary && temporary.stop) {
        await call('stop_server', { id: temporary.id });
        await report('已停止为验证临时启动的 server');
      }
    } catch (e) {
      await report('二维码弹层自检失败 → ' + errText(e));
    }

    // 11.
    await report('目录选择命令已注册: pick_dir / pick_file（原生面板可用 --selftest-dialog 自动验证）');
  } catch (e) {
    await report('自检异常: ' + errText(e));
  }
  // Also after an unexpected exception, so the run always ends instead of hanging.
  call('selftest_done').catch(() => {});
)JS";

constexpr std::string_view kPickerBody = R"JS(
  try {
    const picked = await call('pick_dir');
    await report('pick_dir 正常返回: ' + picked);
  } catch (e) {
    await report('pick_dir 失败: ' + errText(e));
  }
)JS";

constexpr std::string_view kDragBody = R"JS(
  const press = (grip) => {
    const r = grip.getBoundingClientRect();
    grip.dispatchEvent(new MouseEvent('mousedown', {
      bubbles: true, cancelable: true, view: window, button: 0, buttons: 1,
      clientX: 10, clientY: r.top + r.height / 2,
    }));
  };
  const belowLastRow = () => {
    const all = rows();
    return all[all.length - 1].getBoundingClientRect().bottom + 20;
  };
  const pointer = (type, y) => window.dispatchEvent(new MouseEvent(type, {
    bubbles: true, cancelable: true, view: window, button: 0, buttons: type === 'mouseup' ? 0 : 1,
    clientX: 10, clientY: y,
  }));
  const firstGrip = () => rows()[0].querySelector('[data-grip]');
  const dragging = () => document.body.classList.contains('is-dragging');
  let savedPersist = null;
  try {
    if (rows().length < 2) {
      await report('拖拽验证: 跳过（server 少于 2 个）');
    } else {
      // 2. Nothing may be saved: the page's save step is replaced while dragging.
      const remembered = servers.map((s) => s.id);
      savedPersist = persistOrder;
      persistOrder = function () {};
      await report('拖拽前顺序: [' + rowIds().join(',') + ']');

      // 3. Press.
      const firstId = rowIds()[0];
      press(firstGrip());
      await report('按下后进入拖动态: ' + dragging());

      // 4. Move below the last row.
      let y = belowLastRow();
      pointer('mousemove', y);
      const moved = rowIds();
      await report('拖动后顺序: [' + moved.join(',') + ']');
      await report('原首行是否落到末位: ' + (moved[moved.length - 1] === firstId));
      await report('内存数组与界面顺序一致: ' + sameIds(servers.map((s) => s.id), rowIds()));

      // 5. Release.
      pointer('mouseup', y);
      await report('松手后退出拖动态: ' + !dragging());

      // 6. Escape during a drag puts the order back.
      const before = rowIds();
      press(firstGrip());
      y = belowLastRow();
      pointer('mousemove', y);
      const during = rowIds();
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
      pointer('mouseup', y);
      const after = rowIds();
      await report('拖动过程中顺序已变化: ' + !sameIds(during, before));
      await report('Esc 取消后顺序回到拖动前: ' + sameIds(after, before));

      // 7. Restore.
      persistOrder = savedPersist;
      savedPersist = null;
      servers.sort((a, b) => remembered.indexOf(a.id) - remembered.indexOf(b.id));
      render();
      await report('已还原界面顺序: [' + rowIds().join(',') + ']');
    }
  } catch (e) {
    if (savedPersist) persistOrder = savedPersist;
    await report('拖拽验证异常: ' + errText(e));
  }
  call('selftest_done').catch(() => {});
)JS";

// One async function per script. It runs once per page document: the task evaluates it more
// than once in case an early evaluation met the document that was being replaced.
std::string wrap(std::string_view key, std::string_view body) {
  std::string out = "(async () => {\n";
  out += "  const ran = (window.__tollamoSelftestRan = window.__tollamoSelftestRan || {});\n";
  out += "  if (ran." + std::string(key) + " === document) return;\n";
  out += "  ran." + std::string(key) + " = document;\n";
  out += kPrelude;
  out += "  await pageReady();\n";
  out += body;
  out += "})();\n";
  return out;
}

}  // namespace

std::string bridge_selftest_injection(bool write) {
  return std::string("window.__SELFTEST_WRITE = ") + (write ? "true" : "false") + ";\n" +
         wrap("bridge", kBridgeBody);
}

std::string picker_selftest_script() {
  return wrap("picker", kPickerBody);
}

std::string drag_selftest_script() {
  return wrap("drag", kDragBody);
}

}  // namespace tollamo::app
