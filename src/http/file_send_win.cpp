#include <winsock2.h>

#include <algorithm>
#include <array>

#include "http/file_send.hpp"

namespace tollamo::http {

// No zero-copy send that fits a non-blocking socket: read a piece and send what the socket
// takes. A piece the socket refuses whole is read again at the next attempt.
SendOutcome send_file_part(std::intptr_t socket, const site::FileSource& file, std::uint64_t& offset,
                           std::size_t count) {
  // On the stack, not per thread: a per-thread buffer's destructor can run after its storage
  // was freed when the thread ends, with this toolchain.
  std::array<char, 64 * 1024> piece;
  const std::size_t want = std::min(count, piece.size());
  const std::optional<std::size_t> got = file.read_at(std::span(piece.data(), want), offset);
  if (!got) {
    return {SendOutcome::Kind::failed, 0};
  }
  if (*got == 0) {
    return {SendOutcome::Kind::end_of_file, 0};
  }
  const auto s = static_cast<SOCKET>(socket);
  const int n = ::send(s, piece.data(), static_cast<int>(*got), 0);
  if (n > 0) {
    offset += static_cast<std::uint64_t>(n);
    return {SendOutcome::Kind::sent, static_cast<std::size_t>(n)};
  }
  if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
    return {SendOutcome::Kind::would_block, 0};
  }
  return {SendOutcome::Kind::failed, 0};
}

int more_data_send_flag() {
  return 0;
}

void ignore_broken_pipe_signal() {}  // sends to a closed connection fail; there is no signal

}  // namespace tollamo::http
