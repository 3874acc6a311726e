// Test helpers for the HTTP service: the service started as the manager starts it, and a raw
// socket client whose every wait is bounded.
#pragma once

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/time.h>
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "http/http_server.hpp"

namespace tollamo::http::testing_support {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

inline constexpr std::chrono::seconds kWait{10};

// Makes every blocking read on `socket` give up after kWait, so a test never hangs on a silent
// server.
inline void bound_blocking_reads(tcp::socket& socket) {
#ifdef _WIN32
  const DWORD limit = static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kWait).count());
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
             sizeof limit);
#else
  const timeval limit{static_cast<time_t>(kWait.count()), 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
#endif
}

// Descriptors this process holds open below `folder` (from /proc/self/fd; none where there is
// no such folder).
inline std::size_t open_files_below(const std::filesystem::path& folder) {
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.starts_with(folder.string() + "/")) {
      ++count;
    }
  }
  return count;
}

// The service on its own loop, with a one-thread context that stands in for the caller's
// runtime (it awaits close_listener and wait_finished).
class ServiceRunner {
 public:
  ServiceRunner(std::shared_ptr<const site::ServeState> state, const HttpLimits& limits = {},
                TlsContextSource tls = {})
      : work_(asio::make_work_guard(caller_)) {
    auto loop = std::make_unique<ServiceLoop>();
    loop_joined_ = loop->joined();
    tcp::acceptor acceptor(loop->context(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    port_ = acceptor.local_endpoint().port();
    server_ = HttpServer::start(std::move(loop), std::move(acceptor), std::move(state), limits, {},
                                std::move(tls));
    thread_ = std::thread([this] { caller_.run(); });
  }
  ~ServiceRunner() {
    // Closed and drained before the handle goes. A server still running would go on using what
    // the test owns (its folder, its probe, its budget) after the test has freed it: the run
    // stops here instead.
    if (close_listener().wait_for(kWait) != std::future_status::ready ||
        wait_finished().wait_for(kWait) != std::future_status::ready) {
      std::fprintf(stderr, "the service did not finish within %lld s after its stop; aborting\n",
                   static_cast<long long>(kWait.count()));
      std::fflush(stderr);
      std::abort();
    }
    asio::post(caller_, [this] { server_.reset(); });
    work_.reset();
    thread_.join();
    // Gone once its loops are: what it held of the test (a budget) is given back by then.
    if (loop_joined_.wait_for(kWait) != std::future_status::ready) {
      std::fprintf(stderr, "the service's loops did not end within %lld s; aborting\n",
                   static_cast<long long>(kWait.count()));
      std::fflush(stderr);
      std::abort();
    }
  }

  std::uint16_t port() const { return port_; }
  HttpServer& server() { return *server_; }

  std::future<void> close_listener() {
    return asio::co_spawn(caller_, server_->close_listener(), asio::use_future);
  }
  std::future<void> wait_finished() {
    return asio::co_spawn(caller_, server_->wait_finished(), asio::use_future);
  }

 private:
  asio::io_context caller_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  std::shared_ptr<HttpServer> server_;
  std::shared_future<void> loop_joined_;
  std::uint16_t port_ = 0;
};

struct Response {
  std::string head;  // status line and headers up to the blank line, as received
  int status = 0;
  std::string body;
};

// The next response from `buffer`, which `read_more()` appends to (false: the connection gave
// no more); the body by content-length unless the request was HEAD. What follows stays in
// `buffer`.
template <typename ReadMore>
std::optional<Response> next_response(std::string& buffer, ReadMore&& read_more,
                                      bool head_request) {
  std::size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more()) {
      return std::nullopt;
    }
  }
  Response response;
  response.head = buffer.substr(0, end + 4);
  buffer.erase(0, end + 4);
  response.status = std::stoi(response.head.substr(9, 3));
  std::size_t length = 0;
  const std::size_t field = response.head.find("\r\ncontent-length: ");
  if (field != std::string::npos) {
    length = std::stoul(response.head.substr(field + 18));
  }
  if (!head_request) {
    while (buffer.size() < length) {
      if (!read_more()) {
        return std::nullopt;
      }
    }
    response.body = buffer.substr(0, length);
    buffer.erase(0, length);
  }
  return response;
}

class Client {
 public:
  Client() : socket_(context_) {}
  explicit Client(std::uint16_t port) : socket_(context_) { connect(port); }

  bool connect(std::uint16_t port) {
    boost::system::error_code ec;
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    connected_ = !ec;
    return connected_;
  }

  bool connected() const { return connected_; }

  bool send(std::string_view data) {
    return run([&](auto handler) { asio::async_write(socket_, asio::buffer(data), handler); });
  }

