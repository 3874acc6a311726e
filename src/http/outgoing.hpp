// An answer on its way to the client: it owns every byte it has still to send (or holds what
// owns them), so nothing the connection or the server does meanwhile can change it.
#pragma once

#include <array>
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/decoding_body.hpp"
#include "http/kept_files.hpp"
#include "http/response_head.hpp"
#include "site/request_handler.hpp"

namespace tollamo::http {

// An answer to be decoded on the fly that is waiting for room to decode in: what it needs to
// start once it has room. Its head is not written yet.
struct WaitingDecode {
  const site::Answer* answer;  // outlives the answer's sending (both in serve_one)
  HeadOptions options;
  KeptFile kept;
  BudgetLease file_lease;
  std::uint64_t charge;  // the room it waits for
};

struct Outgoing {
  std::string head;
  // The bytes in memory after the head: a constant text, or bytes that one of the members
  // below keeps alive.
  std::string_view body;
  std::shared_ptr<const std::string> page;  // a generated page
  std::vector<char> read;                   // the file's first bytes, read for this answer
  KeptFile file;                            // held until the answer is sent
  BudgetLease file_lease;                   // the file's descriptor
  bool closes = false;                      // the connection closes after it
  std::uint64_t file_offset = 0;            // then this range of the file
  std::uint64_t file_end = 0;
  std::string_view tail;  // constant bytes after the file's (the live reload line)
  std::size_t tail_sent = 0;
  std::size_t sent = 0;  // of head and body
  std::uint64_t since_yield = 0;
  // A precompressed file decoded as it goes: its pieces follow the head and the body.
  std::unique_ptr<DecodedBody> decoded;
  std::unique_ptr<WaitingDecode> waiting;  // before it can start

  std::size_t in_memory() const { return head.size() + body.size(); }

  // What is left of the head and the body, as one or two buffers (the second may be empty).
  std::array<boost::asio::const_buffer, 2> unsent() const {
    if (sent < head.size()) {
      return {boost::asio::buffer(std::string_view(head).substr(sent)), boost::asio::buffer(body)};
    }
    const std::size_t into_body = std::min(sent - head.size(), body.size());
    return {boost::asio::buffer(body.substr(into_body)), boost::asio::const_buffer()};
  }
};

}  // namespace tollamo::http
