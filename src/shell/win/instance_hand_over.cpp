#include "shell/win/instance_hand_over.hpp"

#include <nlohmann/json.hpp>

namespace tollamo::shell {

namespace {

std::string object_safe(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\\') {
      c = '_';
    }
  }
  return out;
}

}  // namespace

std::string encode_hand_over(const LaunchHandOver& hand_over) {
  const nlohmann::json doc = {{"args", hand_over.args}, {"cwd", hand_over.cwd}};
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<LaunchHandOver> decode_hand_over(std::string_view bytes) {
  if (bytes.size() > kMaxHandOverBytes) {
    return std::nullopt;
  }
  const nlohmann::json doc = nlohmann::json::parse(bytes, nullptr, false);
  if (!doc.is_object()) {
    return std::nullopt;
  }
  const auto args = doc.find("args");
  const auto cwd = doc.find("cwd");
  if (args == doc.end() || !args->is_array() || cwd == doc.end() || !cwd->is_string()) {
    return std::nullopt;
  }
  LaunchHandOver out;
  for (const nlohmann::json& a : *args) {
    if (!a.is_string()) {
      return std::nullopt;
    }
    out.args.push_back(a.get<std::string>());
  }
  out.cwd = cwd->get<std::string>();
  return out;
}

std::string instance_object_name(std::string_view app_id, std::string_view user_sid) {
  return "Local\\" + object_safe(app_id) + "." + object_safe(user_sid);
}

std::string instance_window_class(std::string_view app_id, std::string_view user_sid) {
  return object_safe(app_id) + ".instance." + object_safe(user_sid);
}

}  // namespace tollamo::shell
