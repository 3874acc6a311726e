#include <windows.h>
// windows.h first: the other system headers build on it.

#include <commctrl.h>
#include <shellapi.h>

#include <cwchar>

#include "shell/win/shell_impl.hpp"
#include "shell/win/text.hpp"

namespace tollamo::shell {

namespace {

constexpr UINT kTrayId = 1;

NOTIFYICONDATAW icon_data(const WinShell::Impl& impl) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = impl.tray_window;
  nid.uID = kTrayId;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  nid.uCallbackMessage = kTrayEvent;
  nid.hIcon = impl.tray_icon;
  std::wcsncpy(nid.szTip, impl.tray_tip.c_str(), std::size(nid.szTip) - 1);
  return nid;
}

}  // namespace

std::wstring menu_label(const std::string& label) {
  std::wstring out;
  for (wchar_t c : to_wide(label)) {
    if (c == L'&') {
      out += L'&';
    }
    out += c;
  }
  return out;
}

bool WinShell::Impl::show_tray_icon() {
  if (!tray_icon) {
    // The small icon of the current scale from the multi-size icon resource.
    if (FAILED(LoadIconMetric(instance, MAKEINTRESOURCEW(1), LIM_SMALL, &tray_icon))) {
      tray_icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXSMICON),
                                                GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    }
  }
  NOTIFYICONDATAW nid = icon_data(*this);
  tray_shown = Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
  if (!tray_shown) {
    // Left over from an Explorer that went away: replace it.
    tray_shown = Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
  }
  return tray_shown;
}

void WinShell::Impl::remove_tray_icon() {
  if (tray_shown) {
    NOTIFYICONDATAW nid = icon_data(*this);
    Shell_NotifyIconW(NIM_DELETE, &nid);
    tray_shown = false;
  }
}

void WinShell::Impl::on_tray_event(LPARAM lparam) {
  switch (LOWORD(lparam)) {
    case WM_LBUTTONUP:
      open_or_raise_window();
      break;
    case WM_RBUTTONUP:
      show_tray_menu();
      break;
    default:
      break;
  }
}

void WinShell::Impl::show_tray_menu() {
  HMENU popup = CreatePopupMenu();
  if (!popup) {
    return;
  }
  // Item ids are positions + 1 in the menu as it is now; 0 is "nothing chosen".
  const std::vector<MenuEntry> shown = menu;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i].separator || shown[i].id.empty()) {
      AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(popup, MF_STRING, static_cast<UINT_PTR>(i + 1),
                  menu_label(shown[i].label).c_str());
    }
  }
  POINT at{};
  GetCursorPos(&at);
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(tray_window);
  const UINT chosen = static_cast<UINT>(TrackPopupMenuEx(
      popup, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y,
      tray_window, nullptr));
  PostMessageW(tray_window, WM_NULL, 0, 0);
  DestroyMenu(popup);
  if (chosen >= 1 && chosen <= shown.size() && on_menu_click) {
    on_menu_click(shown[chosen - 1].id);
  }
}

bool WinShell::create_tray(std::span<const std::uint8_t>, const std::string& title,
                           std::vector<MenuEntry> entries,
                           std::function<void(const std::string& id)> on_click,
                           std::string* error) {
  impl_->tray_tip = to_wide(title);
  impl_->menu = std::move(entries);
  impl_->on_menu_click = std::move(on_click);
  impl_->tray_wanted = true;
  const bool shown = impl_->show_tray_icon();
  if (impl_->config.start_hidden) {
    // At login Explorer may not be ready yet: its "TaskbarCreated" adds the icon later, and
    // if nothing shows it within the bound the window opens, so the program is never unseen.
    if (!shown) {
      SetTimer(impl_->tray_window, kTrayWaitTimer, kTrayWaitMs, nullptr);
    }
    return true;
  }
  if (!shown) {
    *error = "无法创建托盘图标";
    return false;
  }
  return true;
}

void WinShell::set_tray_menu(std::vector<MenuEntry> entries) {
  Impl* impl = impl_.get();
  post([impl, entries = std::move(entries)]() mutable { impl->menu = std::move(entries); });
}

}  // namespace tollamo::shell
