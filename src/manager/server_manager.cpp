// ServerManager: the table of running servers and their status events.
#include "manager/server_manager.hpp"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "manager/lan_address.hpp"
#include "manager/listener.hpp"
#include "manager/status_event.hpp"
#include "manager/texts.hpp"
#include "config/utf8_path.hpp"
#include "http/host_check.hpp"
#include "http/http_server.hpp"
#include "site/serve_state.hpp"
#include "tls/authority.hpp"
#include "tls/leaf_cache.hpp"
#include "watch/folder_watcher.hpp"

namespace tollamo::manager {
namespace {

namespace asio = boost::asio;

struct Running {
  std::shared_ptr<http::HttpServer> server;  // the shutdown handle
  std::uint16_t port = 0;
  // Live reload: the watch of its folder. Ended outside the table's lock, since ending it
  // waits for a callback that may be running, and callbacks take that lock.
  watch::FolderWatcher::Subscription watching;
};

using Counter = std::atomic<std::uint64_t>;

// What an HTTPS server is started with: the context a TLS connection is greeted with, chosen by
// the address it reached, and the authority's certificate offered to phones.
struct HttpsParts {
  http::TlsContextSource contexts;
  std::shared_ptr<const site::TrustOffer> trust;
};

// The user's authority, loaded (or made) anew at each start, so a reset or a key file changed on
// disk is seen by the next start; then a first leaf for the addresses the machine has now.
config::Result<HttpsParts> prepare_https() {
  auto authority =
      tls::Authority::load_or_create(tls::authority_folder());
  if (!authority) {
    return config::Error{authority.error()};
  }
  auto lan_addresses = [] {
    std::vector<std::string> addresses;
    for (LanCandidate& candidate : lan_candidates()) {
      addresses.push_back(std::move(candidate.address));
    }
    return addresses;
  };
  auto leaves =
      std::make_shared<tls::LeafCache>(*authority, lan_addresses, http::machine_host_name());
  if (auto ready = leaves->prepare(); !ready) {
    return config::Error{ready.error()};
  }
  auto trust = std::make_shared<site::TrustOffer>();
  trust->certificate_der = (*authority)->certificate_der();
  trust->fingerprint = (*authority)->fingerprint();
  trust->common_name = (*authority)->common_name();
  return HttpsParts{[leaves](const asio::ip::address& local) { return leaves->context_for(local); },
                    std::move(trust)};
}

std::string_view to_string(watch::WatchMode mode) {
  return mode == watch::WatchMode::live ? "live" : "polling";
}

// An asynchronous lock: a channel with room for one message is held while the message is in.
using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct Gate {
  explicit Gate(const asio::any_io_executor& executor) : channel(executor, 1) {}
  Channel channel;
  int users = 0;  // guarded by Impl::gates_mutex
};

}  // namespace

struct ServerManager::Impl {
  Impl(asio::any_io_executor ex, site::ProbeFunction p)
      : executor(std::move(ex)), probe(std::move(p)) {}

  asio::any_io_executor executor;
  site::ProbeFunction probe;
  // Made when the first server with live reload starts and dropped when the last one stops, so
  // no watch keeps work pending on the runtime while nothing needs it. Before the table, so it
  // goes after it.
  std::mutex watcher_mutex;
  std::unique_ptr<watch::FolderWatcher> watcher;
  std::size_t watches = 0;  // guarded by watcher_mutex
  // Each server's change counter, kept across its restarts so a page reloads only for a change.
  std::mutex counters_mutex;
  std::map<std::string, std::shared_ptr<Counter>, std::less<>> counters;
  mutable std::mutex table_mutex;  // guards table; held for one access at a time
  std::map<std::string, Running, std::less<>> table;
  std::mutex gates_mutex;  // guards gates and Gate::users
  std::map<std::string, std::shared_ptr<Gate>, std::less<>> gates;
  mutable std::mutex last_mutex;  // guards last; held for one access at a time
  std::map<std::string, StatusEvent, std::less<>> last;

  class IdGate;

  watch::FolderWatcher::Subscription watch(const std::filesystem::path& root,
                                           std::function<void(const watch::Burst&)> on_burst,
                                           std::function<void(watch::WatchMode)> on_mode) {
    std::lock_guard lock(watcher_mutex);
    if (!watcher) {
      watcher = std::make_unique<watch::FolderWatcher>(executor);
    }
    ++watches;
    return watcher->watch(root, std::move(on_burst), std::move(on_mode));
  }

  // Ends one watch from watch(); outside the table's lock.
  void unwatch(watch::FolderWatcher::Subscription& watching) {
    if (!watching) {
      return;
    }
    watching.reset();
    std::unique_ptr<watch::FolderWatcher> unused;
    {
      std::lock_guard lock(watcher_mutex);
      if (--watches == 0) {
        unused = std::move(watcher);
      }
    }
  }

