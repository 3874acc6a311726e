// Turning a raw request path into the page path: byte-wise percent decoding, then UTF-8 text
// with every invalid sequence replaced.
#pragma once

#include <string>
#include <string_view>

namespace tollamo::server {

// Decodes every "%" followed by two hex digits (any case) into that byte, left to right. A
// "%" without two hex digits after it stays literal; "+" stays "+". "%2F" becomes a real "/".
std::string percent_decode(std::string_view raw);

// The bytes as UTF-8 text: each maximal invalid subsequence becomes U+FFFD.
std::string to_lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace tollamo::server
