#include "site/precompressed.hpp"

#include <gtest/gtest.h>

#include <string>

#include "site/request_handler.hpp"
#include "site/serve_state.hpp"
#include "site/test_folder.hpp"

namespace tollamo::site {
namespace {

using testing_support::TestFolder;

TEST(Precompressed, NamesTheCodingAndTheInnerTypeOfWebFilesOnly) {
  struct Case {
    std::string_view name;
    std::string_view coding;  // empty: not precompressed
    std::string_view type;
  };
  const Case cases[] = {
      {"app.js.br", "br", "text/javascript"},
      {"mod.wasm.br", "br", "application/wasm"},
      {"style.css.gz", "gzip", "text/css"},
      {"index.html.gz", "gzip", "text/html"},
      {"page.htm.br", "br", "text/html"},
      {"Build.data.br", "br", "application/octet-stream"},
      {"Build.symbols.json.gz", "gzip", "application/json"},
      {"app.js.map.br", "br", "text/plain"},
      {"icon.svg.gz", "gzip", "image/svg+xml"},
      {"feed.xml.br", "br", "text/xml"},
      {"notes.txt.gz", "gzip", "text/plain"},
      {"lib.mjs.br", "br", "application/javascript"},
      {"APP.JS.BR", "br", "text/javascript"},
      {"app.Wasm.Gz", "gzip", "application/wasm"},
      // Downloads stay downloads.
      {"site.tar.gz", "", ""},
      {"site.tgz", "", ""},
      {"photo.png.gz", "", ""},
      {"backup.zip.br", "", ""},
      {"dump.gz", "", ""},
      {".js.br", "", ""},
      {"js.br", "", ""},
      {"app.js", "", ""},
      {"app.js.bro", "", ""},
      {"app.js.gzip", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Precompressed> got = precompressed_by_name(c.name);
    if (c.coding.empty()) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->coding, c.coding);
    EXPECT_EQ(got->media_type, c.type);
  }
}

TEST(Precompressed, TellsAUnitywebCodingByItsFirstBytes) {
  EXPECT_EQ(unityweb_inner_type("Build.wasm.unityweb"), "application/wasm");
  EXPECT_EQ(unityweb_inner_type("Build.framework.js.unityweb"), "text/javascript");
  EXPECT_EQ(unityweb_inner_type("Build.data.UNITYWEB"), "application/octet-stream");
  EXPECT_FALSE(unityweb_inner_type("Build.wasm.code.unityweb"));  // its loader decodes it
  EXPECT_FALSE(unityweb_inner_type("Build.unityweb"));
  EXPECT_FALSE(unityweb_inner_type("Build.wasm"));

  EXPECT_EQ(unityweb_coding(std::string("\x1f\x8b\x08\x00rest", 8)), "gzip");
  // Window bits and a metadata block's header, then the marker.
  EXPECT_EQ(
      unityweb_coding(std::string("\x6b\x7c\x00\x91UnityWeb Compressed Content (brotli)", 40)),
      "br");
  EXPECT_EQ(unityweb_coding(std::string("\0asm\1\0\0\0", 8)), "");
  EXPECT_EQ(unityweb_coding("\x1f"), "");
  EXPECT_EQ(unityweb_coding(""), "");
  // The marker counts only near the start, where the engine writes it.
  EXPECT_EQ(unityweb_coding(std::string(100, ' ') + "UnityWeb Compressed Content (brotli)"), "");
}

// Through the handler: the answer names the coding and the inner type, and whether its
// charset is for the bytes to tell; a plain name is never swapped for its compressed neighbour.
TEST(Precompressed, AnswersCarryTheCodingAndTheTextRule) {
  TestFolder dir;
  const auto root = dir.folder("site");
  dir.write("site/app.js", "plain");
  dir.write("site/app.js.br", "coded");
  dir.write("site/mod.wasm.gz", "coded");
  dir.write("site/site.tar.gz", "archive");
  dir.write("site/Build.wasm.unityweb", std::string("\x1f\x8b\x08\x00", 4));
  dir.write("site/Raw.wasm.unityweb", std::string("\0asm", 4));
  dir.write("site/index.html", "<p>home</p>");
  const auto state = make_serve_state(root.string(), "", false);
  struct Case {
    std::string_view target;
    std::string_view file;
    std::string_view type;
    std::string_view coding;
    bool text;
  };
  const Case cases[] = {
      {"/app.js", "app.js", "text/javascript", "", true},
      {"/app.js.br", "app.js.br", "text/javascript", "br", true},
      {"/mod.wasm.gz", "mod.wasm.gz", "application/wasm", "gzip", false},
      {"/site.tar.gz", "site.tar.gz", "application/gzip", "", false},
      {"/Build.wasm.unityweb", "Build.wasm.unityweb", "application/wasm", "gzip", false},
      {"/Raw.wasm.unityweb", "Raw.wasm.unityweb", "application/vnd.unity", "", false},
      {"/", "index.html", "text/html", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Answer answer = handle_request(*state, c.target);
    ASSERT_EQ(answer.kind, Answer::Kind::file);
    EXPECT_EQ(answer.file.filename().string(), c.file);
    EXPECT_EQ(answer.content_type, c.type);
    EXPECT_EQ(answer.content_encoding, c.coding);
    EXPECT_EQ(answer.charset_from_bytes, c.text);
  }
}

}  // namespace
}  // namespace tollamo::site
