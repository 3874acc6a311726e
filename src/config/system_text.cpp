// The "(os error {code})" form of a failed operation's system message.
#include "config/system_text.hpp"

namespace tollamo::config {
namespace {

bool carries_system_code(const std::error_code& ec) {
  if (ec.category() == std::system_category()) {
    return true;
  }
#ifdef _WIN32
  return false;  // an errno value of the C runtime, not a Win32 code
#else
  return ec.category() == std::generic_category();  // errno values are the system's codes
#endif
}

}  // namespace

std::string system_text(const std::error_code& ec) {
  if (!carries_system_code(ec)) {
    std::string text = ec.message();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
    return text;
  }
  return system_message(ec.value()) + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace tollamo::config
