// An HTTP/1.1 request parser that keeps only what the answer depends on (method, target,
// version, the host, range, accept-encoding and a few framing fields) and discards every other
// field value and body byte as it arrives, so a request never costs more memory than its header
// limit. Of the user-agent only the short device name of a connection's first request is kept.
#pragma once

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/device_name.hpp"

namespace tollamo::http {

// Reused for every request of a connection, so the strings' storage is allocated once.
struct RequestHead {
  bool is_get = false;
  bool is_head = false;
  bool expects_continue = false;  // "expect: 100-continue": the client waits before its body
  // A transfer coding other than plain "chunked": its body cannot be framed, so what follows
  // must not be read as the next request.
  bool unknown_transfer_coding = false;
  int version = 11;
  std::string target;
  int host_fields = 0;
  std::string host;  // the last host field's value
  int range_fields = 0;
  std::string range;  // the last range field's value
  bool has_if_range = false;
  // sec-fetch-dest says the page loads into a frame.
  bool in_frame = false;
  // A WebSocket opening handshake (RFC 6455): all of these are needed to accept one.
  bool upgrade_websocket = false;   // "upgrade: websocket"
  bool connection_upgrade = false;  // "upgrade" among the connection field's options
  std::string websocket_key;
  std::string websocket_version;
  int origin_fields = 0;
  std::string origin;  // the last origin field's value
  // Every accept-encoding field's value, joined with ", " (empty: none was sent).
  std::string accept_encoding;
  // Until the connection has told the server of its client (after its first request's head).
  bool first_of_connection = true;
  // From the first request's user-agent (device_name); later requests leave it. A connection's
  // head starts without one.
  std::string_view device;
};

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  // Stops with error::body_limit once more than `max_body` body bytes have arrived, or as soon
  // as a chunk's size says they would.
  RequestParser(RequestHead& head, std::uint64_t max_body) : head_(head), max_body_(max_body) {
    // The body limit is enforced here while discarding; Beast's own would refuse a large
    // declared length before the header is complete.
    body_limit(boost::none);
  }

 private:
  using error_code = boost::beast::error_code;
  using field = boost::beast::http::field;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb method, string_view, string_view target,
                       int version, error_code&) override {
    head_.is_get = method == boost::beast::http::verb::get;
    head_.is_head = method == boost::beast::http::verb::head;
    head_.expects_continue = false;
    head_.unknown_transfer_coding = false;
    head_.version = version;
    head_.target.assign(target.data(), target.size());
    head_.host_fields = 0;
    head_.host.clear();
    head_.range_fields = 0;
    head_.range.clear();
    head_.has_if_range = false;
    head_.in_frame = false;
    head_.upgrade_websocket = false;
    head_.connection_upgrade = false;
    head_.websocket_key.clear();
    head_.websocket_version.clear();
    head_.origin_fields = 0;
    head_.origin.clear();
    head_.accept_encoding.clear();
  }
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(field name, string_view, string_view value, error_code& ec) override {
    switch (name) {
      case field::upgrade:
        head_.upgrade_websocket = has_token(value, "websocket");
        break;
      case field::connection:
        head_.connection_upgrade = head_.connection_upgrade || has_token(value, "upgrade");
        break;
      case field::sec_websocket_key:
        head_.websocket_key.assign(value.data(), value.size());
        break;
      case field::sec_websocket_version:
        head_.websocket_version.assign(value.data(), value.size());
        break;
      case field::origin:
        ++head_.origin_fields;
        head_.origin.assign(value.data(), value.size());
        break;
      case field::host:
        ++head_.host_fields;
        head_.host.assign(value.data(), value.size());
        break;
      case field::range:
        ++head_.range_fields;
        head_.range.assign(value.data(), value.size());
        break;
      case field::if_range:
        head_.has_if_range = true;
        break;
      case field::accept_encoding:
        if (!head_.accept_encoding.empty()) {
          head_.accept_encoding.append(", ");
        }
        head_.accept_encoding.append(value.data(), value.size());
        break;
      case field::expect:
        head_.expects_continue = boost::beast::iequals(value, "100-continue");
        break;
      case field::transfer_encoding:
        // Beast frames a body as chunked only when "chunked" comes last and ignores any other
        // coding; refusing everything but the plain coding leaves nothing to guess.
        if (!boost::beast::iequals(value, "chunked")) {
          head_.unknown_transfer_coding = true;
          ec = boost::beast::http::error::bad_transfer_encoding;
        }
        break;
      case field::user_agent:
        if (head_.first_of_connection) {
          head_.device = device_name(value);
        }
        break;
      case field::sec_fetch_dest:
        head_.in_frame =
            boost::beast::iequals(value, "iframe") || boost::beast::iequals(value, "frame");
        break;
      default:
        break;
    }
  }
  // Whether the comma-separated list `value` holds `token`, ignoring case and blanks.
  static bool has_token(string_view value, string_view token) {
    while (!value.empty()) {
      const auto comma = value.find(',');
      string_view item = value.substr(0, comma);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
        item.remove_prefix(1);
      }
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
        item.remove_suffix(1);
      }
      if (boost::beast::iequals(item, token)) {
        return true;
      }
      if (comma == string_view::npos) {
        break;
      }
      value.remove_prefix(comma + 1);
    }
    return false;
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code& ec) override {
    return discard(body.size(), ec);
  }
  void on_chunk_header_impl(std::uint64_t size, string_view, error_code& ec) override {
    // Waiting for such a chunk would hold the connection until the request's time runs out.
    if (size > max_body_ - body_seen_) {
      ec = boost::beast::http::error::body_limit;
    }
  }
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override {
    return discard(body.size(), ec);
  }
  void on_finish_impl(error_code&) override {}

  std::size_t discard(std::size_t n, error_code& ec) {
    body_seen_ += n;
    if (body_seen_ > max_body_) {
      ec = boost::beast::http::error::body_limit;
    }
    return n;
  }

  RequestHead& head_;
  std::uint64_t max_body_;
  std::uint64_t body_seen_ = 0;
};

}  // namespace tollamo::http
