// The window's colour before and between the page's paints: the window and the view are
// painted in the page's background for the theme the page shows, and the user's saved theme
// is remembered in a one-word file so the next start paints it before the page exists.
#include <cstdio>

#include "shell/gtk/shell_impl.hpp"

namespace tollamo::shell {

std::optional<Theme> read_saved_theme(const std::string& path) {
  gchar* text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &text, &length, nullptr)) {
    return std::nullopt;  // first start, or the page follows the desktop
  }
  std::optional<Theme> saved = parse_saved_choice(std::string_view(text, length));
  g_free(text);
  return saved;
}

void GtkShell::Impl::paint_background(Theme theme) {
  const std::uint32_t rgb = page_background(theme);
  const GdkRGBA color{((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                      (rgb & 0xff) / 255.0, 1.0};
  if (view) {
    webkit_web_view_set_background_color(view, &color);
  }
  if (!window) {
    return;
  }
  if (!window_css) {
    window_css = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(window_css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: #%06x; background-image: none; }",
                static_cast<unsigned>(rgb));
  gtk_css_provider_load_from_data(window_css, css, -1, nullptr);
}

void GtkShell::Impl::show_first_time() {
  if (shown || config.start_hidden) {
    return;
  }
  shown = true;
  gtk_widget_show(window);
}

void GtkShell::Impl::on_page_theme(Theme showing, std::optional<Theme> saved) {
  paint_background(showing);
  if (saved == saved_theme) {
    return;  // written only when the choice changes, not at every start
  }
  saved_theme = saved;
  // Not worth an error for the user: without the file the next start follows the desktop.
  g_mkdir_with_parents(config.data_dir.c_str(), 0700);
  const std::string text = saved_choice_text(saved);
  if (!g_file_set_contents(theme_file.c_str(), text.c_str(), static_cast<gssize>(text.size()),
                           nullptr)) {
    std::fprintf(stderr, "[tollamo] 无法保存窗口主题：%s\n", theme_file.c_str());
    std::fflush(stderr);
  }
}

}  // namespace tollamo::shell
