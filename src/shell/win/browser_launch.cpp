#include "shell/win/browser_launch.hpp"

#include <algorithm>
#include <cctype>

namespace tollamo::shell {

namespace {

bool iequal_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && blank(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

bool absolute_windows_path(std::string_view p) {
  const bool drive = p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) &&
                     p[1] == ':' && (p[2] == '\\' || p[2] == '/');
  const bool unc = p.size() >= 3 && p[0] == '\\' && p[1] == '\\' && p[2] != '\\' && p[2] != '?';
  return drive || unc;
}

}  // namespace

std::optional<std::string> app_path_executable(std::string_view value, std::string_view exe_name) {
  std::string_view p = trim(value);
  if (p.size() >= 2 && p.front() == '"' && p.back() == '"') {
    p = trim(p.substr(1, p.size() - 2));
  }
  if (p.find('"') != std::string_view::npos || !absolute_windows_path(p)) {
    return std::nullopt;
  }
  const std::size_t slash = p.find_last_of("\\/");
  if (!iequal_ascii(p.substr(slash + 1), exe_name)) {
    return std::nullopt;
  }
  return std::string(p);
}

std::optional<std::string> find_app_window_browser(const AppPathLookup& lookup,
                                                   const FileExists& exists) {
  for (std::string_view exe : kAppWindowBrowsers) {
    for (RegistryHive hive : {RegistryHive::current_user, RegistryHive::local_machine}) {
      const std::optional<std::string> value = lookup(hive, exe);
      if (!value) {
        continue;
      }
      std::optional<std::string> path = app_path_executable(*value, exe);
      if (path && exists(*path)) {
        return path;
      }
    }
  }
  return std::nullopt;
}

std::vector<std::string> app_window_arguments(const AppWindowLaunch& launch) {
  return {
      "--app=" + launch.url,
      "--user-data-dir=" + launch.profile_dir,
      "--no-first-run",
      "--no-default-browser-check",
      "--window-size=" + std::to_string(std::max(launch.width, 1)) + "," +
          std::to_string(std::max(launch.height, 1)),
  };
}

std::string quote_windows_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Every backslash before a quote is doubled, and the quote itself escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled so that it still closes.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = quote_windows_argument(program);
  for (const std::string& a : args) {
    line += ' ';
    line += quote_windows_argument(a);
  }
  return line;
}

}  // namespace tollamo::shell
