#include "http/device_name.hpp"

namespace tollamo::http {

std::string_view device_name(std::string_view user_agent) {
  // In this order: a phone's or tablet's field also names the system it resembles ("like Mac OS
  // X", "Linux; Android"), so the more particular token is looked for first.
  static constexpr struct {
    std::string_view token;
    std::string_view name;
  } kTokens[] = {
      {"iPad", "iPad"},       {"iPhone", "iPhone"}, {"Android", "Android"},
      {"Windows", "Windows"}, {"Macintosh", "Mac"}, {"Linux", "Linux"},
  };
  for (const auto& t : kTokens) {
    if (user_agent.find(t.token) != std::string_view::npos) {
      return t.name;
    }
  }
  return {};
}

}  // namespace tollamo::http
