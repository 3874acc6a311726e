// The files one server keeps open between requests, so asking for the same file again costs a
// status check instead of an open. Nothing of a file's content is kept: every answer reads the
// file as it is when it is served. Owned by the server and used only on its event loop, so
// connections share it without locks; a connection holds a file only while it sends it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "http/descriptor_budget.hpp"
#include "site/file_source.hpp"

namespace tollamo::http {

// A file to send and its size as the request found it.
struct KeptFile {
  std::shared_ptr<const site::FileSource> file;
  std::uint64_t size = 0;
};

class KeptFiles {
 public:
#ifdef _WIN32
  // None: an open file there stops the user renaming or deleting it or its folder.
  static constexpr std::size_t kDefaultCapacity = 0;
#else
  static constexpr std::size_t kDefaultCapacity = 8;
#endif
  // A server that has had no request for a file this long holds it open no more: an open file
  // keeps a deleted file's space and stops a removable disk from being unmounted.
  static constexpr std::chrono::milliseconds kDefaultIdleClose{2000};

  // Each kept file takes one unit of `budget`; with none free, files are opened but not kept.
  // Idle files are closed by a timer on `executor`, the server's loop.
  KeptFiles(boost::asio::any_io_executor executor, DescriptorBudget& budget,
            std::size_t capacity = kDefaultCapacity,
            std::chrono::milliseconds idle_close = kDefaultIdleClose);
  ~KeptFiles();
  KeptFiles(const KeptFiles&) = delete;
  KeptFiles& operator=(const KeptFiles&) = delete;

  // The file at `path`, just probed as `probed`: the kept one while the path still names that
  // same file (whatever it now holds), else freshly opened, and kept in place of the least
  // recently used where reading it later is as good as opening it again. No file when it
  // cannot be opened as a regular file.
  KeptFile open(const std::filesystem::path& path, const site::FileIdentity& probed);

  std::size_t size() const {
    return entries_.size();
  }

 private:
  using Clock = std::chrono::steady_clock;

  struct Entry {
    std::filesystem::path path;
    std::shared_ptr<const site::FileSource> file;
    BudgetLease lease;
    std::uint64_t last_use = 0;
    Clock::time_point used_at;
  };

  void close_idle_later();
  void close_idle();

  DescriptorBudget& budget_;
  std::size_t capacity_;
  std::chrono::milliseconds idle_close_;
  std::vector<Entry> entries_;
  std::uint64_t uses_ = 0;
  boost::asio::steady_timer idle_timer_;
  bool timer_set_ = false;
  // Tells a timer's handler that ran after this went (cancelled at destruction) to do nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tollamo::http
