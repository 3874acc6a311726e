// The folder listings one server keeps between requests, so asking for the same listing again
// costs a status check instead of reading, sorting and rendering the folder. Owned by the
// server and used only on its event loop, like its kept files.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/file_source.hpp"

namespace tollamo::server {

class ListingCache {
 public:
#ifdef _WIN32
  // None: a folder's status there does not carry the times that show its entries changed.
  static constexpr std::size_t kDefaultCapacity = 0;
#else
  static constexpr std::size_t kDefaultCapacity = 8;
#endif
  // A larger page is rendered for each request rather than held.
  static constexpr std::size_t kLargestKept = 1024 * 1024;

  explicit ListingCache(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // The listing page of `folder`, just probed as `probed`, for the request path `raw_path`: the
  // kept page while the folder is still that version, else `render()`'s. Adding, removing or
  // renaming an entry changes the folder's times, and only a version that had settled (see
  // still_current) is kept, so a kept page never hides a change.
  std::shared_ptr<const std::string> page(const std::filesystem::path& folder,
                                          const FileIdentity& probed, std::string_view raw_path,
                                          const std::function<std::string()>& render);

  std::size_t size() const {
    return entries_.size();
  }

 private:
  struct Entry {
    std::filesystem::path folder;
    std::string raw_path;
    FileIdentity identity;
    std::chrono::system_clock::time_point rendered_at;
    std::shared_ptr<const std::string> page;
    std::uint64_t last_use = 0;
  };

  std::size_t capacity_;
  std::vector<Entry> entries_;
  std::uint64_t uses_ = 0;
};

}  // namespace tollamo::server
