#include "site/name_bytes.hpp"

#include <gtest/gtest.h>

#include "config/utf8_path.hpp"

namespace tollamo::site {
namespace {

TEST(NameBytes, GivesEveryUtf16NameOneFormThatLeadsBack) {
  const std::pair<std::u16string_view, std::string_view> cases[] = {
      {u"index.html", "index.html"},
      {u"中文.txt", "\xE4\xB8\xAD\xE6\x96\x87.txt"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},  // a pair is one character
      // Surrogates without their pair: the bytes of their codes, which no text has.
      {u"a\xD800.txt", "a\xED\xA0\x80.txt"},
      {u"\xDFFF", "\xED\xBF\xBF"},
      {u"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},  // low before high: no pair
      {u"\xD83D", "\xED\xA0\xBD"},
      {u"", ""},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(utf16_to_name_bytes(name), bytes);
    EXPECT_EQ(name_bytes_to_utf16(bytes), std::u16string(name));
  }
}

TEST(NameBytes, RefusesBytesNoNameHas) {
  for (const std::string_view bytes :
       {std::string_view("lat\xE9.txt"), std::string_view("\xFF"), std::string_view("\xC0\xAF"),
        std::string_view("\xE0\x80\xAF"), std::string_view("\xF4\x90\x80\x80"),
        std::string_view("\xE4\xB8"),
        // A pair written as two codes: the name would have one character there.
        std::string_view("\xED\xA0\xBD\xED\xB8\x80")}) {
    SCOPED_TRACE(bytes);
    EXPECT_FALSE(name_bytes_to_utf16(bytes));
  }
}

TEST(NameBytes, MakesPathsFromBytesAndBack) {
#ifdef _WIN32
  const std::string_view bytes = "a\xED\xA0\x80.txt";
  const std::optional<std::filesystem::path> path = path_from_name_bytes(bytes);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->native(), std::wstring(L"a\xD800.txt"));
  EXPECT_EQ(name_bytes(*path), bytes);
  EXPECT_FALSE(path_from_name_bytes("lat\xE9.txt"));
#else
  const std::string_view bytes = "lat\xE9.txt";
  const std::optional<std::filesystem::path> path = path_from_name_bytes(bytes);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->native(), bytes);
  EXPECT_EQ(name_bytes(*path), bytes);
#endif
}

// The last name as filename() gives it, for the forms the site's paths take.
TEST(NameBytes, GivesTheLastNameAsFilenameDoes) {
  for (const char* text : {"/srv/site/index.html", "site/说明.txt", "index.html", "/srv/a b/x.js.br",
                           "/srv/site/", "/", "..", "/srv/.hidden", "root//double"}) {
    SCOPED_TRACE(text);
    const std::filesystem::path path = config::path_from_utf8(text);
    std::string storage;
    EXPECT_EQ(file_name_bytes(path, storage), name_bytes(path.filename()));
  }
}

}  // namespace
}  // namespace tollamo::site
