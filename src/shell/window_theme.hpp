// The window's colour before the page has painted: which theme the page will show at start
// (the user's saved choice, else the desktop's preference) and the page's background in it.
// The page reports its theme at run time; the saved choice is kept in a one-word file so the
// next start knows it before the web process exists. Pure rules; the GTK side reads the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tollamo::shell {

enum class Theme { light, dark };

// The page's background (--bg of style.css) in `theme`, as 0xRRGGBB.
std::uint32_t page_background(Theme theme);

// "light" or "dark" (page words); nothing for anything else.
std::optional<Theme> parse_theme(std::string_view word);
std::string_view theme_word(Theme theme);

// The remembered choice file: the saved theme's word, or "system" when the page follows the
// desktop. Reading tolerates surrounding white space; anything unknown means no saved choice.
std::optional<Theme> parse_saved_choice(std::string_view file_text);
std::string saved_choice_text(std::optional<Theme> saved);

// Whether GTK's settings (after any desktop preference was applied to them) make the webview
// report a dark colour scheme: the dark-variant switch, a theme name ending in "-dark", or a
// GTK_THEME override ending in ":dark".
bool gtk_settings_prefer_dark(bool prefer_dark_switch, std::string_view theme_name,
                              std::string_view gtk_theme_env);

// The theme the page will show at start: its saved choice wins over the desktop.
Theme start_theme(std::optional<Theme> saved, bool desktop_dark);

}  // namespace tollamo::shell
