// Whether a client takes an answer in a content coding, by its accept-encoding field.
#pragma once

#include <string_view>

namespace tollamo::http {

// True when `accept_encoding` (every field's value, comma-joined) lists `coding` (any letter
// case; "x-gzip" counts as "gzip") or "*" with a weight above zero, and does not list `coding`
// itself with weight zero. No field, or an empty one, accepts nothing but the bytes as they
// are: a command-line client asks for a coding only when it decodes it.
bool accepts_coding(std::string_view accept_encoding, std::string_view coding);

}  // namespace tollamo::http
