#include "main/diag_console.hpp"

#include "console/console.hpp"

namespace tollamo::app {

void stdout_line(const std::string& line) {
  console::out_line(line);
}

}  // namespace tollamo::app
