// The console of a Windows process: the one it was started from. The lines themselves are
// written by console/, which takes the standard handles set here.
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

bool usable(HANDLE h) {
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void attach_parent_console() {
  const bool out_given = usable(GetStdHandle(STD_OUTPUT_HANDLE));
  const bool err_given = usable(GetStdHandle(STD_ERROR_HANDLE));
  // Without a console of its own, write to the one of the process that started this one (the
  // command prompt, or tollamo.com, of serve and self-test runs); pipes, files and console
  // handles given by the parent are kept as they are.
  if (GetConsoleWindow() == nullptr && AttachConsole(ATTACH_PARENT_PROCESS) &&
      !(out_given && err_given)) {
    // The handle stays open for the life of the process.
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
      if (!out_given) {
        SetStdHandle(STD_OUTPUT_HANDLE, console);
        (void)std::freopen("CONOUT$", "w", stdout);
      }
      if (!err_given) {
        SetStdHandle(STD_ERROR_HANDLE, console);
        (void)std::freopen("CONOUT$", "w", stderr);
      }
    }
  }
  // Anything still written through the C streams passes its bytes unchanged (no CR before each
  // line break, no conversion through the ANSI code page). The console's own code page is left
  // alone: it belongs to the command prompt, which keeps it after this process ends.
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
