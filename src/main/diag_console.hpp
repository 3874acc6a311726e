// Where the diagnostic modes' console lines go: standard output, one whole line per write and
// flushed at once, because these modes are usually read through a pipe.
#pragma once

#include <functional>
#include <string>

namespace tollamo::app {

// Receives one console line without its line break. Any thread.
using LineSink = std::function<void(const std::string& line)>;

// Writes `line` and a line break to standard output in one call, then flushes. Any thread;
// lines written from several threads never interleave.
void stdout_line(const std::string& line);

}  // namespace tollamo::app
