#include "shell/window_theme.hpp"

#include <cctype>

namespace tollamo::shell {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
    s.remove_prefix(1);
  }
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
    s.remove_suffix(1);
  }
  return s;
}

bool ends_with_ignoring_case(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) {
    return false;
  }
  s = s.substr(s.size() - suffix.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != suffix[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::uint32_t page_background(Theme theme) {
  return theme == Theme::dark ? 0x15171bU : 0xf6f5f2U;
}

std::optional<Theme> parse_theme(std::string_view word) {
  if (word == "light") {
    return Theme::light;
  }
  if (word == "dark") {
    return Theme::dark;
  }
  return std::nullopt;
}

std::string_view theme_word(Theme theme) {
  return theme == Theme::dark ? "dark" : "light";
}

std::optional<Theme> parse_saved_choice(std::string_view file_text) {
  return parse_theme(trim(file_text));
}

std::string saved_choice_text(std::optional<Theme> saved) {
  return std::string(saved ? theme_word(*saved) : "system") + "\n";
}

bool gtk_settings_prefer_dark(bool prefer_dark_switch, std::string_view theme_name,
                              std::string_view gtk_theme_env) {
  return prefer_dark_switch || ends_with_ignoring_case(theme_name, "-dark") ||
         ends_with_ignoring_case(gtk_theme_env, ":dark");
}

Theme start_theme(std::optional<Theme> saved, bool desktop_dark) {
  if (saved) {
    return *saved;
  }
  return desktop_dark ? Theme::dark : Theme::light;
}

}  // namespace tollamo::shell
