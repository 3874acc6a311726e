// One client connection: a read / handle / write loop on its own strand, with a watchdog that
// disconnects idle, slow or stalled clients.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/file_source.hpp"
#include "server/http_server.hpp"
#include "server/request_handler.hpp"
#include "server/request_parser.hpp"
#include "server/response_head.hpp"
#include "server/serve_state.hpp"

namespace tollamo::server {

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  // `socket`'s executor must be a strand: the loop, the watchdog and shutdown() share it.
  HttpConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const ServeState> state,
                 const HttpLimits& limits);

  boost::asio::any_io_executor executor() { return socket_.get_executor(); }

  // Serves requests until the client leaves, an error, a timeout or a shutdown; then closes.
  boost::asio::awaitable<void> run();

  // Graceful stop, any thread: a connection waiting for its next request closes now; one
  // inside a request closes after sending its answer.
  void shutdown();

 private:
  enum class Outcome { keep_open, close };

  boost::asio::awaitable<void> watchdog(std::shared_ptr<HttpConnection> self);
  boost::asio::awaitable<Outcome> serve_one();
  boost::asio::awaitable<bool> send_reply(const Reply& reply, bool keep_alive);
  boost::asio::awaitable<bool> send_file(const FileSource& file, std::string_view content_type,
                                         HeadOptions options);
  const FileSource* open_file(const Reply& reply);
  boost::asio::awaitable<bool> read_more();
  boost::asio::awaitable<bool> send_all(std::string_view head, std::string_view body,
                                        bool more_follows = false);
  boost::asio::awaitable<bool> send_error(HeadKind kind);
  void set_deadline(std::chrono::milliseconds from_now);
  void close();

  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer watchdog_timer_;
  std::shared_ptr<const ServeState> state_;
  HttpLimits limits_;
  // Everything below is touched only on the connection's strand.
  boost::beast::flat_buffer input_;
  RequestHead head_;
  std::string head_text_;
  std::vector<char> file_buffer_;  // the first part of a file, read before the answer starts
  // The file sent last, kept open: asking for it again costs a status check, not an open.
  std::optional<FileSource> last_file_;
  std::filesystem::path last_file_path_;
  std::chrono::steady_clock::time_point deadline_;
  bool idle_ = false;      // waiting for the first byte of a request
  bool stopping_ = false;  // a graceful shutdown was asked for
};

}  // namespace tollamo::server
