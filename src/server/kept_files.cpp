#include "server/kept_files.hpp"

#include <algorithm>
#include <optional>
#include <span>

namespace tollamo::server {

namespace {

// The first bytes of `file`, or null when they cannot all be read.
std::shared_ptr<const std::string> read_start(const FileSource& file, std::size_t limit) {
  auto bytes = std::make_shared<std::string>(
      static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), limit)), '\0');
  const std::optional<std::size_t> got = file.read_at(std::span(bytes->data(), bytes->size()), 0);
  if (got != bytes->size()) {
    return nullptr;
  }
  return bytes;
}

}  // namespace

KeptFile KeptFiles::open(const std::filesystem::path& path, const FileIdentity& probed) {
  ++uses_;
  const auto same_path = [&path](const Entry& e) { return e.path.native() == path.native(); };
  auto kept = std::find_if(entries_.begin(), entries_.end(), same_path);
  if (kept != entries_.end() &&
      still_current(kept->file->identity(), kept->file->opened_at(), probed)) {
    kept->last_use = uses_;
    // Settled, so any later write gives the file another identity: the copy cannot go stale.
    if (!kept->start && start_bytes_ > 0) {
      kept->start = read_start(*kept->file, start_bytes_);
    }
    return KeptFile{kept->file, kept->start};
  }
  if (kept != entries_.end()) {
    entries_.erase(kept);  // an older version: its descriptor goes once no send holds it
  }
  std::optional<FileSource> opened = FileSource::open_regular(path);
  if (!opened) {
    return {};
  }
  auto file = std::make_shared<const FileSource>(std::move(*opened));
  if (capacity_ == 0) {
    return KeptFile{file, nullptr};
  }
  BudgetLease lease(budget_, 1);
  if (!lease.held()) {
    return KeptFile{file, nullptr};  // counted under the connection that sends it, closed after
  }
  if (entries_.size() == capacity_) {
    entries_.erase(
        std::min_element(entries_.begin(), entries_.end(),
                         [](const Entry& a, const Entry& b) { return a.last_use < b.last_use; }));
  }
  entries_.push_back(Entry{path, file, nullptr, std::move(lease), uses_});
  return KeptFile{file, nullptr};
}

}  // namespace tollamo::server
