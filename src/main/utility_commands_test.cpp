#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/utf8_path.hpp"
#include "main/app_test_support.hpp"
#include "main/qr_svg.hpp"

namespace tollamo::app {
namespace {

using testing::AppHarness;
using testing::run_command;
using testing::TempHome;

TEST(UtilityCommands, OpenUrlAndRevealDirHandTheTextOnUnchanged) {
  TempHome home;
  AppHarness harness;
  const std::pair<const char*, const char*> calls[] = {
      {"open_url", R"({"url":"http://127.0.0.1:8080/"})"},
      {"open_url", R"({"url":"no-handler-for-this:%%"})"},
      {"reveal_dir", R"({"path":"/no/such/文件夹"})"},
  };
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(args);
    const auto answer = harness.call(command, args);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "null");
  }
  EXPECT_EQ(harness.shell().opened(),
            (std::vector<std::string>{"http://127.0.0.1:8080/", "no-handler-for-this:%%",
                                      "/no/such/文件夹"}));
}

// The editor's hint: the folder's names that show it is an export needing isolation.
TEST(UtilityCommands, FolderHintsNameWhatShowsAnExportNeedsIsolation) {
  TempHome home;
  AppHarness harness;
  const std::filesystem::path game = home.path() / "游戏导出";
  std::filesystem::create_directories(game);
  for (const char* name : {"index.html", "index.pck", "index.wasm"}) {
    std::ofstream(game / name) << "x";
  }
  config::Json args;
  args["path"] = config::path_to_utf8(game);
  auto answer = harness.call("folder_hints", args.dump());
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, R"({"isolation":["index.pck","index.wasm"]})");
  answer = harness.call("folder_hints", R"({"path":"/no/such/文件夹"})");
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, R"({"isolation":[]})");
  answer = harness.call("folder_hints", "{}");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "内部错误：缺少目录路径（命令 folder_hints 的参数 path）");
  EXPECT_EQ(harness.table().runs("folder_hints"), Runs::task);
}

// The QR dialog's list, from this machine: every entry names an address, a label and a kind,
// loopback is never offered, and the host name (when it can be one) is a .local name.
TEST(UtilityCommands, LanAddressesListsThisMachinesAddresses) {
  TempHome home;
  AppHarness harness;
  const auto answer = harness.call("lan_addresses");
  ASSERT_TRUE(answer.ok) << answer.text;
  const config::Json j = config::Json::parse(answer.text);
  ASSERT_TRUE(j["addresses"].is_array());
  for (const auto& a : j["addresses"]) {
    SCOPED_TRACE(a.dump());
    EXPECT_FALSE(a["address"].get<std::string>().starts_with("127."));
    EXPECT_FALSE(a["label"].get<std::string>().empty());
    const std::string kind = a["kind"].get<std::string>();
    EXPECT_TRUE(kind == "wifi" || kind == "ethernet" || kind == "virtual" || kind == "tunnel" ||
                kind == "other");
  }
  if (!j["host"].is_null()) {
    EXPECT_TRUE(j["host"].get<std::string>().ends_with(".local")) << j["host"];
  }
}

struct Svg {
  int width = 0;
  std::string first_rect;
};

