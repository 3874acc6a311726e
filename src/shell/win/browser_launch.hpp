// How the program's window is opened on Windows: a chromeless app window of an installed
// Chromium-family browser (Edge, then Chrome), found through the App Paths registration, with a
// profile of the program's own. Pure rules; the registry and process calls are in
// browser_window.cpp.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollamo::shell {

enum class RegistryHive { current_user, local_machine };

// The executables looked up, in order of preference.
inline constexpr std::string_view kAppWindowBrowsers[] = {"msedge.exe", "chrome.exe"};

// The default value of the App Paths key of `exe_name` in `hive`, environment references
// already expanded; nothing when the key or value is missing.
using AppPathLookup =
    std::function<std::optional<std::string>(RegistryHive hive, std::string_view exe_name)>;
using FileExists = std::function<bool(const std::string& path)>;

// A registered App Paths value as a program path: surrounding blanks and one pair of quotes
// removed; nothing unless what is left is an absolute Windows path (drive or UNC) whose file
// name is `exe_name` (case-insensitive).
std::optional<std::string> app_path_executable(std::string_view value, std::string_view exe_name);

// The first browser of kAppWindowBrowsers registered for the user, then for the machine (the
// order in which Windows itself consults App Paths), whose file exists.
std::optional<std::string> find_app_window_browser(const AppPathLookup& lookup,
                                                   const FileExists& exists);

struct AppWindowLaunch {
  std::string url;          // the page, token included
  std::string profile_dir;  // the browser profile of the program's own
  int width = 1024;
  int height = 640;
};

// The browser's arguments (after the program name) for a chromeless window of `launch.url`.
// Its own profile folder also makes the launch a browser process of its own, whose life is the
// window's, instead of a hand-over to a browser the user already runs.
std::vector<std::string> app_window_arguments(const AppWindowLaunch& launch);

// One argument quoted so that CommandLineToArgvW and the C runtime read back exactly `arg`
// (blanks, quotes and the backslashes before them).
std::string quote_windows_argument(std::string_view arg);

// A whole command line: `program` quoted, then each argument.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace tollamo::shell
