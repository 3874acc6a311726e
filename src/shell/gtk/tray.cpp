// The tray icon on GTK through the ayatana app indicator (StatusNotifierItem over D-Bus, with
// the menu exported as dbusmenu). All calls on the UI thread.
#include "shell/gtk/tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <exception>
#include <iostream>

namespace tollamo::shell {

namespace {

// The item's D-Bus identity; hosts may key per-application settings on it.
constexpr char kIndicatorId[] = "com.tollamo.desktop";
constexpr char kIconName[] = "tollamo-tray";  // file name without ".png" in the icon folder

using ClickHandler = std::function<void(const std::string& id)>;

// One per menu item; freed with the item's signal handler, so an old menu that outlives the
// tray (or a click on it) never reaches a freed callback.
struct ClickTarget {
  std::shared_ptr<const ClickHandler> handler;
  std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) noexcept {
  // Nothing may unwind through GTK's C frames.
  try {
    const auto* target = static_cast<const ClickTarget*>(data);
    (*target->handler)(target->id);
  } catch (const std::exception& e) {
    std::cerr << "[tollamo] 托盘菜单处理失败：" << e.what() << std::endl;
  } catch (...) {
    std::cerr << "[tollamo] 托盘菜单处理失败" << std::endl;
  }
}

void free_target(gpointer data, GClosure*) noexcept {
  delete static_cast<ClickTarget*>(data);
}

// A floating GtkMenu; the indicator takes ownership.
GtkWidget* build_menu(const std::vector<MenuEntry>& entries,
                      const std::shared_ptr<const ClickHandler>& handler) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : entries) {
    GtkWidget* widget = nullptr;
    if (entry.separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      // Labels must be UTF-8 on the wire; repair rather than let GLib reject the whole menu.
      // A plain label, so "_" in a server name is not taken as a mnemonic.
      gchar* label =
          g_utf8_make_valid(entry.label.c_str(), static_cast<gssize>(entry.label.size()));
      widget = gtk_menu_item_new_with_label(label);
      g_free(label);
      g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate),
                            new ClickTarget{handler, entry.id}, free_target, GConnectFlags{});
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  return menu;
}

// Checks that the image decodes as a PNG before it is handed to the desktop.
bool decodes(std::span<const std::uint8_t> png, std::string* error) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* err = nullptr;
  bool ok = loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &err) &&
            gdk_pixbuf_loader_close(loader, &err) && gdk_pixbuf_loader_get_pixbuf(loader);
  if (!ok && error) {
    *error = std::string("托盘图标无法解码：") + (err ? err->message : "未知错误");
  }
  if (err) {
    g_error_free(err);
  }
  if (loader) {
    if (!ok) {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  return ok;
}

// The indicator publishes only an icon name and a folder, so the image must exist as a file.
// Written to the user's private runtime folder (a fresh private temporary folder if that
// fails), replaced atomically since a second instance may write the same file at once.
std::string write_icon(std::span<const std::uint8_t> png, std::string* error) {
  const auto try_dir = [&](const std::string& dir) {
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
      return false;
    }
    gchar* file = g_build_filename(dir.c_str(), (std::string(kIconName) + ".png").c_str(), nullptr);
    const bool ok = g_file_set_contents(file, reinterpret_cast<const gchar*>(png.data()),
                                        static_cast<gssize>(png.size()), nullptr);
    g_free(file);
    return ok;
  };
  gchar* runtime = g_build_filename(g_get_user_runtime_dir(), "tollamo", nullptr);
  std::string dir = runtime;
  g_free(runtime);
  if (try_dir(dir)) {
    return dir;
  }
  GError* err = nullptr;
  gchar* temp = g_dir_make_tmp("tollamo-XXXXXX", &err);
  if (temp) {
    dir = temp;
    g_free(temp);
    if (try_dir(dir)) {
      return dir;
    }
  }
  if (error) {
    *error = std::string("无法写入托盘图标：") + (err ? err->message : dir);
  }
  if (err) {
    g_error_free(err);
  }
  return {};
}

class AppIndicatorTray final : public GtkTray {
 public:
  AppIndicatorTray(AppIndicator* indicator, std::shared_ptr<const ClickHandler> handler)
      : indicator_(indicator), handler_(std::move(handler)) {
    g_signal_connect(indicator_, "connection-changed", G_CALLBACK(on_connection_changed), this);
  }
  ~AppIndicatorTray() override {
    g_signal_handlers_disconnect_by_data(indicator_, this);
    g_object_unref(indicator_);
  }
  AppIndicatorTray(const AppIndicatorTray&) = delete;
  AppIndicatorTray& operator=(const AppIndicatorTray&) = delete;

  void set_menu(std::vector<MenuEntry> entries) override {
    // The indicator drops the old menu and exports the new one whole.
    app_indicator_set_menu(indicator_, GTK_MENU(build_menu(entries, handler_)));
  }

  bool shown() const override {
    gboolean connected = FALSE;
    g_object_get(indicator_, "connected", &connected, nullptr);
    return connected;
  }

  void on_shown(std::function<void()> on_shown) override { on_shown_ = std::move(on_shown); }

 private:
  static void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) noexcept {
    try {
      auto* self = static_cast<AppIndicatorTray*>(data);
      if (connected && self->on_shown_) {
        self->on_shown_();
      }
    } catch (...) {
      std::cerr << "[tollamo] 托盘连接处理失败" << std::endl;
    }
  }

  std::function<void()> on_shown_;
  AppIndicator* indicator_;
  std::shared_ptr<const ClickHandler> handler_;
};

}  // namespace

std::unique_ptr<GtkTray> GtkTray::create(std::span<const std::uint8_t> png,
                                         const std::string& title, std::vector<MenuEntry> entries,
                                         std::function<void(const std::string& id)> on_click,
                                         std::string* error) {
  if (!decodes(png, error)) {
    return nullptr;
  }
  const std::string dir = write_icon(png, error);
  if (dir.empty()) {
    return nullptr;
  }
  // Without a tray host on the desktop this still succeeds: the item simply is not shown.
  AppIndicator* indicator = app_indicator_new_with_path(
      kIndicatorId, kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
  if (!indicator) {
    if (error) {
      *error = "无法创建托盘图标";
    }
    return nullptr;
  }
  app_indicator_set_title(indicator, title.c_str());
  app_indicator_set_icon_full(indicator, kIconName, title.c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  auto tray = std::make_unique<AppIndicatorTray>(
      indicator, std::make_shared<const ClickHandler>(std::move(on_click)));
  tray->set_menu(std::move(entries));
  return tray;
}

}  // namespace tollamo::shell
