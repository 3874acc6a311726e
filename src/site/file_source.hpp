// Files as the site sees them: what a path names (followed through links), and a file opened
// for sending. The system calls live in file_source_posix.cpp and file_source_win.cpp; sending
// a file to a socket is the transport's (http/file_send.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace tollamo::site {

// What a status query tells of a file. Only the device and the inode say which file it is;
// sizes and times are not trusted to show a change: some file systems keep times in 2-second
// steps, carry another machine's clock, or do not move them at all (nor does a write through a
// shared memory map need to).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // since the epoch
  std::int64_t changed_ns = 0;   // status change

  bool operator==(const FileIdentity&) const = default;
};

// Whether `a` and `b` are the same file (not necessarily the same content). No two files that
// exist at once share a device and inode; a platform that gives none never matches.
inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return (a.device != 0 || a.inode != 0) && a.device == b.device && a.inode == b.inode;
}

enum class EntryKind { missing, folder, regular, other };

struct EntryStatus {
  EntryKind kind = EntryKind::missing;
  FileIdentity identity;  // kind == regular; folders too where the platform has it
};

// What `path` names, links followed; any failure (absent, no permission, a name the file
// system rejects, a NUL inside) counts as missing.
EntryStatus probe_path(const std::filesystem::path& path);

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
  // Whether a read through this open file gives what opening its path afresh would, as long
  // as the path still names this file: true only on local disk file systems, whose cache is the
  // file itself. Network and user-space file systems check their data again when a file is
  // opened, and not before, so their files are opened for each request.
  bool may_stay_open() const;
  // The system's handle: a descriptor here, a HANDLE where files have those.
  std::intptr_t native_handle() const { return handle_; }

  // Fills `out` from `offset` up to the end of the file; the count read (short only at the end
  // of the file), or nothing on a read error.
  std::optional<std::size_t> read_at(std::span<char> out, std::uint64_t offset) const;

 private:
  static constexpr std::intptr_t kNoHandle = -1;

  FileSource(std::intptr_t handle, const FileIdentity& identity)
      : handle_(handle), identity_(identity) {}
  std::intptr_t handle_ = kNoHandle;
  FileIdentity identity_;
};

}  // namespace tollamo::site
