#include "shell/page/request.hpp"

#include <gtest/gtest.h>

#include "shell/asset_table.hpp"
#include "shell/page/token.hpp"

namespace tollamo::shell {
namespace {

TEST(PageRequest, TakesGzipOnlyWhenTheAskerDoes) {
  const std::pair<std::string_view, bool> cases[] = {
      {"gzip, deflate, br", true},
      {"br, GZIP", true},
      {"x-gzip", true},
      {"gzip;q=0.5", true},
      {"gzip; q=0.001", true},
      {"*", true},
      {"br;q=1, *;q=0.1", true},
      {"", false},
      {"identity", false},
      {"br", false},
      {"gzip;q=0", false},
      {"gzip;q=0.000, br", false},
      {"gzip;q=0, *", false},  // named and refused: the star does not bring it back
      {"*;q=0", false},
      {"gzipped", false},
  };
  for (const auto& [value, takes] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(accepts_gzip(value), takes);
  }
}

TEST(PageRequest, MapsTargetsToPagePaths) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/", "/index.html"},           {"", "/index.html"},
      {"/?reload=1", "/index.html"},  {"/app.js?v=2", "/app.js"},
      {"/style.css#x", "/style.css"}, {"/a/b.svg", "/a/b.svg"},
  };
  for (const auto& [target, path] : cases) {
    SCOPED_TRACE(target);
    EXPECT_EQ(page_path(target, "/index.html"), path);
  }
}

TEST(PageRequest, PutsTheBridgeTagBeforeTheHeadEnds) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"<html><head><title>t</title></head><body><script src=app.js></script></body>",
       "<html><head><title>t</title><script src=\"/b.js\"></script></head><body><script "
       "src=app.js></script></body>"},
      {"<HTML><HEAD></HEAD></HTML>", "<HTML><HEAD><script src=\"/b.js\"></script></HEAD></HTML>"},
      {"<p>no head</p>", "<script src=\"/b.js\"></script><p>no head</p>"},
  };
  for (const auto& [html, out] : cases) {
    SCOPED_TRACE(html);
    EXPECT_EQ(with_bridge_script_tag(html, "/b.js"), out);
  }
}

TEST(PageToken, IsFreshAndComparedWhole) {
  auto a = make_page_token();
  auto b = make_page_token();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(same_token(*a, *a));
  EXPECT_FALSE(same_token(*b, *a));
  EXPECT_FALSE(same_token(a->substr(0, 31), *a));
  EXPECT_FALSE(same_token(*a + "0", *a));
  EXPECT_FALSE(same_token("", ""));
}

TEST(AssetTable, InflatesGzipStreamsExactly) {
  // "hello\n" as one gzip member, and the same cut short.
  static const unsigned char hello[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
                                        0x03, 0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0xe7, 0x02, 0x00,
                                        0x20, 0x30, 0x3a, 0x36, 0x06, 0x00, 0x00, 0x00};
  const Asset ok{"/a.txt", "text/plain", nullptr, 0, 6, hello, sizeof hello};
  EXPECT_EQ(inflate_asset(ok), "hello\n");
  const std::pair<const char*, Asset> bad[] = {
      {"recorded size too small", {"/a.txt", "text/plain", nullptr, 0, 5, hello, sizeof hello}},
      {"recorded size too large", {"/a.txt", "text/plain", nullptr, 0, 7, hello, sizeof hello}},
      {"cut short", {"/a.txt", "text/plain", nullptr, 0, 6, hello, sizeof hello - 3}},
      {"no stream", {"/a.txt", "text/plain", nullptr, 0, 6, nullptr, 0}},
      {"not gzip", {"/a.txt", "text/plain", nullptr, 0, 6, hello + 2, sizeof hello - 2}},
  };
  for (const auto& [what, asset] : bad) {
    SCOPED_TRACE(what);
    EXPECT_EQ(inflate_asset(asset), std::nullopt);
  }
}

}  // namespace
}  // namespace tollamo::shell
