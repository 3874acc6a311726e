#include "site/media_type.hpp"

#include <gtest/gtest.h>

namespace tollamo::site {
namespace {

TEST(MediaType, GivesThePageTypes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a.html", "text/html"},
      {"a.htm", "text/html"},
      {"a.css", "text/css"},
      {"a.js", "text/javascript"},
      {"a.mjs", "application/javascript"},
      {"a.json", "application/json"},
      {"a.map", "text/plain"},
      {"a.txt", "text/plain"},
      {"a.xml", "text/xml"},
      {"a.svg", "image/svg+xml"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.ico", "image/x-icon"},
      {"a.webp", "image/webp"},
      {"a.avif", "image/avif"},
      {"a.wasm", "application/wasm"},
      {"a.woff", "application/font-woff"},
      {"a.woff2", "font/woff2"},
      {"a.ttf", "font/ttf"},
      {"a.mp4", "video/mp4"},
      {"a.webm", "video/webm"},
      {"a.pdf", "application/pdf"},
      {"a.zip", "application/zip"},
      {"a.csv", "text/csv"},
      {"a.yaml", "text/x-yaml"},
      {"a.webmanifest", "application/manifest+json"},
      // From the system list: its first type for the extension.
      {"a.mp3", "audio/mpeg"},
      {"a.amr", "audio/AMR"},
      {"a.bak", "application/x-trash"},
  };
  for (const auto& [name, type] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(media_type_for_name(name), type);
  }
}

TEST(MediaType, ReadsTheExtensionOfTheLastName) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"PHOTO.JPG", "image/jpeg"},
      {"Index.HtMl", "text/html"},
      {"archive.tar.gz", "application/gzip"},
      {"data", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {".htaccess", "application/octet-stream"},
      {".png", "application/octet-stream"},
      {"a.", "application/octet-stream"},
      {"..", "application/octet-stream"},
      {"a.unknownext", "application/octet-stream"},
      {"a.\xFF", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(media_type_for_name(name), type);
  }
  EXPECT_EQ(media_type_for("/srv/site/sub.dir/app.js"), "text/javascript");
  EXPECT_EQ(media_type_for("/srv/site.html/data"), "application/octet-stream");
}

TEST(MediaType, NamesUtf8ForTextTypesOfThePageFiles) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"style.CSS", "text/css; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"module.mjs", "application/javascript; charset=utf-8"},
      {"data.json", "application/json; charset=utf-8"},
      {"qr-demo.svg", "image/svg+xml; charset=utf-8"},
      {"site.webmanifest", "application/manifest+json; charset=utf-8"},
      {"qr-snap.yaml", "text/x-yaml; charset=utf-8"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"logo.png", "image/png"},
      {"font.woff2", "font/woff2"},
      {"noext", "application/octet-stream"},
      {"archive.bin", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(media_type_with_utf8_charset(name), type);
  }
}

// Every row of the table is found, in any letter case, whichever search holds it (short
// ASCII extensions are searched as numbers, the rest as text); near misses are not.
TEST(MediaType, FindsEveryRowOfTheTable) {
  for (const MediaTypeRow& row : media_type_rows()) {
    SCOPED_TRACE(row.extension);
    std::string upper(row.extension);
    for (char& c : upper) {
      c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    EXPECT_EQ(media_type_for_name("name." + std::string(row.extension)), row.type);
    EXPECT_EQ(media_type_for_name("NAME." + upper), row.type);
  }
  const std::string_view misses[] = {
      "a.htmlx",  // a longer neighbour of a row
      "a.htm\x01",  // a control byte
      std::string_view("a.js\0", 5),  // a NUL is not the end of the name
      "a.webmanifestx",  // past 7 bytes, searched as text
      "a.\xC3\xA4",  // valid UTF-8, not ASCII
      "a.\xC3",  // not UTF-8
  };
  for (const std::string_view name : misses) {
    SCOPED_TRACE(name);
    EXPECT_EQ(media_type_for_name(name), kDefaultMediaType);
  }
}

// Binary search needs the generated rows sorted, unique and in lower case.
TEST(MediaType, TableIsSortedAndLowerCase) {
  const auto rows = media_type_rows();
  ASSERT_GT(rows.size(), 1000u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].extension);
    for (const char c : rows[i].extension) {
      EXPECT_FALSE(c >= 'A' && c <= 'Z');
    }
    if (i > 0) {
      EXPECT_LT(rows[i - 1].extension, rows[i].extension);
    }
  }
}

}  // namespace
}  // namespace tollamo::site
