// The tray menu as data: entries from the server list and the last status word per id, and
// what a click on an entry id means.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/server_config.hpp"
#include "shell/shell.hpp"

namespace tollamo::tray {

using StatusMap = std::map<std::string, std::string>;  // server id -> last status word

inline constexpr std::string_view kShowId = "show";
inline constexpr std::string_view kStopAllId = "stop_all";
inline constexpr std::string_view kQuitId = "quit";
inline constexpr std::string_view kTogglePrefix = "toggle:";

// "show", separator, one "toggle:{id}" per server in list order, separator, "stop_all", "quit".
// Statuses of ids that are not in `servers` are ignored.
std::vector<shell::MenuEntry> build_menu(const std::vector<config::ServerConfig>& servers,
                                         const StatusMap& statuses);

// The label of one server's item; any word other than error/starting/running reads as stopped.
std::string server_label(std::string_view status, std::string_view name);

// The server id of a toggle item id with every leading "toggle:" removed, or nothing when
// `item_id` is not a toggle item.
std::optional<std::string> toggle_target(std::string_view item_id);

}  // namespace tollamo::tray
