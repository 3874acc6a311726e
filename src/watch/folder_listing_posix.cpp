// One folder's entries with their stamps, through readdir and fstatat.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "watch/tree_snapshot.hpp"

namespace tollamo::watch {

namespace {

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

std::vector<ListedEntry> list_folder(const std::filesystem::path& folder) {
  std::vector<ListedEntry> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    return entries;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
      continue;
    }
    struct stat st;
    if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;  // gone since the listing
    }
    Stamp stamp;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.modified = nanoseconds(st.st_mtim);
    stamp.changed = nanoseconds(st.st_ctim);
    stamp.file_number = static_cast<std::uint64_t>(st.st_ino);
    stamp.folder = S_ISDIR(st.st_mode);
    entries.push_back(ListedEntry{name, stamp});
  }
  ::closedir(dir);
  return entries;
}

}  // namespace tollamo::watch
