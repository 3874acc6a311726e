// The files one server keeps open between requests, so asking for the same file again costs a
// status check instead of an open, and asking for a small one again costs no read either. Owned by
// the server and used only on its event loop, so connections share it without locks; a connection
// holds a file only while it sends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/descriptor_budget.hpp"
#include "server/file_source.hpp"

namespace tollamo::server {

// A file to send, with its first bytes when those are kept too.
struct KeptFile {
  std::shared_ptr<const FileSource> file;
  // The first min(size, start_bytes) bytes of this version of the file; null until the same
  // settled version is asked for again (a file asked for once is not worth a copy).
  std::shared_ptr<const std::string> start;
};

class KeptFiles {
 public:
#ifdef _WIN32
  // None: Windows refuses to rename over a file that is open, so a file kept open between
  // requests would make the user's editor fail to save it.
  static constexpr std::size_t kDefaultCapacity = 0;
#else
  static constexpr std::size_t kDefaultCapacity = 8;
#endif

  // Each kept file takes one unit of `budget`; with none free, files are opened but not kept.
  // Of each kept file, its first `start_bytes` are kept in memory too (none by default).
  explicit KeptFiles(DescriptorBudget& budget, std::size_t capacity = kDefaultCapacity,
                     std::size_t start_bytes = 0)
      : budget_(budget), capacity_(capacity), start_bytes_(start_bytes) {}

  // The file at `path`, just probed as `probed`: the kept one while it is still that version
  // (see still_current), else freshly opened and kept in place of the least recently used.
  // No file when it cannot be opened as a regular file.
  KeptFile open(const std::filesystem::path& path, const FileIdentity& probed);

  std::size_t size() const {
    return entries_.size();
  }

 private:
  struct Entry {
    std::filesystem::path path;
    std::shared_ptr<const FileSource> file;
    std::shared_ptr<const std::string> start;
    BudgetLease lease;
    std::uint64_t last_use = 0;
  };

  DescriptorBudget& budget_;
  std::size_t capacity_;
  std::size_t start_bytes_;
  std::vector<Entry> entries_;
  std::uint64_t uses_ = 0;
};

}  // namespace tollamo::server
