// Test helper: a page's live reload socket, opened as a browser opens it (Host and Origin name
// the server), every read bounded.
#pragma once

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_test_client.hpp"

namespace tollamo::http::testing_support {

namespace websocket = boost::beast::websocket;

class LivePage {
 public:
  LivePage(std::uint16_t port, std::string origin, std::string host = "")
      : ws_(context_), host_(host.empty() ? "127.0.0.1:" + std::to_string(port) : host),
        origin_(std::move(origin)) {
    ws_.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    bound_blocking_reads(ws_.next_layer());
  }

  // The handshake's outcome: empty when accepted, else the refusal's status.
  std::optional<int> open(std::string_view target = "/.tollamo/live?since=7") {
    ws_.set_option(websocket::stream_base::decorator([this](websocket::request_type& r) {
      if (!origin_.empty()) {
        r.set(boost::beast::http::field::origin, origin_);
      }
    }));
    websocket::response_type response;
    boost::system::error_code ec;
    ws_.handshake(response, host_, target, ec);
    if (ec) {
      return response.result_int();
    }
    return std::nullopt;
  }

  std::string read() {
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    ws_.read(buffer, ec);
    return ec ? "<" + ec.message() + ">" : boost::beast::buffers_to_string(buffer.data());
  }

  void send(std::string_view text) { ws_.write(asio::buffer(text)); }

 private:
  asio::io_context context_;
  websocket::stream<tcp::socket> ws_;
  std::string host_;
  std::string origin_;
};

}  // namespace tollamo::http::testing_support
