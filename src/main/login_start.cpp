#include "main/login_start.hpp"

#include "config/utf8_path.hpp"

namespace tollamo::app {

namespace {

constexpr std::string_view kBlockedLinux = "已在系统的“启动应用程序”设置中停用；打开开关会重新启用。";
constexpr std::string_view kBlockedWindows = "已在任务管理器的“启动”页中禁用；打开开关会重新启用。";
constexpr std::string_view kOtherProgram = "登录启动项指向另一个程序：";
constexpr std::string_view kOtherProgramTail = "；重新打开开关可改为当前程序。";

// One Exec argument: always quoted, with the characters the quoting rule reserves escaped, and
// "%" doubled since it starts a field code. The file's own string escaping (a backslash written
// as two) comes on top, so one backslash in the path is four in the file.
std::string exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
    } else if (c == '%') {
      quoted += '%';
    }
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') {
      escaped += '\\';
    }
    escaped += c;
  }
  return escaped;
}

std::string exec_line(std::string_view program) {
  return exec_argument(program) + " " + std::string(kLoginStartArgument);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

config::Json login_start_json(const LoginStart& state) {
  config::Json j = config::Json::object();
  j["on"] = state.on;
  j["blocked"] = state.blocked;
  j["note"] = state.note;
  return j;
}

config::Result<std::string> autostart_entry_text(std::string_view program) {
  for (unsigned char c : program) {
    if (c < 0x20 || c == 0x7f) {
      return config::Error{"程序路径含有换行或控制字符，无法写入登录启动项"};
    }
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tollamo\n"
         "Comment=登录时在托盘中启动 Tollamo\n"
         "Exec=" + exec_line(program) + "\n"
         "Icon=tollamo\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

LoginStart autostart_entry_state(std::string_view text, std::string_view program) {
  bool in_entry = false;
  bool hidden = false;
  bool gnome_off = false;
  std::string exec;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') {
      continue;
    }
    if (line.front() == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!in_entry || eq == std::string_view::npos) {
      continue;
    }
    const std::string_view key = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));
    if (key == "Hidden") {
      hidden = value == "true";
    } else if (key == "X-GNOME-Autostart-enabled") {
      gnome_off = value == "false";
    } else if (key == "Exec") {
      exec = std::string(value);
    }
  }
  LoginStart state;
  if (hidden || gnome_off) {
    state.blocked = true;
    state.note = std::string(kBlockedLinux);
    return state;
  }
  state.on = true;
  if (exec != exec_line(program)) {
    state.note = std::string(kOtherProgram) + exec + std::string(kOtherProgramTail);
  }
  return state;
}

std::filesystem::path autostart_folder(const char* xdg_config_home,
                                       const std::filesystem::path& home) {
  // The XDG rules: a relative or empty XDG_CONFIG_HOME is ignored.
  if (xdg_config_home && xdg_config_home[0] == '/') {
    return config::path_from_utf8(xdg_config_home) / "autostart";
  }
  return home / ".config" / "autostart";
}

std::string run_value_text(std::string_view program) {
  std::string text = "\"";
  text.append(program).append("\" ").append(kLoginStartArgument);
  return text;
}

bool startup_approved_blocks(std::span<const std::uint8_t> data) {
  return !data.empty() && (data[0] & 1) != 0;
}

LoginStart run_value_state(const std::string* run, bool blocked, std::string_view program) {
  LoginStart state;
  if (!run) {
    return state;
  }
  if (blocked) {
    state.blocked = true;
    state.note = std::string(kBlockedWindows);
    return state;
  }
  state.on = true;
  if (*run != run_value_text(program)) {
    state.note = std::string(kOtherProgram) + *run + std::string(kOtherProgramTail);
  }
  return state;
}

}  // namespace tollamo::app
