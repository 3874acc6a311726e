// LaunchOptions: the command line, read once at start. Option names are whole, exact,
// case-sensitive arguments; anything else is ignored without a message.
#pragma once

#include <cstdint>
#include <optional>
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
  bool selftest = false;  // "--selftest" or "--selftest-write"
  bool selftest_write = false;
  bool selftest_dialog = false;
  bool selftest_dnd = false;

  // Serve mode or any self-test: no single-instance guard.
  bool diagnostic() const { return selftest || selftest_dialog || selftest_dnd || serve_name; }

  bool operator==(const LaunchOptions&) const = default;
};

// An optional "+", then one or more ASCII digits, value 0..65535 (leading zeros allowed).
std::optional<std::uint16_t> parse_port(std::string_view text);

// Scans every argument, the program path included. The value of "--serve" / "--port" is the
// next argument whatever it is, and that argument still counts as an option of its own.
LaunchOptions scan_launch_options(const std::vector<std::string>& args);

}  // namespace tollamo::app
