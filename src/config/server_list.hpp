// Helpers for list commands: home page normalisation, reordering, and trimming.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/server_config.hpp"

namespace tollamo::config {

// Turns an index_file under root_dir (forward-slash paths only) into a relative path.
void normalize_index_file(ServerConfig& cfg);

// Records named by ids first (in that order, first match each, unknown or repeated ids skipped),
// then the rest in their old order.
void apply_order(std::vector<ServerConfig>& servers, const std::vector<std::string>& ids);

// Strips Unicode White_Space (U+3000 included) from both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text);

}  // namespace tollamo::config
