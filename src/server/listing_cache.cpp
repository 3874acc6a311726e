/*
 * Looks up a page by folder and request path, returns it while the folder's identity is still
 * current, and otherwise renders a new one and may keep it.
 */
#include "server/listing_cache.hpp"

#include <algorithm>

namespace tollamo::server {

std::shared_ptr<const std::string> ListingCache::page(const std::filesystem::path& folder,
                                                      const FileIdentity& probed,
                                                      std::string_view raw_path,
                                                      const std::function<std::string()>& render) {
  ++uses_;
  const auto same = [&](const Entry& e) {
    return e.raw_path == raw_path && e.folder.native() == folder.native();
  };
  auto kept = std::find_if(entries_.begin(), entries_.end(), same);
  if (kept != entries_.end() && still_current(kept->identity, kept->rendered_at, probed)) {
    kept->last_use = uses_;
    return kept->page;
  }
  if (kept != entries_.end()) {
    // Dropped before rendering, so a key never has two entries and a full cache evicts no other
    // page to make room for this one.
    entries_.erase(kept);
  }
  // Taken before render() runs, so a change made while the page is being built is not dated
  // earlier than this time.
  const auto rendered_at = std::chrono::system_clock::now();
  auto page = std::make_shared<const std::string>(render());
  // A version that has not settled could change again without changing its times; a folder
  // probed without times (a platform that gives none) is never kept.
  const bool keep = capacity_ > 0 && page->size() <= kLargestKept && probed != FileIdentity{} &&
                    still_current(probed, rendered_at, probed);
  if (keep) {
    if (entries_.size() == capacity_) {
      // With capacity 2 and pages last used at 1 and 2, a third page evicts the one at 1.
      entries_.erase(
          std::min_element(entries_.begin(), entries_.end(),
                           [](const Entry& a, const Entry& b) { return a.last_use < b.last_use; }));
    }
    entries_.push_back(Entry{folder, std::string(raw_path), probed, rendered_at, page, uses_});
  }
  return page;
}

}  // namespace tollamo::server
