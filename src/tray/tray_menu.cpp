// Building the tray's entry list from the server list and the status map.
#include "tray/tray_menu.hpp"

#include "tray/texts.hpp"

namespace tollamo::tray {

namespace {

shell::MenuEntry item(std::string_view id, std::string label) {
  return shell::MenuEntry{std::string(id), std::move(label), false};
}

shell::MenuEntry separator() {
  return shell::MenuEntry{"", "", true};
}

// The third part defaults to empty for labels without a suffix. Reserving the full length first
// means at most one allocation.
std::string concat(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size());
  out.append(a).append(b).append(c);
  return out;
}

}  // namespace

// The last return also serves an empty status, which is what build_menu passes for a server with
// no status yet.
std::string server_label(std::string_view status, std::string_view name) {
  if (status == "error") {
    return concat(texts::kErrorPrefix, name, texts::kErrorSuffix);
  }
  if (status == "starting") {
    return concat(texts::kStartingPrefix, name);
  }
  if (status == "running") {
    return concat(texts::kRunningPrefix, name, texts::kRunningSuffix);
  }
  return concat(texts::kStoppedPrefix, name, texts::kStoppedSuffix);
}

std::vector<shell::MenuEntry> build_menu(const std::vector<config::ServerConfig>& servers,
                                         const StatusMap& statuses) {
  std::vector<shell::MenuEntry> entries;
  // The five are the show item, two separators, stop-all and quit.
  entries.reserve(servers.size() + 5);
  entries.push_back(item(kShowId, std::string(texts::kShowItem)));
  entries.push_back(separator());
  for (const auto& server : servers) {
    const auto found = statuses.find(server.id);
    // A view into the map's own string, not a copy; it holds because the map does not change
    // during the loop.
    const std::string_view status = found == statuses.end() ? std::string_view{} : found->second;
    entries.push_back(item(concat(kTogglePrefix, server.id), server_label(status, server.name)));
  }
  entries.push_back(separator());
  entries.push_back(item(kStopAllId, std::string(texts::kStopAllItem)));
  entries.push_back(item(kQuitId, std::string(texts::kQuitItem)));
  return entries;
}

std::optional<std::string> toggle_target(std::string_view item_id) {
  if (!item_id.starts_with(kTogglePrefix)) {
    return std::nullopt;
  }
  // "toggle:toggle:a" gives "a". A bare "toggle:" gives an empty id rather than no value, so the
  // caller must still look the id up.
  while (item_id.starts_with(kTogglePrefix)) {
    item_id.remove_prefix(kTogglePrefix.size());
  }
  return std::string(item_id);
}

}  // namespace tollamo::tray
