#include "main/selftest.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "config/config_store.hpp"
#include "main/app.hpp"
#include "main/selftest_scripts.hpp"

namespace tollamo::app {
namespace {

boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Asks the UI thread whether the window "main" exists and resumes on the runtime.
boost::asio::awaitable<bool> main_window_exists(shell::Shell& shell) {
  auto executor = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(bool)>(
      [&shell, executor](auto handler) {
        // std::function needs a copyable task; the handler itself is move-only.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        shell.post([&shell, executor, shared] {
          const bool exists = shell.has_main_window();
          boost::asio::post(executor, [shared, exists] { (*shared)(exists); });
        });
      },
      boost::asio::use_awaitable);
}

boost::asio::awaitable<void> inject(App& app, const std::string& script,
                                    const SelftestTiming& timing) {
  for (int i = 0; i < timing.injections; ++i) {
    if (i > 0) {
      co_await sleep_for(timing.reinject_every);
    }
    app.shell().eval_in_page(script);
  }
}

std::string join_ids(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) {
      out += ',';
    }
    out += id;
  }
  return out;
}

}  // namespace

std::string check_order_text(const std::filesystem::path& config_file,
                             const std::vector<std::string>& ids) {
  std::vector<std::string> stored;
  for (const auto& server : config::load_servers(config_file)) {
    stored.push_back(server.id);
  }
  if (stored == ids) {
    return "一致 ✓（磁盘顺序=[" + join_ids(stored) + "]）";
  }
  return "不一致 ✗（磁盘=[" + join_ids(stored) + "]，期望=[" + join_ids(ids) + "]）";
}

boost::asio::awaitable<void> selftest_bridge_task(App& app, bool write, SelftestTiming timing,
                                                  LineSink out) {
  co_await sleep_for(timing.bridge_delay);
  const bool exists = co_await main_window_exists(app.shell());
  if (!exists) {
    out("[selftest] 未找到主窗口，无法自检");
    app.shell().quit(1);
    co_return;
  }
  out(std::string("[selftest] 开始检查 WebView 桥接链路…（") +
      (write ? "含写盘校验" : "只读模式，不写配置") + "）");
  co_await inject(app, bridge_selftest_injection(write), timing);
}

boost::asio::awaitable<void> selftest_dialog_task(App& app, SelftestTiming timing, LineSink out) {
  co_await sleep_for(timing.page_delay);
  const bool exists = co_await main_window_exists(app.shell());
  if (!exists) {
    co_return;
  }
  out("[selftest] 调用 pick_dir，观察原生对话框是否出现…");
  co_await inject(app, picker_selftest_script(), timing);
}

boost::asio::awaitable<void> selftest_dnd_task(App& app, SelftestTiming timing, LineSink out) {
  co_await sleep_for(timing.page_delay);
  const bool exists = co_await main_window_exists(app.shell());
  if (!exists) {
    co_return;
  }
  out("[selftest] 模拟指针拖拽（按下 → 移动 → 松手），验证排序交互（不写盘）…");
  co_await inject(app, drag_selftest_script(), timing);
}

}  // namespace tollamo::app
