// console: the process's console lines, standard output and the error stream. Each line leaves
// whole in one write, so a console that decodes UTF-8 per write (as Windows consoles do) never
// sees a character cut in two, and lines from several threads never interleave. On Windows a
// real console gets the line as UTF-16 (WriteConsoleW); pipes and files get UTF-8 bytes, as on
// Linux. Knows nothing of the other rooms.
#pragma once

#include <string_view>

namespace tollamo::console {

enum class Stream { out, err };

// Writes `line` and a line break in one write, then returns; nothing is kept in a buffer. Text
// that is not UTF-8 reaches a Windows console with U+FFFD in its place. Failures (no console,
// a closed pipe) are swallowed. Any thread.
void write_line(Stream stream, std::string_view line);

// "[serve] …" and "[selftest] …" lines.
inline void out_line(std::string_view line) {
  write_line(Stream::out, line);
}

// "[tollamo] …" lines and fatal messages.
inline void err_line(std::string_view line) {
  write_line(Stream::err, line);
}

}  // namespace tollamo::console
