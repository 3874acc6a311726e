#include "main/serve_mode.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>

#include "main/app.hpp"
#include "manager/status_event.hpp"

namespace tollamo::app {
namespace {

constexpr auto kAddressDelay = std::chrono::milliseconds(700);

std::string yes_no(bool value) {
  return value ? "true" : "false";
}

}  // namespace

const config::ServerConfig* match_serve_query(const std::vector<config::ServerConfig>& entries,
                                              std::string_view query) {
  for (const auto& entry : entries) {
    if (entry.id == query || entry.name.find(query) != std::string::npos) {
      return &entry;
    }
  }
  return nullptr;
}

std::optional<std::string> served_id(const std::vector<config::ServerConfig>& entries,
                                     std::string_view query) {
  if (const auto* entry = match_serve_query(entries, query)) {
    return entry->id;
  }
  return std::nullopt;
}

config::ServerConfig apply_overrides(config::ServerConfig cfg, const ServeOverrides& overrides) {
  if (overrides.port) {
    cfg.port = *overrides.port;
  }
  if (overrides.lan) {
    cfg.lan_access = true;
  }
  if (overrides.spa) {
    cfg.spa_fallback = true;
  }
  if (overrides.live) {
    cfg.live_reload = true;
  }
  if (overrides.isolated) {
    cfg.cross_origin_isolation = true;
  }
  if (overrides.https) {
    cfg.https = true;
  }
  return cfg;
}

std::string serve_summary_line(const config::ServerConfig& effective) {
  const std::string index = effective.index_file.empty() ? "(自动探测)" : effective.index_file;
  const std::string port = effective.port == 0 ? "自动分配" : std::to_string(effective.port);
  return "[serve] " + effective.name + "：根目录=" + effective.root_dir + " 主页=" + index +
         " 端口=" + port + " 局域网=" + yes_no(effective.lan_access) +
         " SPA=" + yes_no(effective.spa_fallback) + (effective.live_reload ? " 自动刷新=true" : "") +
         (effective.cross_origin_isolation ? " 跨源隔离=true" : "") +
         (effective.https ? " HTTPS=true" : "");
}

boost::asio::awaitable<void> serve_task(App& app, std::vector<config::ServerConfig> entries,
                                        std::string query, ServeOverrides overrides) {
  co_await serve_task(app, std::move(entries), std::move(query), overrides, stdout_line);
}

boost::asio::awaitable<void> serve_task(App& app, std::vector<config::ServerConfig> entries,
                                        std::string query, ServeOverrides overrides, LineSink out) {
  const auto* match = match_serve_query(entries, query);
  if (match == nullptr) {
    out("[serve] 未找到匹配的 server: " + query);
    co_return;
  }
  const config::ServerConfig cfg = apply_overrides(*match, overrides);
  out(serve_summary_line(cfg));

  // Never removed: status changes of every server keep being printed for the process's life.
  app.listen(std::string(manager::kStatusChanged),
             [out](const std::string& payload) { out("[serve] 状态事件: " + payload); });

  co_await app.manager().start(app, cfg);

  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kAddressDelay);
  co_await timer.async_wait(boost::asio::use_awaitable);

  if (const auto actual = app.manager().running_port(cfg.id)) {
    out("[serve] " + cfg.name + " → http://127.0.0.1:" + std::to_string(*actual) + "/");
  } else {
    out("[serve] " + cfg.name + ", 未能启动，原因见上方状态事件");
  }
}

}  // namespace tollamo::app
