#include "main/launch_options.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tollamo::app {
namespace {

TEST(ParsePort, AcceptsOnlyPlainDecimalInRange) {
  const std::pair<std::string_view, std::optional<std::uint16_t>> cases[] = {
      {"8080", 8080},
      {"+80", 80},
      {"0", 0},
      {"08080", 8080},
      {"65535", 65535},
      {"000000000001", 1},
      {"70000", std::nullopt},
      {"65536", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1", std::nullopt},
      {" 80", std::nullopt},
      {"80 ", std::nullopt},
      {"8o", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"\xef\xbc\x98", std::nullopt},  // full-width 8
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(std::string(in));
    EXPECT_EQ(parse_port(in), out);
  }
}

struct ScanCase {
  const char* name;
  std::vector<std::string> args;
  LaunchOptions expected;
  bool diagnostic;
};

LaunchOptions serve(std::string name) {
  LaunchOptions o;
  o.serve_name = std::move(name);
  return o;
}

TEST(ScanLaunchOptions, FollowsTheScanningRules) {
  LaunchOptions port_only;
  port_only.port = 8080;
  LaunchOptions serve_lan = serve("--lan");
  serve_lan.lan = true;
  LaunchOptions write;
  write.selftest = write.selftest_write = true;
  LaunchOptions all_flags = serve("site");
  all_flags.port = 0;
  all_flags.lan = all_flags.spa = all_flags.live = all_flags.isolated = all_flags.https =
      all_flags.selftest =
      all_flags.selftest_dialog = all_flags.selftest_dnd = true;
  LaunchOptions port_first = serve("a");
  port_first.port = 1;
  LaunchOptions serve_port_value = serve("--port");
  serve_port_value.port = 9;
  LaunchOptions lan_spa;
  lan_spa.lan = lan_spa.spa = true;

  const ScanCase cases[] = {
      {"no arguments", {"tollamo"}, {}, false},
      {"port without serve is window mode", {"tollamo", "--port", "8080"}, port_only, false},
      {"serve as last argument has no value", {"tollamo", "--serve"}, {}, false},
      {"port as last argument has no value", {"tollamo", "--port"}, {}, false},
      {"serve value may look like an option", {"tollamo", "--serve", "--lan"}, serve_lan, true},
      {"combined form is not recognised", {"tollamo", "--port=8080", "--serve=x"}, {}, false},
      {"bad port value leaves it empty", {"tollamo", "--port", "-1"}, {}, false},
      {"only the first port counts", {"tollamo", "--port", "x", "--port", "80"}, {}, false},
      {"first of each counts",
       {"t", "--serve", "a", "--port", "1", "--serve", "b", "--port", "2"},
       port_first,
       true},
      {"serve value is taken verbatim", {"t", "--serve", "--port", "9"}, serve_port_value, true},
      {"selftest-write implies selftest", {"tollamo", "--selftest-write"}, write, true},
      {"names are case-sensitive", {"tollamo", "--SELFTEST", "--Serve", "x"}, {}, false},
      {"program path is scanned too", {"--lan", "--spa", "--lan"}, lan_spa, false},
      {"everything at once, any order",
       {"t", "--selftest-dnd", "--port", "0", "--spa", "--serve", "site", "--lan", "--live",
        "--isolated", "--https", "--selftest-dialog", "--selftest", "unknown"},
       all_flags,
       true},
      {"empty serve name is a name", {"t", "--serve", ""}, serve(""), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LaunchOptions got = scan_launch_options(c.args);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(got.diagnostic(), c.diagnostic);
  }
}

TEST(ScanLaunchOptions, EachSelftestFlagAloneIsDiagnostic) {
  for (const char* flag : {"--selftest", "--selftest-dialog", "--selftest-dnd"}) {
    SCOPED_TRACE(flag);
    EXPECT_TRUE(scan_launch_options({"tollamo", flag}).diagnostic());
  }
}

// "--hidden" keeps the window away only in window mode; every diagnostic run shows it.
TEST(ScanLaunchOptions, HiddenCountsInWindowModeOnly) {
  const struct {
    std::vector<std::string> args;
    bool start_hidden;
  } cases[] = {
      {{"tollamo", "--hidden"}, true},
      {{"tollamo", "--hidden", "--hidden"}, true},
      {{"tollamo"}, false},
      {{"tollamo", "--hidden", "--selftest"}, false},
      {{"tollamo", "--selftest-dnd", "--hidden"}, false},
      {{"tollamo", "--hidden", "--serve", "site"}, false},
      {{"tollamo", "--serve", "--hidden"}, false},  // the name of the served entry
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(scan_launch_options(c.args).start_hidden(), c.start_hidden);
  }
}

// A row that sets nothing would be an option the manual page documents and the program ignores.
TEST(LaunchOptionTable, EveryOptionChangesWhatIsScanned) {
  std::vector<std::string_view> names;
  for (const LaunchOption& option : launch_option_table()) {
    SCOPED_TRACE(std::string(option.name));
    EXPECT_NE(scan_launch_options({"tollamo", std::string(option.name), "1"}), LaunchOptions{});
    // As the last argument, an option that takes a value has none and changes nothing; a
    // flag needs none.
    const bool alone_counts =
        scan_launch_options({"tollamo", std::string(option.name)}) != LaunchOptions{};
    EXPECT_EQ(alone_counts, !option.takes_value);
    names.push_back(option.name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "a name is repeated";
}

}  // namespace
}  // namespace tollamo::app
