// Turning a raw request path into the page path: byte-wise percent decoding, then UTF-8 text
// with every invalid sequence replaced.
#pragma once

#include <string>
#include <string_view>

#include "config/utf8.hpp"

namespace tollamo::site {

// Decodes every "%" followed by two hex digits (any case) into that byte, left to right. A
// "%" without two hex digits after it stays literal; "+" stays "+". "%2F" becomes a real "/".
std::string percent_decode(std::string_view raw);

// The text step after decoding uses the program's one UTF-8 reader.
using config::as_valid_utf8;
using config::is_valid_utf8;
using config::to_lossy_utf8;

}  // namespace tollamo::site
