// What polling compares: a bounded scan of a tree, each entry with the stamps that change when
// the entry does (size, modification and change times, the file's number where the system has
// one), and the paths that differ between two scans. Listing one folder is the system's part,
// in folder_listing_posix.cpp and folder_listing_win.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tollamo::watch {

struct Stamp {
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // in the system's units; only compared
  std::int64_t changed = 0;   // inode change time (POSIX), creation time (Windows)
  std::uint64_t file_number = 0;
  bool folder = false;
  bool operator==(const Stamp&) const = default;
};

struct ListedEntry {
  std::string name;  // UTF-8 on Windows; the stored bytes elsewhere
  Stamp stamp;
};

// The entries of one folder but "." and "..", without following symbolic links (a link is
// listed as itself, never as a folder). Empty when the folder cannot be read.
std::vector<ListedEntry> list_folder(const std::filesystem::path& folder);

#ifdef _WIN32
// A name the system gave as UTF-16 in UTF-8; a lone surrogate becomes U+FFFD instead of
// failing (std::filesystem would throw).
std::string utf8_from_wide(std::wstring_view wide);
#endif

class TreeSnapshot {
 public:
  // Every entry below `root` that is not ignored, level by level and by name within a folder,
  // up to `entry_limit` entries (so a truncated scan always keeps the same ones). Ignored
  // folders are not entered.
  static TreeSnapshot scan(const std::filesystem::path& root, std::size_t entry_limit);

  // Paths (relative, '/'-separated, sorted) that appeared, went, or whose file stamps differ
  // from `before`. A folder counts as changed only when it appears or goes: its own times move
  // with every entry added to it, which the entry itself already names.
  std::vector<std::string> changes_since(const TreeSnapshot& before) const;

  std::size_t size() const { return entries_.size(); }
  // The relative paths, sorted.
  std::vector<std::string> paths() const;

 private:
  std::vector<std::pair<std::string, Stamp>> entries_;  // sorted by path
};

}  // namespace tollamo::watch
