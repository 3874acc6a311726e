// GtkShell: start-up, the window, the main loop, cross-thread posting, events and the tray.
#include "shell/gtk/shell.hpp"

#include <gdk/gdkx.h>
#include <glib-unix.h>

#include "shell/gtk/shell_impl.hpp"
#include "shell/gtk/single_instance.hpp"

namespace tollamo::shell {

void GtkShell::Impl::post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(queue_mutex);
    queue.push_back(std::move(task));
    wake = !wake_pending;
    wake_pending = true;
  }
  if (wake) {
    // One wake-up per batch; g_idle_add is thread-safe and same-priority sources run in the
    // order they were added, so tasks (and page events) keep their posting order.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          static_cast<Impl*>(data)->drain();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
}

void GtkShell::Impl::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue_mutex);
    batch.swap(queue);
    wake_pending = false;
  }
  for (auto& task : batch) {
    guarded("post", [&] { task(); });
  }
}

bool GtkShell::Impl::page_is_ours() const {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri != nullptr && std::string_view(uri).starts_with(kPageOrigin);
}

namespace {

// How long the first show waits for the settings portal's light/dark answer: it usually comes
// within milliseconds; a portal that is still starting must not keep the window away.
constexpr guint kDesktopThemeWaitMs = 300;

// How long a start in the tray waits for a tray host to take the icon before it shows the
// window: at login the panel may come up a little after the programs it starts; a desktop
// without one must not leave the program running unseen.
constexpr guint kTrayWaitMs = 10000;

std::string user_dir(const char* base, const std::string& program) {
  char* p = g_build_filename(base, program.c_str(), nullptr);
  std::string s = p;
  g_free(p);
  return s;
}

}  // namespace

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkShell::~GtkShell() {
  if (impl_->guard_fd >= 0) {
    close_single_instance(impl_->guard_fd);
  }
}

std::unique_ptr<GtkShell> GtkShell::create(GtkShellConfig config, std::string* error) {
  // Before gtk_init: the program name fixes WM_CLASS and the default storage folders.
  g_set_prgname(config.program_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    if (error) {
      *error = "无法打开图形显示（DISPLAY 未设置或不可用）";
    }
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  if (config.data_dir.empty()) {
    config.data_dir = user_dir(g_get_user_data_dir(), config.program_name);
  }
  if (config.cache_dir.empty()) {
    config.cache_dir = user_dir(g_get_user_cache_dir(), config.program_name);
  }
  impl->config = std::move(config);
  impl->theme_file = user_dir(impl->config.data_dir.c_str(), "window-theme");
  impl->saved_theme = read_saved_theme(impl->theme_file);

  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  impl->window = w;
  gtk_window_set_title(GTK_WINDOW(w), impl->config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w), impl->config.width, impl->config.height);
  GdkGeometry hints{};
  hints.min_width = impl->config.min_width;
  hints.min_height = impl->config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(w), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(w), TRUE);
  // Closing only hides, at once: the servers and the page keep running, the tray brings it back.
  // The page hears of it ("window-closed"), to say once how to quit when it is seen again.
  gboolean (*on_delete)(GtkWidget*, GdkEvent*, gpointer) = [](GtkWidget* window, GdkEvent*,
                                                               gpointer data) -> gboolean {
    guarded("delete-event", [&] {
      gtk_widget_hide(window);
      auto* self = static_cast<Impl*>(data);
      if (self->view && self->page_is_ours()) {
        static constexpr std::string_view kClosed =
            "window.__TOLLAMO_DISPATCH__&&window.__TOLLAMO_DISPATCH__('window-closed','{}');";
        webkit_web_view_evaluate_javascript(self->view, kClosed.data(),
                                            static_cast<gssize>(kClosed.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
      }
    });
    return TRUE;
  };
  g_signal_connect(w, "delete-event", G_CALLBACK(on_delete), impl.get());

  impl->view = create_webview(*impl);
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(impl->view));
  const std::string start = std::string("tollamo://localhost") + impl->config.start_path;
  webkit_web_view_load_uri(impl->view, start.c_str());
  gtk_widget_show(GTK_WIDGET(impl->view));

  // The first frame shows the page's background in the theme the page will pick, long before
  // the page paints: its saved choice, else the desktop's preference. That preference may
  // still be on its way from the settings portal; the window waits for it only briefly.
  Impl* raw = impl.get();
  raw->paint_background(start_theme(raw->saved_theme, desktop_prefers_dark()));
  const bool asking = follow_desktop_color_scheme([raw] {
    if (!raw->saved_theme) {  // a late answer still corrects the colour before the page paints
      raw->paint_background(start_theme(std::nullopt, desktop_prefers_dark()));
    }
    raw->show_first_time();
  });
  if (!asking || raw->saved_theme) {
    raw->show_first_time();
  } else {
    g_timeout_add(
        kDesktopThemeWaitMs,
        [](gpointer data) -> gboolean {
          guarded("show window", [&] { static_cast<Impl*>(data)->show_first_time(); });
          return G_SOURCE_REMOVE;
        },
        raw);
  }
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

void GtkShell::set_command_handler(CommandHandler handler) {
  impl_->on_command = std::move(handler);
}

void GtkShell::watch_second_launch(
    int listen_fd, std::function<void(std::vector<std::string>, std::string)> on_second_launch) {
  impl_->guard_fd = listen_fd;
  impl_->on_second_launch = std::move(on_second_launch);
  g_unix_fd_add(
      listen_fd, G_IO_IN,
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        guarded("second launch", [&] {
          // Connections wait in the backlog until the window exists; take all of them.
          while (auto hand_over = accept_hand_over(fd)) {
            if (impl->on_second_launch) {
              impl->on_second_launch(std::move(hand_over->args), std::move(hand_over->cwd));
            }
          }
        });
        return G_SOURCE_CONTINUE;
      },
      impl_.get());
}

