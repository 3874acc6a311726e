#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "site/file_source.hpp"
#include "site/folder_reader.hpp"

namespace tollamo::site {

std::vector<FolderEntry> read_folder_entries(const std::filesystem::path& folder) {
  std::vector<FolderEntry> entries;
  if (has_nul(folder)) {
    return entries;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    return entries;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
      continue;
    }
    bool is_folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      // Some file systems do not report types in the listing; ask without following links.
      struct stat st;
      if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
      is_folder = S_ISDIR(st.st_mode);
    }
    entries.push_back(FolderEntry{name, is_folder});
  }
  ::closedir(dir);
  return entries;
}

}  // namespace tollamo::site
