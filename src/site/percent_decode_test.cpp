#include "site/percent_decode.hpp"

#include <gtest/gtest.h>

namespace tollamo::site {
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
      // The first escape found ends the copy of the plain start.
      {"%41/b", "A/b"},
      {"/long/plain/start/%41", "/long/plain/start/A"},
      {"/no-escape-but-%", "/no-escape-but-%"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(percent_decode(in), out);
  }
}

}  // namespace
}  // namespace tollamo::site
