#include "server/percent_decode.hpp"

#include <gtest/gtest.h>

namespace tollamo::server {
namespace {

TEST(PercentDecode, DecodesTargets) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/plain.html", "/plain.html"},
      {"/a%20b.txt", "/a b.txt"},
      {"/a+b.txt", "/a+b.txt"},
      {"/%E4%B8%AD.html", "/中.html"},
      {"/%41", "/A"},
      {"/%4a%4A", "/JJ"},
      {"/%zz", "/%zz"},
      {"/50%", "/50%"},
      {"/5%4", "/5%4"},
      {"/%%41", "/%A"},
      {"/%2541", "/%41"},  // decoded once, never twice
      {"/sub%2Ffile.txt", "/sub/file.txt"},
      {"/..%5C..%5Csecret.txt", "/..\\..\\secret.txt"},
      {"/%00x", std::string_view("/\0x", 3)},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(percent_decode(in), out);
  }
}

TEST(LossyUtf8, ReplacesEachInvalidSequence) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "plain"},
      {"中文", "中文"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // U+1F600 stays
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},  // a lone bad byte
      {"a\xE4\xB8"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                                     // a truncated sequence is one replacement
      {"\xE4\xB8", "\xEF\xBF\xBD"},              // truncated at the end
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong form: two bad bytes
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {"\xE4\xB8\xE4\xB8\xAD", "\xEF\xBF\xBD中"},  // the good sequence after it survives
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(testing::PrintToString(in));
    EXPECT_EQ(to_lossy_utf8(in), out);
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

}  // namespace
}  // namespace tollamo::server
