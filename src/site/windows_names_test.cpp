#include "site/windows_names.hpp"

#include <gtest/gtest.h>

namespace tollamo::site {
namespace {

TEST(WindowsNames, RecognisesDevicesAndNamesWindowsWouldRewrite) {
  struct Case {
    std::string_view name;
    bool device;
    bool unsafe;
  };
  const Case cases[] = {
      {"CON", true, true},
      {"con", true, true},
      {"nul.txt", true, true},
      {"Aux.html", true, true},
      {"PRN.tar.gz", true, true},
      {"CON .", true, true},
      {"COM1", true, true},
      {"lpt9.log", true, true},
      {"COM0", true, true},
      {"COM\xC2\xB9", true, true},
      {"CONIN$", true, true},
      {"conout$.txt", true, true},
      {"COM", false, false},
      {"COM10", false, false},
      {"CONSOLE.html", false, false},
      {"nul_notes.txt", false, false},
      {"index.html", false, false},
      {"首页.html", false, false},
      {"file::$DATA", false, true},
      {"file.txt:secret", false, true},
      {"C:", false, true},
      {"secret.txt.", false, true},
      {"secret.txt ", false, true},
      {"...", false, true},
      {".. ", false, true},
      {". .", false, true},
      {".hidden", false, false},
      {"PROGRA~1", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_windows_device_name(c.name), c.device);
    EXPECT_EQ(is_unsafe_windows_name(c.name), c.unsafe);
  }
}

}  // namespace
}  // namespace tollamo::site