// Checks the whole document against its one expected form and returns its width and first
// rectangle. (std::regex recurses per character and overflows the stack on large codes.)
Svg inspect(const std::string& svg) {
  const int width = std::atoi(svg.c_str() + svg.find("width=\"") + 7);
  const std::string w = std::to_string(width);
  const std::string head =
      R"(<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")" +
      w + R"(" height=")" + w + R"(" viewBox="0 0 )" + w + " " + w +
      R"(" shape-rendering="crispEdges"><rect x="0" y="0" width=")" + w + R"(" height=")" + w +
      R"(" fill="#fff"/><path fill="#000" d=")";
  const std::string tail = R"("/></svg>)";
  if (!svg.starts_with(head) || !svg.ends_with(tail) || svg.size() <= head.size() + tail.size()) {
    ADD_FAILURE() << "not in the expected form: " << svg.substr(0, 300);
    return {};
  }
  const std::string path = svg.substr(head.size(), svg.size() - head.size() - tail.size());
  std::string first;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t next = std::min(path.find('M', at + 1), path.size());
    const std::string rect = path.substr(at, next - at);
    int left = 0, top = 0, unit = 0;
    char rebuilt[96];
    if (std::sscanf(rect.c_str(), "M%d %dh%d", &left, &top, &unit) != 3 ||
        std::snprintf(rebuilt, sizeof rebuilt, "M%d %dh%dv%dH%dV%d", left, top, unit, unit, left,
                      top) < 0 ||
        rect != rebuilt || left % unit != 0 || top % unit != 0 || left + unit > width ||
        top + unit > width) {
      ADD_FAILURE() << "bad rectangle " << rect;
      return {};
    }
    if (first.empty()) {
      first = rect;
    }
    at = next;
  }
  return {width, first};
}

TEST(QrSvg, SizesFollowTheSmallestVersion) {
  struct Case {
    std::string text;
    int width;
    const char* first_rect;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/", 231, "M28 28h7v7H28V28"},  // version 2, 33 modules of 7
      {"", 232, "M32 32h8v8H32V32"},                        // version 1, 29 modules of 8
      // 26 bytes need version 2 in byte mode; a byte segment and a numeric one fit version 1.
      {"a1234567890123456789012345", 232, "M32 32h8v8H32V32"},
      {std::string(2331, 'a'), 185 * 2, "M8 8h2v2H8V8"},  // version 40
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const auto svg = qr_svg(c.text);
    ASSERT_TRUE(svg.ok()) << svg.error();
    const auto seen = inspect(*svg);
    EXPECT_EQ(seen.width, c.width);
    EXPECT_EQ(seen.first_rect, c.first_rect);
  }
}

TEST(QrSvg, TooMuchDataIsRefused) {
  TempHome home;
  AppHarness harness;
  const std::string too_long[] = {std::string(3000, 'x'), std::string(2332, 'a'),
                                  std::string(100000, '1')};
  for (const auto& text : too_long) {
    SCOPED_TRACE(text.size());
    const auto svg = qr_svg(text);
    ASSERT_FALSE(svg.ok());
    EXPECT_EQ(svg.error(), "data too long");
  }
  const auto answer = harness.call("qr_svg", R"({"url":")" + std::string(3000, 'x') + R"("})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "data too long");
  const auto good = harness.call("qr_svg", R"({"url":"http://127.0.0.1:8080/"})");
  ASSERT_TRUE(good.ok);
  EXPECT_EQ(config::Json::parse(good.text), *qr_svg("http://127.0.0.1:8080/"));
}

TEST(QrSvg, ScannersReadTheAddressBack) {
  if (!run_command("command -v rsvg-convert && command -v zbarimg")) {
    GTEST_SKIP() << "rsvg-convert (librsvg2-bin) and zbarimg (zbar-tools) are needed";
  }
  TempHome scratch;
  const std::string svg_file = (scratch.path() / "code.svg").string();
  const std::string png_file = (scratch.path() / "code.png").string();
  const std::string texts[] = {
      "http://127.0.0.1:8080/",
      "http://192.168.1.23:54321/",
      "http://10.0.0.7:1/",
      "http://127.0.0.1:65535/" + std::string(600, 'p') + "/0123456789012345678901234567890123",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    const auto svg = qr_svg(text);
    ASSERT_TRUE(svg.ok());
    std::ofstream(svg_file) << *svg;
    ASSERT_TRUE(run_command("timeout 20 rsvg-convert -o '" + png_file + "' '" + svg_file + "'"));
    const auto decoded = run_command("timeout 20 zbarimg --raw -q '" + png_file + "' 2>/dev/null");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, text + "\n");
  }
}

}  // namespace
}  // namespace tollamo::app
