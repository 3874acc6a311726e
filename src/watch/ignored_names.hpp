// Which changed names never make a burst: hidden names (a leading '.', so also version-control
// folders), installed dependencies (node_modules) and the temporary and backup files editors
// write beside the file they save. A folder with such a name is not watched or scanned either.
#pragma once

#include <string_view>

namespace tollamo::watch {

// Whether one name (a single path component) is left out.
bool is_ignored_name(std::string_view name);

// Whether any component of a '/'-separated relative path is left out.
bool is_ignored_path(std::string_view relative);

}  // namespace tollamo::watch
