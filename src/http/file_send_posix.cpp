#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <cerrno>

#include "http/file_send.hpp"

namespace tollamo::http {

SendOutcome send_file_part(std::intptr_t socket, const site::FileSource& file, std::uint64_t& offset,
                           std::size_t count) {
  for (;;) {
    off_t off = static_cast<off_t>(offset);
    const ssize_t n =
        ::sendfile(static_cast<int>(socket), static_cast<int>(file.native_handle()), &off, count);
    if (n > 0) {
      offset = static_cast<std::uint64_t>(off);
      return {SendOutcome::Kind::sent, static_cast<std::size_t>(n)};
    }
    if (n == 0) {
      return {SendOutcome::Kind::end_of_file, 0};
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return {SendOutcome::Kind::would_block, 0};
    }
    return {SendOutcome::Kind::failed, 0};
  }
}

int more_data_send_flag() {
  return MSG_MORE;
}

void ignore_broken_pipe_signal() {
  struct sigaction current;
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
      (current.sa_flags & SA_SIGINFO) == 0) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
  }
}

}  // namespace tollamo::http
