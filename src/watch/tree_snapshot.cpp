#include "watch/tree_snapshot.hpp"

#include <algorithm>
#include <deque>

#include "config/utf8_path.hpp"
#include "watch/ignored_names.hpp"

namespace tollamo::watch {

TreeSnapshot TreeSnapshot::scan(const std::filesystem::path& root, std::size_t entry_limit) {
  TreeSnapshot snapshot;
  std::deque<std::string> folders{std::string()};
  while (!folders.empty() && snapshot.entries_.size() < entry_limit) {
    const std::string relative = std::move(folders.front());
    folders.pop_front();
    std::vector<ListedEntry> listed =
        list_folder(relative.empty() ? root : root / config::path_from_utf8(relative));
    std::sort(listed.begin(), listed.end(),
              [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
    for (ListedEntry& entry : listed) {
      if (snapshot.entries_.size() >= entry_limit) {
        break;
      }
      if (is_ignored_name(entry.name)) {
        continue;
      }
      std::string path = relative.empty() ? std::move(entry.name) : relative + '/' + entry.name;
      if (entry.stamp.folder) {
        folders.push_back(path);
      }
      snapshot.entries_.emplace_back(std::move(path), entry.stamp);
    }
  }
  std::sort(snapshot.entries_.begin(), snapshot.entries_.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return snapshot;
}

std::vector<std::string> TreeSnapshot::changes_since(const TreeSnapshot& before) const {
  std::vector<std::string> changed;
  auto old_it = before.entries_.begin();
  auto new_it = entries_.begin();
  while (old_it != before.entries_.end() || new_it != entries_.end()) {
    if (new_it == entries_.end() ||
        (old_it != before.entries_.end() && old_it->first < new_it->first)) {
      changed.push_back(old_it->first);  // went
      ++old_it;
    } else if (old_it == before.entries_.end() || new_it->first < old_it->first) {
      changed.push_back(new_it->first);  // appeared
      ++new_it;
    } else {
      const Stamp& a = old_it->second;
      const Stamp& b = new_it->second;
      if (a.folder != b.folder || (!b.folder && a != b)) {
        changed.push_back(new_it->first);
      }
      ++old_it;
      ++new_it;
    }
  }
  return changed;
}

std::vector<std::string> TreeSnapshot::paths() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) {
    out.push_back(entry.first);
  }
  return out;
}

}  // namespace tollamo::watch
