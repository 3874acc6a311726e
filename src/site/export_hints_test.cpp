#include "site/export_hints.hpp"

#include <gtest/gtest.h>

#include "site/test_folder.hpp"

namespace tollamo::site {
namespace {

using testing_support::TestFolder;

TEST(ExportHints, NamesWhatShowsAnExportNeedsIsolation) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> evidence;
  };
  const std::string padding(300 * 1024, ' ');
  const Case cases[] = {
      {"an engine's pack beside its wasm",
       {{"index.html", "<canvas>"}, {"index.pck", "GDPC"}, {"index.wasm", "\0asm"}},
       {"index.pck", "index.wasm"}},
      {"letter case of the extensions",
       {{"Game.PCK", "x"}, {"Game.Wasm", "x"}},
       {"Game.PCK", "Game.Wasm"}},
      {"a page that checks for isolation",
       {{"a.html", "<p>plain</p>"}, {"ffmpeg.html", "if (!crossOriginIsolated) alert(1)"}},
       {"ffmpeg.html"}},
      {"a page that makes shared memory",
       {{"游戏.htm", "new SharedArrayBuffer(1024)"}},
       {"游戏.htm"}},
      {"a wasm alone", {{"index.html", "<script src=app.js>"}, {"app.wasm", "x"}}, {}},
      {"a pack alone", {{"data.pck", "x"}}, {}},
      {"the words in a script, not a page", {{"app.js", "SharedArrayBuffer"}}, {}},
      {"the words past the first 256 KiB", {{"late.html", padding + "SharedArrayBuffer"}}, {}},
      {"only the folder itself",
       {{"sub/index.pck", "x"}, {"sub/index.wasm", "x"}, {"sub/x.html", "crossOriginIsolated"}},
       {}},
      {"an empty folder", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder dir;
    const auto root = dir.folder("export");
    for (const auto& [name, content] : c.files) {
      dir.write("export/" + name, content);
    }
    EXPECT_EQ(isolation_evidence(root), c.evidence);
  }
  EXPECT_TRUE(isolation_evidence("/no/such/folder/here").empty());
}

}  // namespace
}  // namespace tollamo::site