  // The next response; the body by content-length unless the request was HEAD.
  std::optional<Response> read_response(bool head_request = false) {
    return next_response(buffer_, [this] { return read_more(); }, head_request);
  }

  // After a response head that said "transfer-encoding: chunked": the body its chunks carry, up
  // to and including the last chunk; nothing when the connection ends before that or a chunk's
  // frame is malformed.
  std::optional<std::string> read_chunked_body() {
    std::string body;
    for (;;) {
      std::size_t line_end;
      while ((line_end = buffer_.find("\r\n")) == std::string::npos) {
        if (!read_more()) {
          return std::nullopt;
        }
      }
      std::size_t size = 0;
      try {
        size = std::stoul(buffer_.substr(0, line_end), nullptr, 16);
      } catch (const std::exception&) {
        return std::nullopt;
      }
      const std::size_t frame = line_end + 2 + size + 2;
      while (buffer_.size() < frame) {
        if (!read_more()) {
          return std::nullopt;
        }
      }
      if (buffer_.compare(frame - 2, 2, "\r\n") != 0) {
        return std::nullopt;
      }
      body.append(buffer_, line_end + 2, size);
      buffer_.erase(0, frame);
      if (size == 0) {
        return body;
      }
    }
  }

  // Reads exactly `n` more bytes (or fewer if the connection ends); returns their count.
  std::size_t read_bytes(std::size_t n) {
    while (buffer_.size() < n && read_more()) {
    }
    const std::size_t got = std::min(n, buffer_.size());
    buffer_.erase(0, got);
    return got;
  }

  // True when the server ends the connection within `limit` without sending anything more.
  bool closed_within(std::chrono::milliseconds limit) {
    char byte;
    boost::system::error_code result;
    const bool done = run(
        [&](auto handler) {
          socket_.async_read_some(asio::buffer(&byte, 1), [&, handler](auto ec, std::size_t n) {
            result = ec;
            handler(ec, n);
          });
        },
        limit);
    return done && buffer_.empty() &&
           (result == asio::error::eof || result == asio::error::connection_reset);
  }

 private:
  bool read_more() {
    char chunk[65536];
    std::size_t got = 0;
    const bool ok = run([&](auto handler) {
      socket_.async_read_some(asio::buffer(chunk), [&, handler](auto ec, std::size_t n) {
        got = n;
        handler(ec, n);
      });
    });
    buffer_.append(chunk, got);
    return ok && got > 0;
  }

  // Starts `op` and runs it for at most `limit`; true when it completed without error.
  template <typename Op>
  bool run(Op op, std::chrono::milliseconds limit = kWait) {
    bool done = false;
    boost::system::error_code error;
    context_.restart();
    op([&](boost::system::error_code ec, std::size_t) {
      error = ec;
      done = true;
    });
    context_.run_for(limit);
    if (!done) {
      boost::system::error_code ignored;
      socket_.cancel(ignored);
      context_.restart();
      context_.run();
      return false;
    }
    return !error || error == asio::error::eof || error == asio::error::connection_reset;
  }

  asio::io_context context_;
  tcp::socket socket_;
  std::string buffer_;
  bool connected_ = false;
};

// Whether `text` has the form "Sun, 06 Nov 1994 08:49:37 GMT".
inline bool is_http_date(std::string_view text) {
  constexpr std::string_view kForm = "Www, 00 Mmm 0000 00:00:00 GMT";  // 0: a digit
  constexpr std::string_view kDays = "Mon Tue Wed Thu Fri Sat Sun";
  constexpr std::string_view kMonths = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec";
  if (text.size() != kForm.size() || kDays.find(text.substr(0, 3)) % 4 != 0 ||
      kMonths.find(text.substr(8, 3)) % 4 != 0) {
    return false;
  }
  for (std::size_t i = 3; i < kForm.size(); ++i) {
    if (i >= 8 && i <= 10) {
      continue;  // the month, checked above
    }
    const bool ok = kForm[i] == '0' ? (text[i] >= '0' && text[i] <= '9') : text[i] == kForm[i];
    if (!ok) {
      return false;
    }
  }
  return true;
}

// The head with its date value replaced by "<date>", once the date has the HTTP form.
inline std::string without_date(std::string head) {
  constexpr std::string_view kField = "\r\ndate: ";
  const std::size_t at = head.find(kField);
  if (at != std::string::npos &&
      is_http_date(std::string_view(head).substr(at + kField.size(), 29))) {
    head.replace(at + kField.size(), 29, "<date>");
  }
  return head;
}

}  // namespace tollamo::http::testing_support
