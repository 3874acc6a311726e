// ServerManager: the table of running servers and their status events.
#include "manager/server_manager.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "manager/listener.hpp"
#include "manager/status_event.hpp"
#include "manager/texts.hpp"
#include "http/http_server.hpp"
#include "site/serve_state.hpp"

namespace tollamo::manager {
namespace {

namespace asio = boost::asio;

struct Running {
  std::shared_ptr<http::HttpServer> server;  // the shutdown handle
  std::uint16_t port = 0;
};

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
  mutable std::mutex table_mutex;  // guards table; held for one access at a time
  std::map<std::string, Running, std::less<>> table;
  std::mutex gates_mutex;  // guards gates and Gate::users
  std::map<std::string, std::shared_ptr<Gate>, std::less<>> gates;
  mutable std::mutex last_mutex;  // guards last; held for one access at a time
  std::map<std::string, StatusEvent, std::less<>> last;

  class IdGate;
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
    if (!bound) {
      failure = bound.error();
    } else {
      const std::uint16_t port = bound->port;
      auto state = site::make_serve_state(cfg.root_dir, cfg.index_file, cfg.spa_fallback,
                                          impl_->probe, cfg.cross_origin_isolation);
      auto server =
          http::HttpServer::start(std::move(loop), std::move(bound->acceptor), std::move(state));
      {
        std::lock_guard lock(impl_->table_mutex);
        impl_->table.insert_or_assign(cfg.id, Running{server, port});
      }
      emit_status(events, {cfg.id, "running", server_url(cfg.lan_access, port), port});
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
