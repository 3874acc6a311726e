// The user's profile folder from the known-folder service.
#include <shlobj.h>
#include <windows.h>

#include "config/platform.hpp"

namespace tollamo::config::platform {

std::optional<std::filesystem::path> profile_folder() {
  wchar_t* folder = nullptr;
  std::optional<std::filesystem::path> result;
  // No flags and no access token: the current user's folder as the shell reports it.
  if (SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder) == S_OK && folder != nullptr &&
      folder[0] != L'\0') {
    result = std::filesystem::path(folder);
  }
  CoTaskMemFree(folder);
  return result;
}

}  // namespace tollamo::config::platform
