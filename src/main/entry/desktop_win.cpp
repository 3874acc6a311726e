// The desktop on Windows: the Win32 shell with the page in a browser app window, the single
// instance through a named mutex of the user's session.
#include <windows.h>
#include <shellapi.h>

#include <chrono>

#include "main/entry/desktop.hpp"
#include "main/process_console.hpp"
#include "shell/asset_table.hpp"
#include "shell/win/shell.hpp"
#include "shell/win/single_instance.hpp"
#include "shell/win/text.hpp"

namespace tollamo::app {

namespace {

// Names the command that opens the page instead of the browser found on the machine (tests
// open it in a browser of their own). An environment variable reaches only the processes the
// user starts, so nothing outside the user's account can redirect the window or see its
// address through it.
constexpr const wchar_t* kWindowCommandVariable = L"TOLLAMO_WINDOW_COMMAND";

std::string environment_text(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) {
    return {};
  }
  std::wstring value(n, L'\0');
  const DWORD written = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(written < n ? written : 0);
  return shell::to_utf8(value);
}

using WinDesktop = ShellDesktop<shell::WinShell>;

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
  // The C runtime's argv is in the ANSI code page; the wide command line holds every name.
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) {
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    args.push_back(shell::to_utf8(wide[i]));
  }
  LocalFree(wide);
  return args;
}

DesktopStart start_desktop(const WindowSettings& settings, const LaunchOptions& options,
                           const std::vector<std::string>& args) {
  DesktopStart start;
  shell::WinInstanceClaim claim;
  if (!options.diagnostic()) {
    claim = shell::claim_instance(settings.app_id, {args, current_directory()},
                                  std::chrono::seconds(2));
    if (claim.kind == shell::WinInstanceClaim::Kind::handed_over) {
      start.kind = DesktopStart::Kind::handed_over;
      return start;
    }
  }
  shell::WinShellConfig c;
  c.app_id = settings.app_id;
  c.title = settings.title;
  c.width = settings.width;
  c.height = settings.height;
  c.start_path = settings.start_path;
  c.assets = shell::embedded_assets();
  c.window_command = environment_text(kWindowCommandVariable);
  c.start_hidden = options.start_hidden();
  std::unique_ptr<shell::WinShell> win = shell::WinShell::create(std::move(c), &start.error);
  if (!win) {
    return start;
  }
  auto desktop = std::make_unique<WinDesktop>(std::move(win));
  if (claim.kind == shell::WinInstanceClaim::Kind::primary) {
    shell::WinShell& ui = desktop->platform_shell();
    ui.watch_second_launch([&ui](shell::LaunchHandOver) { ui.present_main_window(); });
  }
  start.kind = DesktopStart::Kind::ready;
  start.desktop = std::move(desktop);
  return start;
}

}  // namespace tollamo::app
