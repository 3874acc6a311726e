// LaunchOptions: the command line, read once at start. Option names are whole, exact,
// case-sensitive arguments; anything else is ignored without a message.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tollamo::app {

struct LaunchOptions {
  std::optional<std::string> serve_name;  // the argument after the first "--serve"
  std::optional<std::uint16_t> port;      // the argument after the first "--port", if it parses
  bool lan = false;
  bool spa = false;
  bool live = false;  // "--live": live reload for the served copy
  bool isolated = false;  // "--isolated": cross-origin isolation for the served copy
  bool https = false;  // "--https": HTTPS beside HTTP on the served copy's port
  bool hidden = false;  // "--hidden": window mode starts in the tray, the window not shown
  bool selftest = false;  // "--selftest" or "--selftest-write"
  bool selftest_write = false;
  bool selftest_dialog = false;
  bool selftest_dnd = false;

  // Serve mode or any self-test: no single-instance guard.
  bool diagnostic() const { return selftest || selftest_dialog || selftest_dnd || serve_name; }
  // "--hidden" counts in window mode only: a diagnostic run always shows its window.
  bool start_hidden() const { return hidden && !diagnostic(); }

  bool operator==(const LaunchOptions&) const = default;
};

// One command-line option. An option that takes a value reads the argument after its first
// occurrence, whatever that argument is; a flag reads nothing.
struct LaunchOption {
  std::string_view name;
  bool takes_value;
  void (*apply)(LaunchOptions& options, const std::string& value);
};

// Every option the program knows. The scanner reads these and nothing else, and a test holds
// the manual page to this list: a new option is a new row here and an entry in the SYNOPSIS
// and OPTIONS of packaging/tollamo.1.in.
std::span<const LaunchOption> launch_option_table();

// An optional "+", then one or more ASCII digits, value 0..65535 (leading zeros allowed).
std::optional<std::uint16_t> parse_port(std::string_view text);

// Scans every argument, the program path included. The value of "--serve" / "--port" is the
// next argument whatever it is, and that argument still counts as an option of its own.
LaunchOptions scan_launch_options(const std::vector<std::string>& args);

}  // namespace tollamo::app
