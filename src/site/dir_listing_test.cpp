#include "site/dir_listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "site/test_folder.hpp"

namespace tollamo::site {
namespace {

using testing_support::TestFolder;

constexpr std::string_view kHead =
    "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>目录列表 ";
constexpr std::string_view kStyle =
    "</title><style>body{font-family:-apple-system,sans-serif;max-width:640px;margin:48px "
    "auto;}li{line-height:1.9}</style></head><body><h2>目录列表：";

std::string page(std::string_view shown_path, std::string_view items) {
  return std::string(kHead) + std::string(shown_path) + std::string(kStyle) +
         std::string(shown_path) + "</h2><ul>" + std::string(items) + "</ul></body></html>";
}

TEST(RenderListing, WritesThePageByteForByte) {
  struct Case {
    std::vector<std::string> names;
    std::string_view page_path;
    std::string_view raw_path;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "/", "/", page("/", "")},
      {{"a.txt", "sub/"},
       "/",
       "/",
       page("/", "<li><a href=\"/a.txt\">a.txt</a></li><li><a href=\"/sub/\">sub/</a></li>")},
      {{"x.txt"}, "/docs", "/docs", page("/docs", "<li><a href=\"/docs/x.txt\">x.txt</a></li>")},
      {{"x.txt"},
       "/docs/",
       "/docs//",
       page("/docs/", "<li><a href=\"/docs/x.txt\">x.txt</a></li>")},
      // The shown path is decoded; the links keep the encoding that arrived.
      {{"x.txt"},
       "/my docs/",
       "/my%20docs/",
       page("/my docs/", "<li><a href=\"/my%20docs/x.txt\">x.txt</a></li>")},
      {{"x&y.txt"}, "/", "/", page("/", "<li><a href=\"/x&amp;y.txt\">x&amp;y.txt</a></li>")},
      // A name that is no UTF-8 is shown with replacement characters; its link keeps its bytes.
      {{"lat\xE9.txt", "\xB0\xA1/"},
       "/",
       "/",
       page("/",
            "<li><a href=\"/lat%E9.txt\">lat\xEF\xBF\xBD.txt</a></li>"
            "<li><a href=\"/%B0%A1/\">\xEF\xBF\xBD\xEF\xBF\xBD/</a></li>")},
      {{"'q\".txt"},
       "/<b>/",
       "/%3Cb%3E/",
       page("/&lt;b&gt;/", "<li><a href=\"/%3Cb%3E/&#39;q%22.txt\">&#39;q&quot;.txt</a></li>")},
      // Link paths are percent-encoded names; the link text is the name itself.
      {{"100%.png", "a b/", "a#b.txt", "what?.html", "空.txt"},
       "/",
       "/",
       page("/",
            "<li><a href=\"/100%25.png\">100%.png</a></li>"
            "<li><a href=\"/a%20b/\">a b/</a></li>"
            "<li><a href=\"/a%23b.txt\">a#b.txt</a></li>"
            "<li><a href=\"/what%3F.html\">what?.html</a></li>"
            "<li><a href=\"/%E7%A9%BA.txt\">空.txt</a></li>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw_path);
    EXPECT_EQ(render_listing(c.names, c.page_path, c.raw_path), c.expected);
  }
}

TEST(PercentEncodeName, KeepsPathCharactersAndEncodesTheRest) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain-name_1.2~x.txt", "plain-name_1.2~x.txt"},
      {"!$&'()*+,;=:@", "!$&'()*+,;=:@"},  // browsers send these as they are
      {"sub/", "sub/"},
      {"a#b?c%d e", "a%23b%3Fc%25d%20e"},
      {"%41.txt", "%2541.txt"},
      {"\"<>`{}|^[]\\", "%22%3C%3E%60%7B%7D%7C%5E%5B%5D%5C"},
      {std::string_view("\t\n\x7F\x01", 4), "%09%0A%7F%01"},
      {"中", "%E4%B8%AD"},
      {"\xEF\xBF\xBD", "%EF%BF%BD"},
      {"", ""},
  };
  for (const auto& [name, link] : cases) {
    SCOPED_TRACE(name);
    std::string out = "/base/";
    append_percent_encoded(out, name);
    EXPECT_EQ(out, "/base/" + std::string(link));
  }
}

TEST(ListingBase, DropsTrailingSlashes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/", ""}, {"/docs/", "/docs"}, {"/docs//", "/docs"}, {"/docs", "/docs"}, {"///", ""}};
  for (const auto& [raw, base] : cases) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(listing_base(raw), base);
  }
}

TEST(ListEntryNames, SortsBytewiseAndMarksFolders) {
  TestFolder dir;
  dir.write("b.txt", "b");
  dir.write("A.txt", "A");
  dir.folder("sub");
  dir.folder("a");
  dir.write(".hidden", "");
  dir.write("中.txt", "");
#ifdef _WIN32
  const std::vector<std::string> expected = {".hidden", "A.txt", "a/", "b.txt", "sub/", "中.txt"};
#else
  // Names that differ only in case, names that are no UTF-8, and links: none of them can be
  // made in a Windows folder (as wine keeps it). A name that is no UTF-8 keeps its bytes and
  // sorts where the text it is shown as does ("bad\uFFFD..." after "b.txt", before "d").
  dir.write("a.txt", "a");
  dir.write("bad\xFFname", "");
  dir.write("bad\xFEname", "");
  std::filesystem::create_directory_symlink(dir.path() / "sub", dir.path() / "link-to-sub");
  std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  const std::vector<std::string> expected = {
      ".hidden", "A.txt",       "a.txt",       "a/",  // "." sorts before "/"
      "b.txt",   "bad\xFEname", "bad\xFFname", "dangling", "link-to-sub", "sub/", "中.txt",
  };
#endif
  EXPECT_EQ(list_entry_names(dir.path()), expected);
}

TEST(SortBytewise, MatchesPlainStringOrder) {
  std::vector<std::vector<std::string>> cases = {
      {},
      {"only"},
      {"b.txt", "A.txt", "sub/", "a.txt"},
      {"file-0010.txt", "file-0002.txt", "file-0001.txt", "file-001", "file-0001.txt/"},
      {"same-prefix-longer-than-eight-bytes-b", "same-prefix-longer-than-eight-bytes-a",
       "same-prefix-longer-than-eight-bytes", "same-prefix-longer-than-eight-bytes-a/"},
      {"\xE4\xB8\xAD", "z", "\xC3\xA9", "Z", "~", ".hidden", "a.txt", "a/"},
  };
  std::vector<std::string> many;
  for (int i = 999; i >= 0; --i) {
    many.push_back("file-" + std::to_string(i * 7919 % 1000) + (i % 3 ? ".txt" : "/"));
  }
  cases.push_back(many);
  for (std::vector<std::string>& names : cases) {
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    sort_bytewise(names);
    EXPECT_EQ(names, expected);
  }
}

TEST(ListEntryNames, UnreadableFolderGivesNoNames) {
  TestFolder dir;
  EXPECT_TRUE(list_entry_names(dir.path()).empty());
  EXPECT_TRUE(list_entry_names(dir.path() / "missing").empty());
  EXPECT_TRUE(list_entry_names(dir.write("file.txt", "x")).empty());
}

}  // namespace
}  // namespace tollamo::site