  std::shared_ptr<Counter> counter_for(const std::string& id) {
    std::lock_guard lock(counters_mutex);
    auto& counter = counters[id];
    if (!counter) {
      counter = std::make_shared<Counter>(0);
    }
    return counter;
  }
};

// Serialises the starts and stops of one id, so two overlapping starts cannot both bind and
// leave a listener that no table entry can stop, and a start right after a stop binds only
// once the stop has closed the old socket. Held across the bind and the emissions of that id
// only; it blocks no thread.
class ServerManager::Impl::IdGate {
 public:
  IdGate(Impl& impl, std::string id) : impl_(impl), id_(std::move(id)) {
    std::lock_guard lock(impl_.gates_mutex);
    auto& gate = impl_.gates[id_];
    if (!gate) {
      gate = std::make_shared<Gate>(impl_.executor);
    }
    ++gate->users;
    gate_ = gate;
  }
  IdGate(const IdGate&) = delete;
  IdGate& operator=(const IdGate&) = delete;

  ~IdGate() {
    if (locked_) {
      gate_->channel.try_receive([](boost::system::error_code) {});
    }
    std::lock_guard lock(impl_.gates_mutex);
    if (--gate_->users == 0) {
      impl_.gates.erase(id_);
    }
  }

  asio::awaitable<void> lock() {
    co_await gate_->channel.async_send(boost::system::error_code{}, asio::use_awaitable);
    locked_ = true;
  }

