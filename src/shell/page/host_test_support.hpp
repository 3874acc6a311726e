// Test helpers for the page host: a UI thread of its own, a raw HTTP client and a WebSocket
// client on real loopback sockets, every wait bounded.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/page/bridge_script.hpp"
#include "shell/page/host.hpp"

namespace tollamo::shell::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kWait = std::chrono::seconds(10);

// A thread that runs posted tasks in order: the UI thread of the tests.
class UiThread {
 public:
  UiThread() : thread_([this] { run(); }) {}
  ~UiThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_all();
  }
  // Runs `task` on the UI thread and waits for it (bounded): everything posted before has run.
  bool run_and_wait(std::function<void()> task = [] {}) {
    std::mutex m;
    std::condition_variable done_cv;
    bool done = false;
    post([&] {
      task();
      std::lock_guard lock(m);
      done = true;
      done_cv.notify_all();
    });
    std::unique_lock lock(m);
    return done_cv.wait_for(lock, kWait, [&] { return done; });
  }
  std::function<void(std::function<void()>)> poster() {
    return [this](std::function<void()> task) { post(std::move(task)); };
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
      if (tasks_.empty()) {
        return;
      }
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;
};

// Records values from any thread and waits (bounded) for them.
template <typename T>
class Recorder {
 public:
  void add(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
    cv_.notify_all();
  }
  std::vector<T> values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }
  bool wait_for(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kWait, [&] { return values_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<T> values_;
};

inline std::string token_of(const std::string& window_url) {
  const std::size_t at = window_url.find("#token=");
  return at == std::string::npos ? "" : window_url.substr(at + 7);
}

// Runs one asynchronous operation started by `start(handler)` on `ioc`, for at most kWait;
// a late operation is ended by closing `socket`.
template <typename Start>
beast::error_code run_bounded(asio::io_context& ioc, tcp::socket& socket, Start start) {
  std::optional<beast::error_code> result;
  start([&](beast::error_code ec, auto&&...) { result = ec; });
  ioc.restart();
  ioc.run_for(kWait);
  if (!result) {
    beast::error_code ignored;
    socket.close(ignored);
    ioc.restart();
    ioc.run_for(kWait);
    ADD_FAILURE() << "a socket operation did not finish in time";
    return asio::error::timed_out;
  }
  return *result;
}

// One HTTP exchange from raw request text; the whole response, or nothing when the connection
// failed or closed without one.
inline std::optional<http::response<http::string_body>> raw_http(std::uint16_t port,
                                                                 const std::string& request) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  beast::error_code ec;
  socket.connect({asio::ip::address_v4::loopback(), port}, ec);
  if (ec) {
    return std::nullopt;
  }
  ec = run_bounded(ioc, socket, [&](auto handler) {
    asio::async_write(socket, asio::buffer(request), handler);
  });
  if (ec) {
    return std::nullopt;
  }
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  if (request.starts_with("HEAD ")) {
    parser.skip(true);
  }
  ec = run_bounded(ioc, socket,
                   [&](auto handler) { http::async_read(socket, buffer, parser, handler); });
  if (ec) {
    return std::nullopt;
  }
  return parser.release();
}

inline std::string get_request(const std::string& target, std::uint16_t port,
                               const std::string& extra_headers = "",
                               const std::string& method = "GET") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
         extra_headers + "Connection: close\r\n\r\n";
}

// A client of the bridge socket.
class BridgeClient {
 public:
  // Upgrades with the given Host and Origin (none when empty); returns the status the host
  // answered the upgrade with (101 when it was accepted).
  int open(std::uint16_t port, const std::string& host, const std::string& origin,
           const std::string& target = kPageBridgeSocketPath) {
    auto& socket = beast::get_lowest_layer(ws_).socket();
    beast::error_code ec;
    socket.connect({asio::ip::address_v4::loopback(), port}, ec);
    if (ec) {
      return 0;
    }
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) {
        req.set(http::field::origin, origin);
      }
    }));
    websocket::response_type res;
    run_bounded(ioc_, socket,
                [&](auto handler) { ws_.async_handshake(res, host, target, handler); });
    return res.result_int();
  }
  // Upgrades as the page does: its own Host and Origin.
  int open_as_page(std::uint16_t port) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    return open(port, host, "http://" + host);
  }
  bool send(const std::string& text, bool binary = false) {
    ws_.text(!binary);
    return !run_bounded(ioc_, beast::get_lowest_layer(ws_).socket(),
                        [&](auto handler) { ws_.async_write(asio::buffer(text), handler); });
  }
  // The next message, or nothing once the socket closed (close_code() then tells why).
  std::optional<std::string> read() {
    beast::flat_buffer buffer;
    const beast::error_code ec =
        run_bounded(ioc_, beast::get_lowest_layer(ws_).socket(),
                    [&](auto handler) { ws_.async_read(buffer, handler); });
    if (ec) {
      return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
  }
  // Reads until the socket closes; the messages that came first.
  std::vector<std::string> read_until_closed() {
    std::vector<std::string> seen;
    while (std::optional<std::string> m = read()) {
      seen.push_back(std::move(*m));
    }
    return seen;
  }
  int close_code() const { return ws_.reason().code; }
  // Presents the token and waits for the host's "ready".
  bool authenticate(const std::string& token) {
    return send(R"({"t":"auth","token":")" + token + R"("})") &&
           read() == std::optional<std::string>(R"({"t":"ready"})");
  }
  void close() {
    run_bounded(ioc_, beast::get_lowest_layer(ws_).socket(),
                [&](auto handler) { ws_.async_close(websocket::close_code::normal, handler); });
  }

 private:
  asio::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_{ioc_};
};

}  // namespace tollamo::shell::testing
