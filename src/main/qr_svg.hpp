// A QR code for a text, drawn as one SVG string for the share dialog.
#pragma once

#include <string>
#include <string_view>

#include "config/result.hpp"

namespace tollamo::app {

// Level M, the smallest version that holds the UTF-8 bytes, mixed numeric/alphanumeric/byte
// segments, no character-set designator. White quiet zone of 4 modules; each module is
// ceil(220 / (modules + 8)) pixels, so the image is at least 220 pixels wide. Too much data
// gives "data too long".
config::Result<std::string> qr_svg(std::string_view text);

}  // namespace tollamo::app
