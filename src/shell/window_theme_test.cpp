/*
 * Checks the window's theme rules from four sides: the painted background colours, the text form
 * of the saved choice, the choice of the start theme, and the reading of the desktop's dark
 * setting. The colour test reads the real style sheet under TOLLAMO_UI_DIR and compares it with
 * page_background, so it fails when either side changes alone. The other tests are tables of
 * inputs and expected results and touch no files.
 */
#include "shell/window_theme.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace tollamo::shell {
namespace {

// --bg inside the `:root[data-theme="<theme>"]` block of the page's style sheet.
std::string page_bg_from_css(const std::string& css, const std::string& theme) {
  const std::string head = ":root[data-theme=\"" + theme + "\"]";
  const std::size_t start = css.find(head);
  // An empty result stands for "not found" and fails the caller's comparison, since the expected
  // text has at least six hex digits.
  if (start == std::string::npos) {
    return "";
  }
  const std::size_t end = css.find('}', start);
  // Cutting at the first closing brace keeps the search from picking up the other theme's --bg.
  // With no brace, end is npos and substr stops at the end of the text.
  const std::string block = css.substr(start, end - start);
  std::smatch m;
  // Only the six-digit form matches; a shorthand such as #fff yields an empty string and so a
  // failed test.
  static const std::regex bg(R"(--bg:\s*#([0-9a-fA-F]{6})\s*;)");
  return std::regex_search(block, m, bg) ? m[1].str() : "";
}

TEST(WindowTheme, BackgroundsMatchThePageStyleSheet) {
  // The window is painted in these colours before the page exists; a page edit that changes
  // its background must change them too, or the start flashes the old colour.
  std::ifstream in(std::string(TOLLAMO_UI_DIR) + "/style.css");
  ASSERT_TRUE(in) << "ui/style.css not found";
  std::stringstream css;
  css << in.rdbuf();
  for (const Theme theme : {Theme::light, Theme::dark}) {
    const std::string word(theme_word(theme));
    SCOPED_TRACE(word);
    char hex[8];
    // Padding to six digits keeps leading zeros: 0x00102a becomes "00102a".
    std::snprintf(hex, sizeof hex, "%06x", page_background(theme));
    std::string from_css = page_bg_from_css(css.str(), word);
    // The style sheet may use capitals while %06x prints small letters. The cast to unsigned char
    // matters because tolower is undefined for negative values.
    for (char& c : from_css) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(from_css, hex);
  }
  EXPECT_NE(page_background(Theme::light), page_background(Theme::dark));
}

TEST(WindowTheme, SavedChoiceFileRoundTripsAndToleratesJunk) {
  struct Case {
    std::string_view text;
    std::optional<Theme> saved;
  };
  // Space and line ends around the word are dropped, but the word itself must match whole and in
  // small letters. A second line makes the text invalid instead of letting the first one win.
  const Case cases[] = {
      {"dark\n", Theme::dark},      {"light", Theme::light},
      {"  dark \r\n", Theme::dark}, {"system\n", std::nullopt},
      {"", std::nullopt},           {"Dark\n", std::nullopt},
      {"darkness", std::nullopt},   {"dark\nlight\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parse_saved_choice(c.text), c.saved);
  }
  for (const std::optional<Theme> saved :
       {std::optional<Theme>(Theme::dark), std::optional<Theme>(Theme::light),
        std::optional<Theme>()}) {
    EXPECT_EQ(parse_saved_choice(saved_choice_text(saved)), saved);
  }
  EXPECT_EQ(saved_choice_text(std::nullopt), "system\n");
  EXPECT_EQ(saved_choice_text(Theme::dark), "dark\n");
}

TEST(WindowTheme, StartThemeIsTheSavedChoiceElseTheDesktop) {
  EXPECT_EQ(start_theme(Theme::light, true), Theme::light);
  EXPECT_EQ(start_theme(Theme::dark, false), Theme::dark);
  EXPECT_EQ(start_theme(std::nullopt, true), Theme::dark);
  EXPECT_EQ(start_theme(std::nullopt, false), Theme::light);
}

TEST(WindowTheme, DesktopDarkFromGtkSettings) {
  struct Case {
    bool prefer_dark;
    std::string_view theme_name;
    std::string_view gtk_theme_env;
    bool dark;
  };
  // Any one source is enough for dark. Theme names count by a "-dark" ending in either case, so
  // "darkish" does not, and the environment value counts by its ":dark" variant.
  const Case cases[] = {
      {false, "Adwaita", "", false},        {true, "Adwaita", "", true},
      {false, "Adwaita-dark", "", true},    {false, "Arc-Dark", "", true},
      {false, "darkish", "", false},        {false, "Adwaita", "Adwaita:dark", true},
      {false, "Adwaita", "Adwaita", false}, {false, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.theme_name) + " / " + std::string(c.gtk_theme_env));
    EXPECT_EQ(gtk_settings_prefer_dark(c.prefer_dark, c.theme_name, c.gtk_theme_env), c.dark);
  }
}

}  // namespace
}  // namespace tollamo::shell
