#include "site/live_reload.hpp"

#include <gtest/gtest.h>

namespace tollamo::site {
namespace {

TEST(LiveReload, OnlyHtmlTakesTheLine) {
  const std::pair<const char*, bool> cases[] = {
      {"text/html", true},
      {"text/html; charset=utf-8", true},
      {"text/htmlx", false},
      {"application/xhtml+xml", false},
      {"text/css", false},
      {"application/json", false},
      {"", false},
  };
  for (const auto& [type, takes] : cases) {
    EXPECT_EQ(takes_live_script(type), takes) << type;
  }
}

TEST(LiveReload, TheScriptStartsFromTheCounterInABlockOfItsOwn) {
  const std::string script = live_client_script(12345678901ULL);
  EXPECT_NE(script.find("\n{\nconst START = 12345678901;"), std::string::npos);
  EXPECT_TRUE(script.ends_with("}\n"));
  EXPECT_NE(script.find("'/.tollamo/live?since='"), std::string::npos);
}

}  // namespace
}  // namespace tollamo::site
