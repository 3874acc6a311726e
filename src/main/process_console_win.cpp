// The console of a Windows process: the one it was started from, in UTF-8.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "config/utf8_path.hpp"
#include "main/process_console.hpp"

namespace tollamo::app {
namespace {

// A stream whose handle is missing or unusable (the usual case for a windowed program started
// from a console) is pointed at the attached console.
void reopen_on_console(DWORD which, std::FILE* stream) {
  const HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) == FILE_TYPE_UNKNOWN) {
    (void)std::freopen("CONOUT$", "w", stream);
  }
}

}  // namespace

void attach_parent_console() {
  // Without a console of its own, write to the one of the process that started this one
  // (the command prompt of serve and self-test runs); pipes and files given by the parent are
  // kept as they are.
  if (GetConsoleWindow() == nullptr && AttachConsole(ATTACH_PARENT_PROCESS)) {
    reopen_on_console(STD_OUTPUT_HANDLE, stdout);
    reopen_on_console(STD_ERROR_HANDLE, stderr);
  }
  // The lines are UTF-8. Binary mode passes their bytes unchanged (no CR before each line
  // break, no conversion through the ANSI code page); the console is told to read UTF-8.
  SetConsoleOutputCP(CP_UTF8);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

std::string current_directory() {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : config::path_to_utf8(cwd);
}

}  // namespace tollamo::app
