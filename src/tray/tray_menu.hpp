// The tray menu as data: entries from the server list and the last status word per id, and
// what a click on an entry id means.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "config/server_config.hpp"
#include "shell/shell.hpp"

namespace tollamo::tray {

using StatusMap = std::map<std::string, std::string>;  // server id -> last status word

std::vector<shell::MenuEntry> build_menu(const std::vector<config::ServerConfig>& servers,
                                         const StatusMap& statuses);

}  // namespace tollamo::tray
