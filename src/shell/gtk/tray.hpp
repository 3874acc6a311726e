// The tray icon on GTK (ayatana app indicator). UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace tollamo::shell {

class GtkTray {
 public:
  virtual ~GtkTray() = default;
  // Creates the icon "main" with the PNG image, the tooltip/title and the menu. On failure
  // returns null and sets `error`.
  static std::unique_ptr<GtkTray> create(std::span<const std::uint8_t> png,
                                         const std::string& title, std::vector<MenuEntry> entries,
                                         std::function<void(const std::string& id)> on_click,
                                         std::string* error);
  // Replaces the whole menu; on failure the old one stays.
  virtual void set_menu(std::vector<MenuEntry> entries) = 0;
  // Whether a tray host shows the icon now (a StatusNotifier watcher took it).
  virtual bool shown() const = 0;
  // `on_shown` runs (UI thread) each time a tray host takes the icon.
  virtual void on_shown(std::function<void()> on_shown) = 0;
};

}  // namespace tollamo::shell
