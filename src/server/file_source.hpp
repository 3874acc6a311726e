// Files as the service sees them: what a path names (followed through links), a file opened for
// sending, and the zero-copy send of part of it to a socket. The system calls live in
// file_source_posix.cpp; another platform is another file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace tollamo::server {

// One version of a file: replacing, rewriting or resizing it gives another identity.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // since the epoch
  std::int64_t changed_ns = 0;   // status change, which no program can set back

  bool operator==(const FileIdentity&) const = default;
};

enum class EntryKind { missing, folder, regular, other };

struct EntryStatus {
  EntryKind kind = EntryKind::missing;
  FileIdentity identity;  // kind == regular; folders too where the platform has it
};

// What `path` names, links followed; any failure (absent, no permission, a name the file
// system rejects, a NUL inside) counts as missing.
EntryStatus probe_path(const std::filesystem::path& path);

// Whether a file opened at `opened_at` as version `opened` may be sent again for a path now
// probed as `now`. File times advance in coarse steps, so two writes close together can leave
// the same times; a version changed less than a second before it was opened is never reused.
inline bool still_current(const FileIdentity& opened,
                          std::chrono::system_clock::time_point opened_at,
                          const FileIdentity& now) {
  const std::int64_t settled = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   opened_at.time_since_epoch() - std::chrono::seconds(1))
                                   .count();
  return opened == now && opened.changed_ns < settled && opened.modified_ns < settled;
}

// True when the path holds a NUL, which the system would take as its end.
bool has_nul(const std::filesystem::path& path);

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

  std::uint64_t size() const { return identity_.size; }
  const FileIdentity& identity() const { return identity_; }
  std::chrono::system_clock::time_point opened_at() const { return opened_at_; }
  // The system's handle: a descriptor here, a HANDLE where files have those.
  std::intptr_t native_handle() const { return handle_; }

  // Fills `out` from `offset` up to the end of the file; the count read (short only at the end
  // of the file), or nothing on a read error.
  std::optional<std::size_t> read_at(std::span<char> out, std::uint64_t offset) const;

 private:
  static constexpr std::intptr_t kNoHandle = -1;

  FileSource(std::intptr_t handle, const FileIdentity& identity)
      : handle_(handle), identity_(identity), opened_at_(std::chrono::system_clock::now()) {}
  std::intptr_t handle_ = kNoHandle;
  FileIdentity identity_;
  std::chrono::system_clock::time_point opened_at_;
};

struct SendOutcome {
  enum class Kind { sent, would_block, end_of_file, failed };
  Kind kind = Kind::failed;
  std::size_t bytes = 0;  // kind == sent
};

// Sends up to `count` bytes of `file` from `offset` on a non-blocking socket without copying
// them through user space, and advances `offset` by what was sent.
SendOutcome send_file_part(std::intptr_t socket, const FileSource& file, std::uint64_t& offset,
                           std::size_t count);

// The send flag that holds a partial packet back because more data follows at once (0 where
// the platform has none).
int more_data_send_flag();

// A zero-copy send to a client that has gone raises SIGPIPE, which would end the process, and
// unlike send() it has no flag to suppress it. Sets the signal to be ignored, unless the
// program installed its own handler. Idempotent; called before the first connection.
void ignore_broken_pipe_signal();

}  // namespace tollamo::server
