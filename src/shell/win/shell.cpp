#include <windows.h>
// windows.h first: the other system headers build on it.

#include <objbase.h>
#include <shellapi.h>

#include <chrono>
#include <string>

#include "console/console.hpp"
#include "shell/win/desktop_theme.hpp"
#include "shell/win/dialogs.hpp"
#include "shell/win/shell_impl.hpp"
#include "shell/win/single_instance.hpp"
#include "shell/win/text.hpp"

namespace tollamo::shell {

namespace {

constexpr const wchar_t* kTrayWindowClass = L"Tollamo.Tray";
// How long quitting waits for the page to take its last message.
constexpr std::chrono::milliseconds kFarewellLimit{1000};

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* impl = reinterpret_cast<WinShell::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!impl) {
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
  // Nothing may unwind through the system's frames.
  try {
    return impl->handle(hwnd, msg, wparam, lparam);
  } catch (const std::exception& e) {
    console::err_line(std::string("[tollamo] 窗口消息处理失败：") + e.what());
  } catch (...) {
    console::err_line("[tollamo] 窗口消息处理失败");
  }
  return 0;
}

bool register_class(HINSTANCE instance, const std::wstring& name) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.lpszClassName = name.c_str();
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// What the user is told when no window can be opened: what is missing and how to get it.
std::string window_failure_text(const WindowOpenFailure& failure) {
  const std::string reason =
      failure.no_browser ? "这台电脑上没有找到 Microsoft Edge 或 Google Chrome，" + failure.error
                         : failure.error;
  const std::string advice =
      failure.no_browser
          ? "请安装 Microsoft Edge：在任意浏览器中打开 https://www.microsoft.com/zh-cn/edge 下载"
            "安装，或在 Microsoft Store 中搜索“Microsoft Edge”。"
          : "可以重新安装 Microsoft Edge（https://www.microsoft.com/zh-cn/edge）后再试。";
  return "无法打开 Tollamo 的窗口：" + reason + "。\n\n" + advice +
         "装好后，点托盘图标或托盘菜单中的「显示主窗口」即可打开窗口。\n\n"
         "Tollamo 仍在托盘中运行，已启动的 server 不受影响。";
}

std::string last_error_text(const char* what) {
  return std::string(what) + "（错误 " + std::to_string(GetLastError()) + "）";
}

}  // namespace

void WinShell::Impl::run_tasks() {
  std::deque<std::function<void()>> now;
  {
    std::lock_guard lock(tasks_mutex);
    now.swap(tasks);
    wake_posted = false;
  }
  for (auto& task : now) {
    try {
      task();
    } catch (const std::exception& e) {
      console::err_line(std::string("[tollamo] 界面任务失败：") + e.what());
    } catch (...) {
      console::err_line("[tollamo] 界面任务失败");
    }
  }
}

void WinShell::Impl::open_or_raise_window() {
  // One window at most: while the page is connected, or the browser launched for it still
  // runs (it may be loading), the window is brought forward instead of opened again.
  if (window_opened && (page->present() || window->running())) {
    window->bring_forward();
    return;
  }
  WindowOpenFailure failure;
  if (window->open(page->window_url(), &failure)) {
    window_opened = true;
    return;
  }
  console::err_line("[tollamo] " + failure.error);
  // Without it the user would see only the tray icon. One box at a time; the loop, and so the
  // tray, keeps running while it is open.
  if (window_failure_shown) {
    return;
  }
  window_failure_shown = true;
  start_message_box(config.title, window_failure_text(failure), MessageBoxKind::warning,
                    post_to_ui, [this](bool) { window_failure_shown = false; });
}

