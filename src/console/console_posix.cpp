// Console lines on Linux: through the C streams (so they stay in order with anything else
// written there), one fwrite per line and flushed at once.
#include <cstdio>
#include <mutex>
#include <string>

#include "console/console.hpp"

namespace tollamo::console {

void write_line(Stream stream, std::string_view line) {
  static std::mutex mutex;  // one line at a time, also across the two streams
  std::FILE* const file = stream == Stream::out ? stdout : stderr;
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line).push_back('\n');
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

}  // namespace tollamo::console
