#include <string>

#include "shell/win/desktop_theme.hpp"

namespace tollamo::shell {

Theme read_desktop_theme() {
  DWORD value = 1;
  DWORD bytes = sizeof value;
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER,
                   L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &bytes);
  return status == ERROR_SUCCESS && value == 0 ? Theme::dark : Theme::light;
}

bool is_theme_change(LPARAM lparam) {
  const auto* area = reinterpret_cast<const wchar_t*>(lparam);
  return area != nullptr && std::wstring_view(area) == L"ImmersiveColorSet";
}

std::string follow_theme_script(Theme theme) {
  // The page's own choice (its stored theme) wins, as it does over the browser's preference.
  return "(function(){try{if(window.localStorage.getItem('tollamo-theme')!==null)return;}"
         "catch(e){}document.documentElement.setAttribute('data-theme','" +
         std::string(theme_word(theme)) + "');})();";
}

}  // namespace tollamo::shell