LRESULT WinShell::Impl::handle(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case kRunTasks:
      run_tasks();
      return 0;
    case kQuit:
      remove_tray_icon();
      // The window outlives the program: its page is told that this is the end, not a gap a
      // reload would close, so it says so and lets go of its controls.
      page->farewell(kFarewellLimit);
      PostQuitMessage(0);
      return 0;
    case kTrayEvent:
      on_tray_event(lparam);
      return 0;
    case WM_COPYDATA: {
      std::optional<LaunchHandOver> hand_over =
          read_hand_over(reinterpret_cast<const COPYDATASTRUCT*>(lparam));
      if (!hand_over || hwnd != message_window) {
        return FALSE;
      }
      // Answer first: the second launch waits for it and should not wait for a browser start.
      ReplyMessage(TRUE);
      if (on_second_launch) {
        on_second_launch(std::move(*hand_over));
      }
      return TRUE;
    }
    case WM_SETTINGCHANGE:
      if (is_theme_change(lparam)) {
        const Theme now = read_desktop_theme();
        if (now != desktop_theme) {
          desktop_theme = now;
          page->eval(follow_theme_script(now));
        }
      }
      break;
    case WM_TIMER:
      if (wparam == kTrayWaitTimer) {
        KillTimer(hwnd, kTrayWaitTimer);
        if (!tray_shown && !window_opened) {
          std::fprintf(stderr, "[tollamo] 托盘图标无法显示，改为打开窗口\n");
          std::fflush(stderr);
          open_or_raise_window();
        }
        return 0;
      }
      break;
    default:
      if (msg == taskbar_created && taskbar_created != 0) {
        tray_shown = false;
        if (tray_wanted) {
          show_tray_icon();
        }
        return 0;
      }
      break;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

WinShell::WinShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WinShell::~WinShell() {
  impl_->remove_tray_icon();
}

std::unique_ptr<WinShell> WinShell::create(WinShellConfig config, std::string* error) {
  auto impl = std::make_unique<Impl>();
  impl->config = std::move(config);
  impl->instance = GetModuleHandleW(nullptr);
  // Shell calls (ShellExecuteW, the tray) want a single-threaded apartment on the UI thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  impl->desktop_theme = read_desktop_theme();

  const std::optional<std::string> sid = current_user_sid();
  const std::wstring message_class =
      to_wide(instance_window_class(impl->config.app_id, sid.value_or("unknown")));
  if (!register_class(impl->instance, message_class) ||
      !register_class(impl->instance, kTrayWindowClass)) {
    *error = last_error_text("无法注册窗口类");
    return nullptr;
  }
  Impl* raw = impl.get();
  raw->message_window = CreateWindowExW(0, message_class.c_str(), L"", 0, 0, 0, 0, 0,
                                        HWND_MESSAGE, nullptr, raw->instance, raw);
  // Message-only windows get no broadcasts; the tray and the settings change need a top-level
  // one, never shown.
  raw->tray_window =
      CreateWindowExW(WS_EX_TOOLWINDOW, kTrayWindowClass, to_wide(raw->config.title).c_str(),
                      WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, raw->instance, raw);
  if (!raw->message_window || !raw->tray_window) {
    *error = last_error_text("无法创建消息窗口");
    return nullptr;
  }
  raw->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  // Explorer runs at medium integrity; let its broadcast through if this process runs higher.
  ChangeWindowMessageFilterEx(raw->tray_window, raw->taskbar_created, MSGFLT_ALLOW, nullptr);

  std::unique_ptr<WinShell> shell(new WinShell(std::move(impl)));
  WinShell* self = shell.get();
  raw->post_to_ui = [self](std::function<void()> task) { self->post(std::move(task)); };
  PageHostConfig page_config;
  page_config.assets = raw->config.assets;
  page_config.start_path = raw->config.start_path;
  page_config.post_to_ui = [self](std::function<void()> task) { self->post(std::move(task)); };
  raw->page = PageHost::start(std::move(page_config), error);
  if (!raw->page) {
    return nullptr;
  }
  raw->page->set_presence_handler([raw](bool present) {
    if (present && raw->desktop_theme == Theme::dark) {
      raw->page->eval(follow_theme_script(raw->desktop_theme));
    }
  });
  const std::string caption = raw->config.title;
  raw->page->set_dialog_handler(
      [raw, caption](PageDialog kind, std::string text, std::function<void(bool)> answer) {
        start_message_box(caption, std::move(text),
                          kind == PageDialog::confirm ? MessageBoxKind::confirm
                                                      : MessageBoxKind::alert,
                          raw->post_to_ui, std::move(answer));
      });
  std::string profile = raw->config.profile_dir;
  if (profile.empty() && raw->config.window_command.empty()) {
    profile = default_browser_profile_dir();
  }
  raw->window = std::make_unique<BrowserWindow>(raw->config.window_command, std::move(profile),
                                                raw->config.title, raw->config.width,
                                                raw->config.height);
  return shell;
}

void WinShell::set_command_handler(CommandHandler handler) {
  impl_->page->set_command_handler(std::move(handler));
}

void WinShell::watch_second_launch(std::function<void(LaunchHandOver)> on_second_launch) {
  impl_->on_second_launch = std::move(on_second_launch);
  instance_ready(impl_->config.app_id);
}

int WinShell::run(std::function<void()> on_started) {
  if (!impl_->config.start_hidden) {
    impl_->open_or_raise_window();
  }
  post(std::move(on_started));
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return impl_->exit_status.load();
}

void WinShell::emit_to_page(const std::string& event, const std::string& payload_json) {
  impl_->page->emit(event, payload_json);
}

void WinShell::post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(impl_->tasks_mutex);
    impl_->tasks.push_back(std::move(task));
    wake = !impl_->wake_posted;
    impl_->wake_posted = true;
  }
  if (wake && !PostMessageW(impl_->message_window, kRunTasks, 0, 0)) {
    // The queue is full; the next post tries again.
    std::lock_guard lock(impl_->tasks_mutex);
    impl_->wake_posted = false;
  }
}

bool WinShell::has_main_window() {
  // Closing the browser window only hides the program's window: it is opened again on demand.
  return true;
}

void WinShell::present_main_window() {
  impl_->open_or_raise_window();
}

void WinShell::eval_in_page(const std::string& script) {
  impl_->page->eval(script);
}

void WinShell::pick(PickRequest request, std::function<void(PickResult)> done) {
  start_picker(std::move(request), [this](std::function<void()> task) { post(std::move(task)); },
               std::move(done));
}

void WinShell::open_default(const std::string& target) {
  // The shell's open verb: the default browser for addresses, Explorer for folders. No command
  // interpreter is involved, so the target is never parsed as a command.
  ShellExecuteW(nullptr, L"open", to_wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void WinShell::quit(int status) {
  impl_->exit_status.store(status);
  PostMessageW(impl_->message_window, kQuit, 0, 0);
}

}  // namespace tollamo::shell
