// The scripts the self-test injects into the main window's page, stored in the executable.
// Each runs at most once per page document, even when evaluated again.
#pragma once

#include <string>

namespace tollamo::app {

// "window.__SELFTEST_WRITE = {true|false};\n" followed by the bridge self-test script.
std::string bridge_selftest_injection(bool write);
std::string picker_selftest_script();
std::string drag_selftest_script();

}  // namespace tollamo::app
