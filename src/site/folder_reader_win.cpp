// Folder entries through FindFirstFileExW: names in UTF-16, converted to UTF-8.
#include <windows.h>

#include "site/file_source.hpp"
#include "site/folder_reader.hpp"
#include "site/name_bytes.hpp"
#include "site/windows_names.hpp"

namespace tollamo::site {

std::vector<FolderEntry> read_folder_entries(const std::filesystem::path& folder) {
  std::vector<FolderEntry> entries;
  if (has_nul(folder)) {
    return entries;
  }
  for (const auto& part : folder.relative_path()) {
    if (is_windows_device_name(name_bytes(part))) {
      return entries;
    }
  }
  const std::filesystem::path pattern = folder / L"*";
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    return entries;
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") {
      continue;
    }
    // A link to a folder (a reparse point) is not a folder itself, as elsewhere.
    const DWORD attributes = found.dwFileAttributes;
    const bool is_folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    // A surrogate without its pair is kept as bytes of its own, so the link can name it.
    entries.push_back(FolderEntry{utf16_to_name_bytes(std::u16string_view(
                                      reinterpret_cast<const char16_t*>(name.data()), name.size())),
                                  is_folder});
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return entries;
}

}  // namespace tollamo::site
