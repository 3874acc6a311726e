#include <windows.h>
// windows.h first: shellapi.h builds on it.

#include <shellapi.h>

#include <string>
#include <vector>

#include "config/system_text.hpp"
#include "console/console.hpp"
#include "main/console_launcher.hpp"
#include "main/launch_options.hpp"
#include "main/module_path_win.hpp"

namespace tollamo::app {

namespace {

constexpr const wchar_t* kProgram = L"tollamo.exe";

std::string utf8(std::wstring_view wide) {
  if (wide.empty()) {
    return {};
  }
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  }
  return out;
}

std::vector<std::string> arguments(const wchar_t* command_line) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(command_line, &count);
  std::vector<std::string> args;
  if (!wide) {
    return args;
  }
  for (int i = 0; i < count; ++i) {
    args.push_back(utf8(wide[i]));
  }
  LocalFree(wide);
  return args;
}

// Console control events reach every process of the console, tollamo.exe included, which ends
// on them; the launcher stays to report how it ended.
BOOL WINAPI outlive_interrupts(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

void make_inheritable(HANDLE h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE) {
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
}

int report_start_failure(const std::wstring& program) {
  const DWORD code = GetLastError();
  console::err_line("[tollamo] 无法启动 " + utf8(program) + "：" +
                    config::system_message(static_cast<int>(code)));
  return 101;
}

}  // namespace

std::wstring arguments_after_program(std::wstring_view line) {
  std::size_t i = 0;
  if (!line.empty() && line[0] == L'"') {
    const std::size_t close = line.find(L'"', 1);
    i = close == std::wstring_view::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && line[i] != L' ' && line[i] != L'\t') {
      ++i;
    }
  }
  while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) {
    ++i;
  }
  return std::wstring(line.substr(i));
}

std::wstring program_beside(std::wstring_view launcher_path) {
  const std::size_t slash = launcher_path.find_last_of(L"\\/");
  const std::wstring_view folder =
      slash == std::wstring_view::npos ? std::wstring_view{} : launcher_path.substr(0, slash + 1);
  return std::wstring(folder) + kProgram;
}

int run_console_launcher() {
  const wchar_t* const line = GetCommandLineW();
  const LaunchOptions options = scan_launch_options(arguments(line));
  const std::wstring program = program_beside(module_path());
  std::wstring child_line = L"\"" + program + L"\"";
  const std::wstring rest = arguments_after_program(line);
  if (!rest.empty()) {
    child_line += L" " + rest;
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!options.diagnostic()) {
    // Window mode: started suspended, so it cannot attach to this console before the console
    // is let go; then it runs on its own and this process ends, which closes a console window
    // opened only for it (a double click on tollamo.com).
    if (!CreateProcessW(program.c_str(), child_line.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED, nullptr, nullptr, &si, &pi)) {
      return report_start_failure(program);
    }
    FreeConsole();
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 0;
  }

  // The diagnostic modes: the program writes to this launcher's standard handles (the console,
  // or where they were redirected) and the launcher ends with its status.
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  make_inheritable(in);
  make_inheritable(out);
  make_inheritable(err);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  SetConsoleCtrlHandler(outlive_interrupts, TRUE);
  if (!CreateProcessW(program.c_str(), child_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &si, &pi)) {
    return report_start_failure(program);
  }
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hProcess);
  return static_cast<int>(status);
}

}  // namespace tollamo::app