bool GtkShell::create_tray(std::span<const std::uint8_t> png, const std::string& title,
                           std::vector<MenuEntry> entries,
                           std::function<void(const std::string&)> on_click, std::string* error) {
  std::string why;
  auto tray = GtkTray::create(png, title, std::move(entries), std::move(on_click), &why);
  if (!tray) {
    if (error) {
      *error = why.empty() ? "托盘图标创建失败" : why;
    }
    return false;
  }
  impl_->tray = std::move(tray);
  if (impl_->config.start_hidden) {
    Impl* impl = impl_.get();
    impl->tray_seen = impl->tray->shown();
    impl->tray->on_shown([impl] { impl->tray_seen = true; });
    g_timeout_add(
        kTrayWaitMs,
        [](gpointer data) -> gboolean {
          guarded("tray wait", [&] {
            auto* impl = static_cast<Impl*>(data);
            if (!impl->tray_seen && !impl->shown) {
              std::fprintf(stderr, "[tollamo] 没有可显示托盘图标的桌面，改为显示窗口\n");
              std::fflush(stderr);
              impl->present();
            }
          });
          return G_SOURCE_REMOVE;
        },
        impl);
  }
  return true;
}

int GtkShell::run(std::function<void()> on_started) {
  if (on_started) {
    impl_->post(std::move(on_started));
  }
  if (!impl_->quitting.load()) {
    gtk_main();
  }
  return impl_->exit_status.load();
}

void GtkShell::quit(int status) {
  // The first request decides the status; the loop ends once the UI thread gets to it.
  bool expected = false;
  if (impl_->quitting.compare_exchange_strong(expected, true)) {
    impl_->exit_status.store(status);
    impl_->post([] {
      if (gtk_main_level() > 0) {
        gtk_main_quit();
      }
    });
  }
}

void GtkShell::post(std::function<void()> task) {
  impl_->post(std::move(task));
}

void GtkShell::emit_to_page(const std::string& event, const std::string& payload_json) {
  // Through the same queue as every other post, so page listeners see emission order. The
  // payload goes in as a string that the page parses, never as script text.
  std::string js = "window.__TOLLAMO_DISPATCH__&&window.__TOLLAMO_DISPATCH__(" +
                   js_string_literal(event) + "," + js_string_literal(payload_json) + ");";
  eval_in_page(js);
}

void GtkShell::eval_in_page(const std::string& script) {
  impl_->post([impl = impl_.get(), script] {
    if (impl->view && impl->page_is_ours()) {
      webkit_web_view_evaluate_javascript(impl->view, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  });
}

bool GtkShell::has_main_window() {
  return impl_->window != nullptr;
}

void GtkShell::present_main_window() {
  impl_->present();
}

void GtkShell::Impl::present() {
  GtkWindow* w = GTK_WINDOW(window);
  if (!w) {
    return;
  }
  shown = true;
  gtk_widget_show(window);
  gtk_window_deiconify(w);
  // A server timestamp lets window managers with focus-stealing prevention raise it.
  GdkWindow* gw = gtk_widget_get_window(window);
  if (gw && GDK_IS_X11_WINDOW(gw)) {
    gtk_window_present_with_time(w, gdk_x11_get_server_time(gw));
  } else {
    gtk_window_present(w);
  }
}

void GtkShell::set_tray_menu(std::vector<MenuEntry> entries) {
  impl_->post([impl = impl_.get(), entries = std::move(entries)]() mutable {
    if (impl->tray) {
      impl->tray->set_menu(std::move(entries));
    }
  });
}

}  // namespace tollamo::shell