 private:
  Impl& impl_;
  std::string id_;
  std::shared_ptr<Gate> gate_;
  bool locked_ = false;
};

ServerManager::ServerManager(asio::any_io_executor executor, site::ProbeFunction probe)
    : impl_(std::make_unique<Impl>(std::move(executor), std::move(probe))) {}

// Servers still running close their listeners as their handles go with the table, so their
// ports do not outlive the manager.
ServerManager::~ServerManager() = default;

asio::awaitable<void> ServerManager::start(EventSink& events, config::ServerConfig cfg) {
  Impl::IdGate gate(*impl_, cfg.id);
  co_await gate.lock();
  if (running_port(cfg.id)) {
    co_return;
  }
  emit_status(events, {cfg.id, "starting", std::string(texts::kStarting), cfg.port});

  std::string failure;
  try {
    // The listener is opened on the server's own loop, where it is served.
    auto loop = std::make_unique<http::ServiceLoop>();
    auto bound = bind_listener(loop->executor(), cfg.port, cfg.lan_access);
    config::Result<HttpsParts> https = HttpsParts{};
    if (bound && cfg.https) {
      https = prepare_https();
    }
    if (!bound) {
      failure = bound.error();
    } else if (!https) {
      failure = https.error();
    } else {
      const std::uint16_t port = bound->port;
      const std::shared_ptr<Counter> counter =
          cfg.live_reload ? impl_->counter_for(cfg.id) : nullptr;
      auto state = site::make_serve_state(cfg.root_dir, cfg.index_file, cfg.spa_fallback,
                                          impl_->probe, cfg.cross_origin_isolation, counter,
                                          std::move(https->trust));
      // Only the address of a client from elsewhere and its kind of device, for the QR dialog's
      // sign that a phone arrived; the sink outlives every server.
      http::RemotePeerHook arrived = [&events, id = cfg.id](const asio::ip::address& peer,
                                                            std::string_view device) {
        config::Json payload = config::Json::object();
        payload["id"] = id;
        payload["address"] = peer.to_string();
        payload["device"] = std::string(device);
        events.emit(kClientArrived, config::dump_compact(payload));
      };
      auto server = http::HttpServer::start(std::move(loop), std::move(bound->acceptor),
                                            std::move(state), {}, std::move(arrived),
                                            std::move(https->contexts));
      {
        std::lock_guard lock(impl_->table_mutex);
        impl_->table.insert_or_assign(cfg.id, Running{server, port, {}});
      }
      const StatusEvent running{cfg.id, "running", server_url(cfg.lan_access, port, cfg.https), port};
      emit_status(events, running);
      if (counter) {
        watch_folder(events, cfg, running, server, counter);
      }
      // The server's own loop threads are its serve task: they outlive the handle until its
      // connections have drained, and are joined then. Nothing here waits on them from the
      // runtime, since a wait left pending across the loops would outlive a runtime that stops
      // first.
      co_return;
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  emit_status(events, {cfg.id, "error", failure, cfg.port});
}

asio::awaitable<void> ServerManager::stop(EventSink& events, std::string id) {
  Impl::IdGate gate(*impl_, id);
  co_await gate.lock();
  std::shared_ptr<http::HttpServer> server;
  {
    std::lock_guard lock(impl_->table_mutex);
    const auto it = impl_->table.find(id);
    if (it == impl_->table.end()) {
      co_return;
    }
    server = it->second.server;
  }
  // No change reaches the server from here on.
  watch::FolderWatcher::Subscription watching;
  {
    std::lock_guard lock(impl_->table_mutex);
    watching = std::move(impl_->table.find(id)->second.watching);
  }
  impl_->unwatch(watching);
  // The port must be free once "stopped" is out, and once the table no longer lists the server:
  // an update restarts on it at once. Requests in flight finish afterwards. Closing waits only
  // for the server's listener loop, which never touches the file system, so a server held up by
  // its file system stops as promptly as any other.
  try {
    co_await server->close_listener();
  } catch (...) {
  }
  {
    std::lock_guard lock(impl_->table_mutex);
    impl_->table.erase(id);  // the id gate keeps anyone else from changing this entry meanwhile
  }
  emit_status(events, {id, "stopped", std::string(texts::kStopped), 0});
}

asio::awaitable<void> ServerManager::stop_all(EventSink& events) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(impl_->table_mutex);
    for (const auto& entry : impl_->table) {
      ids.push_back(entry.first);
    }
  }
  for (auto& id : ids) {
    co_await stop(events, std::move(id));
  }
}

std::optional<std::uint16_t> ServerManager::running_port(const std::string& id) const {
  std::lock_guard lock(impl_->table_mutex);
  const auto it = impl_->table.find(id);
  if (it == impl_->table.end()) {
    return std::nullopt;
  }
  return it->second.port;
}

// Each burst raises the server's counter and goes to its pages; each change of how the folder
// is watched is told as the running status again, in order with the server's starts and stops.
void ServerManager::watch_folder(EventSink& events, const config::ServerConfig& cfg,
                                 const StatusEvent& running,
                                 const std::shared_ptr<http::HttpServer>& server,
                                 const std::shared_ptr<std::atomic<std::uint64_t>>& counter) {
  const std::weak_ptr<http::HttpServer> weak = server;
  auto on_burst = [weak, counter](const watch::Burst& burst) {
    if (const auto target = weak.lock()) {
      // After a rescan the paths are only part of what changed: sent as none, so a page never
      // takes a lost edit of a page for a change of style sheets alone, and reloads.
      target->publish_live_change(++*counter,
                                  burst.rescan ? std::vector<std::string>{} : burst.paths);
    }
  };
  auto on_mode = [this, &events, weak, running](watch::WatchMode mode) {
    StatusEvent told = running;
    told.watch = std::string(to_string(mode));
    // Not here: this runs inside the watcher, which a stop waits for.
    asio::co_spawn(impl_->executor, tell_watch_mode(events, std::move(told), weak),
                   asio::detached);
  };
  auto watching = impl_->watch(config::path_from_utf8(cfg.root_dir), std::move(on_burst),
                               std::move(on_mode));
  {
    std::lock_guard lock(impl_->table_mutex);
    const auto it = impl_->table.find(cfg.id);
    if (it != impl_->table.end() && it->second.server == server) {
      it->second.watching = std::move(watching);
    }
  }
  impl_->unwatch(watching);  // left over only if the server is gone already
}

asio::awaitable<void> ServerManager::tell_watch_mode(EventSink& events, StatusEvent told,
                                                     std::weak_ptr<http::HttpServer> server) {
  Impl::IdGate gate(*impl_, told.id);
  co_await gate.lock();
  {
    std::lock_guard lock(impl_->table_mutex);
    const auto it = impl_->table.find(told.id);
    if (it == impl_->table.end() || it->second.server != server.lock()) {
      co_return;  // stopped or restarted meanwhile
    }
  }
  emit_status(events, std::move(told));
}

void ServerManager::emit_status(EventSink& events, StatusEvent event) {
  {
    std::lock_guard lock(impl_->last_mutex);
    impl_->last.insert_or_assign(event.id, event);
  }
  try {
    events.emit(kStatusChanged, to_json(event));
  } catch (...) {
    // An event nobody could take is dropped; the operation goes on.
  }
}

std::vector<StatusEvent> ServerManager::statuses() const {
  std::lock_guard lock(impl_->last_mutex);
  std::vector<StatusEvent> events;
  events.reserve(impl_->last.size());
  for (const auto& entry : impl_->last) {
    events.push_back(entry.second);
  }
  return events;
}

void ServerManager::forget_status(const std::string& id) {
  std::lock_guard lock(impl_->last_mutex);
  impl_->last.erase(id);
}

}  // namespace tollamo::manager
