// One folder's entries with their stamps, through FindFirstFileExW: the listing itself carries
// sizes and times, so no call per entry.
#include <windows.h>

#include <algorithm>

#include "watch/tree_snapshot.hpp"

namespace tollamo::watch {

namespace {

std::int64_t ticks(const FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime);
}

}  // namespace

std::string utf8_from_wide(std::wstring_view wide) {
  if (wide.empty()) {
    return {};
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

std::vector<ListedEntry> list_folder(const std::filesystem::path& folder) {
  std::vector<ListedEntry> entries;
  const std::wstring pattern = (folder / L"*").wstring();
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    return entries;
  }
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") {
      continue;
    }
    Stamp stamp;
    stamp.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    stamp.modified = ticks(data.ftLastWriteTime);
    stamp.changed = ticks(data.ftCreationTime);
    // A junction or a symbolic link to a folder is listed as itself, not entered (it may loop).
    stamp.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                   (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    entries.push_back(ListedEntry{utf8_from_wide(name), stamp});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return entries;
}

}  // namespace tollamo::watch
