// List helpers used by the commands that edit the list.
#include "config/server_list.hpp"

#include <array>
#include <cstddef>

namespace tollamo::config {
namespace {

// UTF-8 forms of the Unicode White_Space characters. A lead byte is never a continuation byte,
// so matching these at either end of valid UTF-8 never splits a character.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

std::size_t leading_space(std::string_view text) {
  for (std::string_view ws : kWhiteSpace) {
    if (text.starts_with(ws)) {
      return ws.size();
    }
  }
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  for (std::string_view ws : kWhiteSpace) {
    if (text.ends_with(ws)) {
      return ws.size();
    }
  }
  return 0;
}

}  // namespace

void normalize_index_file(ServerConfig& cfg) {
  std::string_view root = cfg.root_dir;
  while (root.ends_with('/')) {
    root.remove_suffix(1);
  }
  if (root.empty()) {
    return;
  }
  const std::string_view index = cfg.index_file;
  // The prefix must end at a slash, so /srv/sitex/... is not taken for a file under /srv/site.
  if (index.starts_with('/') && index.size() > root.size() && index.starts_with(root) &&
      index[root.size()] == '/') {
    cfg.index_file = std::string(index.substr(root.size() + 1));
  }
}

void apply_order(std::vector<ServerConfig>& servers, const std::vector<std::string>& ids) {
  std::vector<bool> taken(servers.size(), false);
  std::vector<ServerConfig> result;
  result.reserve(servers.size());
  for (const std::string& id : ids) {
    for (std::size_t i = 0; i < servers.size(); ++i) {
      if (!taken[i] && servers[i].id == id) {
        taken[i] = true;
        result.push_back(std::move(servers[i]));
        break;
      }
    }
  }
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (!taken[i]) {
      result.push_back(std::move(servers[i]));
    }
  }
  servers = std::move(result);
}

std::string_view trim_white_space(std::string_view text) {
  while (const std::size_t n = leading_space(text)) {
    text.remove_prefix(n);
  }
  while (const std::size_t n = trailing_space(text)) {
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace tollamo::config
