#include "main/diag_console.hpp"

#include <cstdio>

namespace tollamo::app {

void stdout_line(const std::string& line) {
  // One write per line: the stream's own lock keeps lines from other threads whole.
  const std::string text = line + '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tollamo::app
