// The desktop's light or dark choice for programs on Windows. Included by the Windows shell's
// files only.
#pragma once

#include <windows.h>

#include "shell/window_theme.hpp"

namespace tollamo::shell {

// From HKCU\...\Themes\Personalize, value AppsUseLightTheme: 0 means dark; anything else, or no
// value at all (Windows before the setting existed), light.
Theme read_desktop_theme();

// Whether a WM_SETTINGCHANGE with this lParam may have changed that choice.
bool is_theme_change(LPARAM lparam);

// A script that shows `theme` in the page unless the user picked a theme there.
std::string follow_theme_script(Theme theme);

}  // namespace tollamo::shell
