// System messages from the C library (strerror), in the locale's language.
#include "config/system_text.hpp"

namespace tollamo::config {

std::string system_message(int code) {
  std::string text = std::system_category().message(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace tollamo::config
