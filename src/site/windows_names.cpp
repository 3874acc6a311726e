#include "site/windows_names.hpp"

#include <array>
#include <cctype>

namespace tollamo::site {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// A port number after COM or LPT: one digit, or superscript 1, 2 or 3 (UTF-8 C2 B9, C2 B2,
// C2 B3), which Windows also maps to the ports.
bool is_port_digit(std::string_view rest) {
  if (rest.size() == 1) {
    return rest[0] >= '0' && rest[0] <= '9';
  }
  return rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3";
}

}  // namespace

bool is_windows_device_name(std::string_view name) {
  // The device part ends at the first dot (an extension does not help) and trailing blanks.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') {
    base.remove_suffix(1);
  }
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (equals_ignoring_case(base, device)) {
      return true;
    }
  }
  if (base.size() >= 4 && (equals_ignoring_case(base.substr(0, 3), "COM") ||
                           equals_ignoring_case(base.substr(0, 3), "LPT"))) {
    return is_port_digit(base.substr(3));
  }
  return false;
}

bool is_unsafe_windows_name(std::string_view name) {
  if (name.find(':') != std::string_view::npos) {
    return true;
  }
  if (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
    return true;
  }
  return is_windows_device_name(name);
}

}  // namespace tollamo::site
