// A tool of the Windows stage, never shipped: runs a command line in a console of its own (a
// pseudo console, which needs no display) and copies what that console shows to standard
// output, as the console renders it: text with the terminal sequences of its screen updates.
// It ends with the command's exit status. So a test on Linux reads, through a pipe, what a
// console window shows, instead of the bytes a program hands to a pipe.
//
// Usage: console_pipe.exe PROGRAM [ARGUMENT...]   (the rest of the command line as written)
//
// The tool starts itself inside the console ("--inside"), and that copy starts the command with
// the console's own handles: a command started with this tool's pipes as its standard handles
// would write to them, past the console.
#include <windows.h>

#include <string>
#include <thread>

namespace {

constexpr std::wstring_view kInside = L"--inside";

// The command line after its first argument, as written.
std::wstring after_first_argument(const std::wstring& line) {
  std::size_t i = 0;
  if (!line.empty() && line[0] == L'"') {
    const std::size_t close = line.find(L'"', 1);
    i = close == std::wstring::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && line[i] != L' ' && line[i] != L'\t') {
      ++i;
    }
  }
  while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) {
    ++i;
  }
  return line.substr(i);
}

HANDLE error_stream = nullptr;

[[noreturn]] void fail(const char* what) {
  const std::string text = std::string("console_pipe: ") + what + " failed (" +
                           std::to_string(GetLastError()) + ")\n";
  DWORD n = 0;
  WriteFile(error_stream, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  ExitProcess(120);
}

DWORD run_and_wait(std::wstring command, STARTUPINFOW* si, BOOL inherit, DWORD flags) {
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, inherit, flags, nullptr,
                      nullptr, si, &pi)) {
    fail("CreateProcessW");
  }
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hProcess);
  return status;
}

// Inside the console: the command gets the console's input and screen as its standard handles.
int inside(std::wstring command) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                0, nullptr);
  const HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                 OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
    fail("opening the console");
  }
  SetStdHandle(STD_INPUT_HANDLE, in);
  SetStdHandle(STD_OUTPUT_HANDLE, out);
  SetStdHandle(STD_ERROR_HANDLE, out);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = out;
  return static_cast<int>(run_and_wait(std::move(command), &si, TRUE, 0));
}

}  // namespace

int main() {
  error_stream = GetStdHandle(STD_ERROR_HANDLE);
  const std::wstring line = GetCommandLineW();
  std::wstring command = after_first_argument(line);
  if (command.starts_with(kInside)) {
    return inside(after_first_argument(command));
  }
  if (command.empty()) {
    fail("no command given:");
  }
  HANDLE input_read = nullptr, input_write = nullptr, output_read = nullptr, output_write = nullptr;
  if (!CreatePipe(&input_read, &input_write, nullptr, 0) ||
      !CreatePipe(&output_read, &output_write, nullptr, 0)) {
    fail("CreatePipe");
  }
  // Wide enough that no line of the tests wraps.
  HPCON console = nullptr;
  if (FAILED(CreatePseudoConsole(COORD{400, 60}, input_read, output_write, 0, &console))) {
    fail("CreatePseudoConsole");
  }
  CloseHandle(input_read);  // the console holds its own ends now
  CloseHandle(output_write);

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string attributes(size, '\0');
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size) ||
      !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console,
                                 sizeof console, nullptr, nullptr)) {
    fail("the attribute list");
  }
  std::wstring own(MAX_PATH, L'\0');
  own.resize(GetModuleFileNameW(nullptr, own.data(), MAX_PATH));

  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  std::thread copier([output_read, out] {
    char buffer[4096];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(output_read, buffer, sizeof buffer, &n, nullptr) || n == 0) {
        return;  // the console was closed
      }
      DWORD written = 0;
      WriteFile(out, buffer, n, &written, nullptr);
    }
  });
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.lpAttributeList = list;
  const DWORD status = run_and_wait(L"\"" + own + L"\" " + std::wstring(kInside) + L" " + command,
                                    &si.StartupInfo, FALSE, EXTENDED_STARTUPINFO_PRESENT);
  // Closing the console flushes what it still shows and ends its output pipe.
  ClosePseudoConsole(console);
  copier.join();
  CloseHandle(output_read);
  CloseHandle(input_write);
  DeleteProcThreadAttributeList(list);
  return static_cast<int>(status);
}
