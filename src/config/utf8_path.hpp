// Paths from and to UTF-8 text. Always through char8_t, so Chinese names survive on every
// platform (a plain std::string would be read in the local code page on Windows).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tollamo::config {

inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace tollamo::config
