// ServerManager: the table of running servers (id -> shutdown handle, actual port), with
// start, stop, stop-all and the running-port look-up. Every change is told only through
// "status-changed" events on the EventSink passed to each operation; the last event of each id
// is kept, so a listener that arrives late can learn the current state.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/server_config.hpp"
#include "manager/event_sink.hpp"
#include "manager/status_event.hpp"
#include "site/serve_state.hpp"

namespace tollamo::http {
class HttpServer;
}

namespace tollamo::manager {

class ServerManager {
 public:
  // `executor` is the command runtime: starts, stops and the serve tasks that wait for a
  // stopped server to drain run there. Each server answers requests on its own event loop.
  // `probe` stands in for the file system's status query in every server (tests only).
  explicit ServerManager(boost::asio::any_io_executor executor, site::ProbeFunction probe = {});
  ~ServerManager();
  ServerManager(const ServerManager&) = delete;
  ServerManager& operator=(const ServerManager&) = delete;

  // No-op for a running id. Emits starting, then running or error. Completes when done.
  boost::asio::awaitable<void> start(EventSink& events, config::ServerConfig cfg);
  // No-op for an id that is not running. Closes the listening socket, then emits stopped.
  boost::asio::awaitable<void> stop(EventSink& events, std::string id);
  boost::asio::awaitable<void> stop_all(EventSink& events);
  // The actual port if `id` is running. Any thread.
  std::optional<std::uint16_t> running_port(const std::string& id) const;

  // The last status event of every id that has had one, stopped and error included, by id.
  // Any thread. Each event is recorded just before it is emitted, so an event that reaches a
  // listener is already in the snapshot, and a snapshot entry not yet heard is still on its way.
  std::vector<StatusEvent> statuses() const;
  // Drops the last status of `id` (its entry was removed from the list). Any thread.
  void forget_status(const std::string& id);

 private:
  // Records `event` as the id's last status, then emits it; an event nobody takes is dropped.
  void emit_status(EventSink& events, StatusEvent event);
  // Live reload: watches the folder of a server just started.
  void watch_folder(EventSink& events, const config::ServerConfig& cfg, const StatusEvent& running,
                    const std::shared_ptr<http::HttpServer>& server,
                    const std::shared_ptr<std::atomic<std::uint64_t>>& counter);
  boost::asio::awaitable<void> tell_watch_mode(EventSink& events, StatusEvent told,
                                               std::weak_ptr<http::HttpServer> server);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tollamo::manager
