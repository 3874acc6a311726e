// Serve mode: starts one configured entry from the command line (with the --port, --lan and
// --spa overrides applied to a copy) and reports it, and every status change, on the console.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/server_config.hpp"
#include "main/diag_console.hpp"

namespace tollamo::app {

class App;

struct ServeOverrides {
  std::optional<std::uint16_t> port;  // replaces the entry's port when present (0 included)
  bool lan = false;                   // can only switch LAN access on
  bool spa = false;                   // can only switch the SPA fallback on
  bool live = false;                  // can only switch live reload on
  bool isolated = false;              // can only switch cross-origin isolation on
  bool https = false;                 // can only switch HTTPS on
};

// The first entry, in display order, whose id equals `query` or whose name contains it; both
// byte for byte and case-sensitive. Null when nothing matches (always for an empty list).
const config::ServerConfig* match_serve_query(const std::vector<config::ServerConfig>& entries,
                                              std::string_view query);

// The id the serve task will start for `query`, if any. The setup step leaves this entry out
// of the automatic start, so that its own start cannot win the race and make the command-line
// overrides silently ineffective; the serve task starts it instead.
std::optional<std::string> served_id(const std::vector<config::ServerConfig>& entries,
                                     std::string_view query);

config::ServerConfig apply_overrides(config::ServerConfig cfg, const ServeOverrides& overrides);

// "[serve] {name}：根目录=… 主页=… 端口=… 局域网=… SPA=…" for the effective (overridden) copy,
// then " 自动刷新=true" only when live reload is on and " 跨源隔离=true" only when isolation is,
// so the line is unchanged without them.
std::string serve_summary_line(const config::ServerConfig& effective);

// The serve task: match, print the summary, subscribe to every status-changed event for the
// life of the process, start the copy, and 700 ms later print its address or the not-started
// line. Runs on the runtime; never ends the process.
boost::asio::awaitable<void> serve_task(App& app, std::vector<config::ServerConfig> entries,
                                        std::string query, ServeOverrides overrides);
boost::asio::awaitable<void> serve_task(App& app, std::vector<config::ServerConfig> entries,
                                        std::string query, ServeOverrides overrides, LineSink out);

}  // namespace tollamo::app
