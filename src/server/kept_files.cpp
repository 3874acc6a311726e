#include "server/kept_files.hpp"

#include <algorithm>

namespace tollamo::server {

std::shared_ptr<const FileSource> KeptFiles::open(const std::filesystem::path& path,
                                                  const FileIdentity& probed) {
  ++uses_;
  const auto same_path = [&path](const Entry& e) { return e.path.native() == path.native(); };
  auto kept = std::find_if(entries_.begin(), entries_.end(), same_path);
  if (kept != entries_.end() &&
      still_current(kept->file->identity(), kept->file->opened_at(), probed)) {
    kept->last_use = uses_;
    return kept->file;
  }
  if (kept != entries_.end()) {
    entries_.erase(kept);  // an older version: its descriptor goes once no send holds it
  }
  std::optional<FileSource> opened = FileSource::open_regular(path);
  if (!opened) {
    return nullptr;
  }
  auto file = std::make_shared<const FileSource>(std::move(*opened));
  if (capacity_ == 0) {
    return file;
  }
  BudgetLease lease(budget_, 1);
  if (!lease.held()) {
    return file;  // counted under the connection that sends it, closed after the send
  }
  if (entries_.size() == capacity_) {
    entries_.erase(
        std::min_element(entries_.begin(), entries_.end(),
                         [](const Entry& a, const Entry& b) { return a.last_use < b.last_use; }));
  }
  entries_.push_back(Entry{path, file, std::move(lease), uses_});
  return file;
}

}  // namespace tollamo::server
