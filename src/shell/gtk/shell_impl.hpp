// Internal state of GtkShell, shared by its source files. Only src/shell includes this.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/shell.hpp"
#include "shell/gtk/tray.hpp"
#include "shell/window_theme.hpp"

namespace tollamo::shell {

inline constexpr std::string_view kPageOrigin = "tollamo://localhost/";

// Runs the body of a GTK callback: nothing may unwind through GTK's C frames.
template <typename F>
void guarded(const char* where, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[tollamo] %s: %s\n", where, e.what());
    std::fflush(stderr);
  } catch (...) {
    std::fprintf(stderr, "[tollamo] %s: unknown exception\n", where);
    std::fflush(stderr);
  }
}

struct GtkShell::Impl {
  GtkShellConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  CommandHandler on_command;
  std::unique_ptr<GtkTray> tray;
  std::function<void(std::vector<std::string>, std::string)> on_second_launch;
  int guard_fd = -1;
  std::atomic<int> exit_status{0};
  std::atomic<bool> quitting{false};

  // The colour shown until the page paints (gtk/window_theme.cpp). UI thread.
  GtkCssProvider* window_css = nullptr;
  std::string theme_file;            // "<data_dir>/window-theme"
  std::optional<Theme> saved_theme;  // the page's saved theme, as the file holds it
  bool shown = false;                // the window has been shown at least once
  bool tray_seen = false;            // a tray host has taken the icon since the start

  std::mutex queue_mutex;  // guards queue and wake_pending
  std::deque<std::function<void()>> queue;
  bool wake_pending = false;

  // Runs `task` on the UI thread after everything posted before it. Any thread.
  void post(std::function<void()> task);
  void drain();
  // Whether the main frame shows the embedded page (and not anything else).
  bool page_is_ours() const;

  // gtk/window_theme.cpp. Paints the window and the view in the page's background.
  void paint_background(Theme theme);
  // Shows the window unless it was shown before (or the start is in the tray).
  void show_first_time();
  // Shows, un-minimises and raises the window.
  void present();
  // The page applied `showing`; `saved` is the user's stored choice, if any.
  void on_page_theme(Theme showing, std::optional<Theme> saved);

  // dialogs.cpp. Both return at once; `done` gets the answer on the UI thread.
  void show_message(const std::string& text);
  void show_confirm(const std::string& text, std::function<void(bool)> done);
};

// webview.cpp: the web context, the scheme handler, the bridge and the navigation policy.
WebKitWebView* create_webview(GtkShell::Impl& impl);
// color_scheme.cpp: follows the desktop's light/dark preference (settings portal) live.
// `on_first_answer` runs once on the UI thread when the first read has finished, whatever its
// outcome; without a session bus nothing is asked, it never runs and the result is false.
bool follow_desktop_color_scheme(std::function<void()> on_first_answer);
// Whether the webview sees a dark colour-scheme preference now. UI thread.
bool desktop_prefers_dark();
// gtk/window_theme.cpp: the saved theme in the window-theme file; nothing if absent.
std::optional<Theme> read_saved_theme(const std::string& path);
// A JavaScript string literal (double quotes) holding `text` exactly.
std::string js_string_literal(std::string_view text);

}  // namespace tollamo::shell
