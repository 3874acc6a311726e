// A file opened for sending, and the zero-copy send of part of it to a socket. The system calls
// live in file_source_posix.cpp; another platform is another file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace tollamo::server {

class FileSource {
 public:
  // Opens `path` for reading; nothing unless it is a regular file once open (a folder, a pipe
  // or a device is refused without blocking). Any thread.
  static std::optional<FileSource> open_regular(const std::filesystem::path& path);

  FileSource(FileSource&& other) noexcept;
  FileSource& operator=(FileSource&& other) noexcept;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource();

  std::uint64_t size() const { return size_; }
  int native_handle() const { return fd_; }

  // Fills `out` from `offset` up to the end of the file; the count read (short only at the end
  // of the file), or nothing on a read error.
  std::optional<std::size_t> read_at(std::span<char> out, std::uint64_t offset) const;

 private:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

struct SendOutcome {
  enum class Kind { sent, would_block, end_of_file, failed };
  Kind kind = Kind::failed;
  std::size_t bytes = 0;  // kind == sent
};

// Sends up to `count` bytes of `file` from `offset` on a non-blocking socket without copying
// them through user space, and advances `offset` by what was sent.
SendOutcome send_file_part(int socket_fd, const FileSource& file, std::uint64_t& offset,
                           std::size_t count);

// The send flag that holds a partial packet back because more data follows at once (0 where
// the platform has none).
int more_data_send_flag();

// A zero-copy send to a client that has gone raises SIGPIPE, which would end the process, and
// unlike send() it has no flag to suppress it. Sets the signal to be ignored, unless the
// program installed its own handler. Idempotent; called before the first connection.
void ignore_broken_pipe_signal();

}  // namespace tollamo::server
