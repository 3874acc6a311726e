// The zero-copy send of part of an open file to a non-blocking socket. The system calls live
// in file_send_posix.cpp and file_send_win.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "site/file_source.hpp"

namespace tollamo::http {

struct SendOutcome {
  enum class Kind { sent, would_block, end_of_file, failed };
  Kind kind = Kind::failed;
  std::size_t bytes = 0;  // kind == sent
};

// Sends up to `count` bytes of `file` from `offset` on a non-blocking socket without copying
// them through user space, and advances `offset` by what was sent.
SendOutcome send_file_part(std::intptr_t socket, const site::FileSource& file, std::uint64_t& offset,
                           std::size_t count);

// The send flag that holds a partial packet back because more data follows at once (0 where
// the platform has none).
int more_data_send_flag();

// A zero-copy send to a client that has gone raises SIGPIPE, which would end the process, and
// unlike send() it has no flag to suppress it. Sets the signal to be ignored, unless the
// program installed its own handler. Idempotent; called before the first connection.
void ignore_broken_pipe_signal();

}  // namespace tollamo::http
