// Helpers for the manager's tests (and the tray's and the app's): a recording event sink,
// running a coroutine to completion with a deadline, draining a runtime, a scratch folder, and a
// plain blocking HTTP client on loopback.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <future>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "manager/event_sink.hpp"
#include "manager/status_event.hpp"
#include "http/http_test_client.hpp"

namespace tollamo::manager::testing {

class RecordingSink final : public EventSink {
 public:
  // A slow listener: every status event is held up this long before it is recorded.
  explicit RecordingSink(std::chrono::milliseconds delay = {}) : delay_(delay) {}
  // Runs on the emitting thread as each status event arrives, before it is recorded.
  std::function<void(const StatusEvent&)> on_event;

  void emit(std::string_view event, const std::string& payload_json) override {
    std::this_thread::sleep_for(delay_);
    const auto parsed =
        event == kStatusChanged ? status_event_from_json(payload_json) : std::nullopt;
    if (parsed && on_event) {
      on_event(*parsed);
    }
    std::lock_guard lock(mutex_);
    raw_.push_back(std::string(event) + " " + payload_json);
    if (parsed) {
      events_.push_back(*parsed);
    }
  }
  std::vector<StatusEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> raw() const {
    std::lock_guard lock(mutex_);
    return raw_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    raw_.clear();
  }

 private:
  const std::chrono::milliseconds delay_;
  mutable std::mutex mutex_;
  std::vector<StatusEvent> events_;
  std::vector<std::string> raw_;
};

// Returns once every handler queued on `executor` (run by `threads` threads) before the call
// has run, and what those handlers queued in turn, a few hops deep: in each round every thread
// is held at one rendezvous, so none can still be inside an earlier handler (the queue is first
// in, first out). A task under way has then done all it would do without outside events. False
// when the threads did not all arrive within 10 s.
template <typename Executor>
bool drain(const Executor& executor, std::size_t threads) {
  using namespace std::chrono_literals;
  for (int round = 0; round < 3; ++round) {
    struct Rendezvous {
      std::mutex mutex;
      std::condition_variable all_in;
      std::size_t arrived = 0;
    };
    auto meet = std::make_shared<Rendezvous>();
    for (std::size_t i = 0; i < threads; ++i) {
      boost::asio::post(executor, [meet, threads] {
        std::unique_lock lock(meet->mutex);
        ++meet->arrived;
        meet->all_in.notify_all();
        meet->all_in.wait_for(lock, 10s, [&] { return meet->arrived >= threads; });
      });
    }
    std::unique_lock lock(meet->mutex);
    if (!meet->all_in.wait_for(lock, 10s, [&] { return meet->arrived >= threads; })) {
      return false;
    }
  }
  return true;
}

// Runs `task` on `executor` and waits for it, failing the test's run after `limit`.
template <typename Executor, typename T>
T run_to_end(const Executor& executor, boost::asio::awaitable<T> task,
             std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto future = boost::asio::co_spawn(executor, std::move(task), boost::asio::use_future);
  if (future.wait_for(limit) != std::future_status::ready) {
    throw std::runtime_error("task did not finish in time");
  }
  return future.get();
}

class ScratchDir {
 public:
  ScratchDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("tollamo-test-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Whether something accepts TCP connections on 127.0.0.1:port right now.
inline bool accepts_connections(std::uint16_t port) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
  return !ec;
}

// Under wine a closed listener's port follows the close with a lag under load (see
// docs/windows.md), so the Windows build gives it up to a second; real Windows frees it in
// closesocket, as Linux does in close, and Linux checks at once.
inline void allow_wine_to_release(std::uint16_t port) {
#ifdef _WIN32
  for (int wait = 0; wait < 200; ++wait) {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor probe(ioc);
    boost::system::error_code ec;
    probe.open(boost::asio::ip::tcp::v4(), ec);
    probe.bind({boost::asio::ip::address_v4::loopback(), port}, ec);
    if (!ec) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
#else
  (void)port;
#endif
}

// Opens a connection and sends one GET with "Connection: close".
inline boost::asio::ip::tcp::socket send_get(boost::asio::io_context& ioc, std::uint16_t port,
                                             const std::string& target) {
  boost::asio::ip::tcp::socket socket(ioc);
  socket.connect({boost::asio::ip::address_v4::loopback(), port});
  http::testing_support::bound_blocking_reads(socket);
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  boost::asio::write(socket, boost::asio::buffer(request));
  return socket;
}

// Reads until the peer closes; returns everything received.
inline std::string read_to_end(boost::asio::ip::tcp::socket& socket, std::string received = {}) {
  char buffer[65536];
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = socket.read_some(boost::asio::buffer(buffer), ec);
    received.append(buffer, n);
    if (ec) {
      return received;
    }
  }
}

}  // namespace tollamo::manager::testing
