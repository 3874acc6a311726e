#include "shell/win/browser_launch.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

namespace tollamo::shell {
namespace {

TEST(AppPathExecutable, AcceptsOnlyAnAbsolutePathToTheNamedProgram) {
  struct Row {
    std::string value;
    std::optional<std::string> want;
  };
  const Row rows[] = {
      {R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)",
       R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)"},
      {R"("C:\Program Files\Edge\msedge.exe")", R"(C:\Program Files\Edge\msedge.exe)"},
      {R"(  "C:\E\MSEDGE.EXE"  )", R"(C:\E\MSEDGE.EXE)"},
      {R"(\\server\apps\msedge.exe)", R"(\\server\apps\msedge.exe)"},
      {R"(msedge.exe)", std::nullopt},                        // relative: found who knows where
      {R"(Edge\msedge.exe)", std::nullopt},
      {R"(\Edge\msedge.exe)", std::nullopt},                  // drive-relative
      {R"(C:msedge.exe)", std::nullopt},
      {R"(C:\Edge\msedge.exe.bak)", std::nullopt},
      {R"(C:\Edge\chrome.exe)", std::nullopt},                // another program under this key
      {R"(C:\Edge\not-msedge.exe)", std::nullopt},
      {R"("C:\Edge\msedge.exe" --flag)", std::nullopt},       // arguments smuggled in
      {R"(C:\Edge\msedge.exe" "--flag)", std::nullopt},
      {R"(\\?\C:\Edge\msedge.exe)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(app_path_executable(row.value, "msedge.exe"), row.want);
  }
}

TEST(FindAppWindowBrowser, PrefersEdgeThenTheUserOverTheMachineAndSkipsMissingFiles) {
  using Key = std::pair<RegistryHive, std::string>;
  struct Row {
    const char* name;
    std::map<Key, std::string> registry;
    std::set<std::string> files;
    std::optional<std::string> want;
  };
  const auto user = RegistryHive::current_user;
  const auto machine = RegistryHive::local_machine;
  const std::string edge_m = R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)";
  const std::string edge_u = R"(C:\Users\u\AppData\Local\Edge\msedge.exe)";
  const std::string chrome_m = R"(C:\Program Files\Google\Chrome\Application\chrome.exe)";
  const std::string chrome_u = R"(C:\Users\u\AppData\Local\Chrome\chrome.exe)";
  const Row rows[] = {
      {"nothing registered", {}, {}, std::nullopt},
      {"edge for the machine", {{{machine, "msedge.exe"}, edge_m}}, {edge_m}, edge_m},
      {"the user's edge first",
       {{{machine, "msedge.exe"}, edge_m}, {{user, "msedge.exe"}, edge_u}},
       {edge_m, edge_u},
       edge_u},
      {"the user's edge gone",
       {{{machine, "msedge.exe"}, edge_m}, {{user, "msedge.exe"}, edge_u}},
       {edge_m},
       edge_m},
      {"edge over chrome",
       {{{user, "chrome.exe"}, chrome_u}, {{machine, "msedge.exe"}, edge_m}},
       {chrome_u, edge_m},
       edge_m},
      {"edge registered but uninstalled",
       {{{machine, "msedge.exe"}, edge_m}, {{machine, "chrome.exe"}, chrome_m}},
       {chrome_m},
       chrome_m},
      {"a bad value is passed over",
       {{{user, "msedge.exe"}, "msedge.exe"}, {{machine, "chrome.exe"}, "\"" + chrome_m + "\""}},
       {"msedge.exe", chrome_m},
       chrome_m},
      {"nothing that exists", {{{machine, "chrome.exe"}, chrome_m}}, {}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto lookup = [&](RegistryHive hive, std::string_view exe) -> std::optional<std::string> {
      const auto it = row.registry.find({hive, std::string(exe)});
      return it == row.registry.end() ? std::nullopt : std::optional(it->second);
    };
    const auto exists = [&](const std::string& p) { return row.files.count(p) > 0; };
    EXPECT_EQ(find_app_window_browser(lookup, exists), row.want);
  }
}

TEST(AppWindowArguments, OpenAChromelessWindowWithItsOwnProfileAndSize) {
  const std::vector<std::string> args = app_window_arguments(
      {"http://127.0.0.1:50123/index.html#t=00ff", R"(C:\Users\王\AppData\Local\Tollamo\browser)",
       1024, 640});
  const std::vector<std::string> want = {
      "--app=http://127.0.0.1:50123/index.html#t=00ff",
      R"(--user-data-dir=C:\Users\王\AppData\Local\Tollamo\browser)",
      "--no-first-run",
      "--no-default-browser-check",
      "--window-size=1024,640",
  };
  EXPECT_EQ(args, want);
}

TEST(QuoteWindowsArgument, QuotesOnlyWhatNeedsItAndEscapesQuotesAndTheirBackslashes) {
  struct Row {
    std::string arg;
    std::string want;
  };
  const Row rows[] = {
      {"plain", "plain"},
      {R"(C:\dir\file)", R"(C:\dir\file)"},  // backslashes alone stay as they are
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\with space\)", R"("C:\with space\\")"},  // the last backslash must not eat the quote
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(--user-data-dir=C:\文件夹 名\)", R"("--user-data-dir=C:\文件夹 名\\")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arg);
    EXPECT_EQ(quote_windows_argument(row.arg), row.want);
  }
  EXPECT_EQ(windows_command_line(R"(C:\Program Files\Edge\msedge.exe)", {"--app=x", "a b"}),
            R"("C:\Program Files\Edge\msedge.exe" --app=x "a b")");
}

}  // namespace
}  // namespace tollamo::shell
