// The one UTF-8 reader: well-formed means shortest forms only, no UTF-16 surrogates and nothing
// past U+10FFFF. Used by the config reader and by the file service (paths and names).
#pragma once

#include <string>
#include <string_view>

namespace tollamo::config {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text: each maximal invalid subpart becomes one U+FFFD, so a bad lead byte
// never swallows the valid character after it.
std::string to_lossy_utf8(std::string_view bytes);

// `bytes` themselves when they are valid UTF-8 (moved, not copied), else to_lossy_utf8 of them.
std::string as_valid_utf8(std::string bytes);

}  // namespace tollamo::config
