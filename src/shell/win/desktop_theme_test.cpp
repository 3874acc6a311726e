#include <gtest/gtest.h>

#include "shell/win/desktop_theme.hpp"
#include "shell/win/test_registry.hpp"

namespace tollamo::shell {
namespace {

const std::wstring kPersonalize =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

TEST(DesktopTheme, FollowsAppsUseLightTheme) {
  testing::ScopedRegistry registry;
  ASSERT_TRUE(registry.ready());
  EXPECT_EQ(read_desktop_theme(), Theme::light);  // no value: Windows before dark mode
  struct Row {
    DWORD value;
    Theme want;
  };
  for (const Row row : {Row{0, Theme::dark}, Row{1, Theme::light}, Row{2, Theme::light}}) {
    SCOPED_TRACE(row.value);
    testing::ScopedRegistry::set_dword(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme",
                                       row.value);
    EXPECT_EQ(read_desktop_theme(), row.want);
  }
  // A value of another type is no answer.
  testing::ScopedRegistry::set_text(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", L"0");
  EXPECT_EQ(read_desktop_theme(), Theme::light);
}

TEST(DesktopTheme, OnlyTheColourSetChangeCounts) {
  EXPECT_TRUE(is_theme_change(reinterpret_cast<LPARAM>(L"ImmersiveColorSet")));
  EXPECT_FALSE(is_theme_change(reinterpret_cast<LPARAM>(L"Environment")));
  EXPECT_FALSE(is_theme_change(reinterpret_cast<LPARAM>(L"ImmersiveColorSetX")));
  EXPECT_FALSE(is_theme_change(0));
}

}  // namespace
}  // namespace tollamo::shell
