// Start at login: the operating system's own entry is the only record (nothing goes into the
// server list). On Linux the XDG autostart file ~/.config/autostart/tollamo.desktop, on Windows
// the value "Tollamo" under HKCU\...\CurrentVersion\Run; both start this program with
// "--hidden". The texts of both entries are made and read here, the files and keys are touched
// in login_start_posix.cpp and login_start_win.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "config/result.hpp"
#include "config/server_config.hpp"

namespace tollamo::app {

struct LoginStart {
  bool on = false;       // the system starts Tollamo at login
  bool blocked = false;  // an entry exists, but the desktop or Task Manager has disabled it
  std::string note;      // a sentence for the page beside the switch; empty when all is plain

  bool operator==(const LoginStart&) const = default;
};

config::Json login_start_json(const LoginStart& state);

// The argument the entry adds to the program's path.
inline constexpr std::string_view kLoginStartArgument = "--hidden";

// --- Linux: the autostart desktop entry ---

// The whole file for `program` (an absolute path in UTF-8). A path with a line break or a
// control character cannot be written into an Exec line: an error text.
config::Result<std::string> autostart_entry_text(std::string_view program);
// What an existing file says: disabled by Hidden=true or X-GNOME-Autostart-enabled=false, and
// a note when its Exec names another program than `program`.
LoginStart autostart_entry_state(std::string_view text, std::string_view program);
// $XDG_CONFIG_HOME/autostart (an absolute XDG_CONFIG_HOME only), else <home>/.config/autostart.
std::filesystem::path autostart_folder(const char* xdg_config_home,
                                       const std::filesystem::path& home);

// --- Windows: the Run value and Task Manager's StartupApproved block ---

// "\"C:\\...\\tollamo.exe\" --hidden" for `program`.
std::string run_value_text(std::string_view program);
// StartupApproved\Run data: the first byte even (02, 06) is allowed, odd (03, 07) disabled.
// Shorter data or none means allowed.
bool startup_approved_blocks(std::span<const std::uint8_t> data);
// The state for a Run value `run` (nullptr: none) and whether it is blocked.
LoginStart run_value_state(const std::string* run, bool blocked, std::string_view program);

// --- this platform ---

// The current state of the entry. An error text when it cannot be read.
config::Result<LoginStart> read_login_start();
// Writes (on) or removes (off) the entry for the running program; turning it on also lifts a
// block the desktop or Task Manager put on it. Gives the state read back after the change.
config::Result<LoginStart> write_login_start(bool on);

}  // namespace tollamo::app
