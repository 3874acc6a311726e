// The path of this program's own executable, as Windows reports it (any length). Empty when it
// cannot be read; GetLastError() then says why.
#pragma once

#include <windows.h>

#include <string>

namespace tollamo::app {

inline std::wstring module_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) {
      return {};
    }
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace tollamo::app
