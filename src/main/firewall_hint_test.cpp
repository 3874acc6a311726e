// ufw's settings file as the shell reads it: the last ENABLED line counts, quotes allowed.
#include <gtest/gtest.h>

#include "main/firewall_hint.hpp"

namespace tollamo::app {
namespace {

TEST(FirewallHint, UfwSettingsFile) {
  const struct {
    const char* conf;
    bool enabled;
  } cases[] = {
      {"# /etc/ufw/ufw.conf\nENABLED=yes\nLOGLEVEL=low\n", true},
      {"ENABLED=no\nLOGLEVEL=low\n", false},
      {"ENABLED=\"yes\"\r\n", true},
      {"ENABLED=yes\nENABLED=no\n", false},
      {"#ENABLED=yes\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conf);
    EXPECT_EQ(ufw_enabled(c.conf), c.enabled);
  }
}

}  // namespace
}  // namespace tollamo::app
