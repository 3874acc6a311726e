#include "watch/ignored_names.hpp"

#include <array>
#include <cstddef>

namespace tollamo::watch {

namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// ASCII case does not matter: "PAGE.TMP" is as temporary as "page.tmp".
bool ends_with(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) {
    return false;
  }
  const std::string_view tail = name.substr(name.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (lower(tail[i]) != suffix[i]) {
      return false;
    }
  }
  return true;
}

bool equals(std::string_view name, std::string_view word) {
  return name.size() == word.size() && ends_with(name, word);
}

// Suffixes of names editors write and then rename or remove: backups ("page.html~"), vim's
// swap files, "*.tmp", Kate's swap files and the JetBrains editors' safe-write files.
constexpr std::array<std::string_view, 8> kSuffixes = {
    "~", ".swp", ".swo", ".swx", ".tmp", ".kate-swp", "___jb_tmp___", "___jb_old___",
};

}  // namespace

bool is_ignored_name(std::string_view name) {
  if (name.empty()) {
    return false;
  }
  // Hidden names, with emacs's lock files (".#page.html") among them.
  if (name.front() == '.') {
    return true;
  }
  // Emacs's auto-save files ("#page.html#") and Office's lock files ("~$report.docx").
  if (name.size() >= 2 && name.front() == '#' && name.back() == '#') {
    return true;
  }
  if (name.size() >= 2 && name[0] == '~' && name[1] == '$') {
    return true;
  }
  // vim creates and removes "4913" to learn whether it may write in the folder.
  if (equals(name, "node_modules") || name == "4913") {
    return true;
  }
  for (const std::string_view suffix : kSuffixes) {
    if (ends_with(name, suffix)) {
      return true;
    }
  }
  return false;
}

bool is_ignored_path(std::string_view relative) {
  while (!relative.empty()) {
    const std::size_t slash = relative.find('/');
    if (is_ignored_name(relative.substr(0, slash))) {
      return true;
    }
    if (slash == std::string_view::npos) {
      break;
    }
    relative.remove_prefix(slash + 1);
  }
  return false;
}

}  // namespace tollamo::watch
