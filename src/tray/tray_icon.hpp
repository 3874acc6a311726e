// The tray image, embedded in the executable: resources/tray.png (made by
// resources/make_icons.py), turned into a byte array at configure time.
#pragma once

#include <cstdint>
#include <span>

namespace tollamo::tray {

// The PNG file's bytes: 44 x 44, 8-bit RGBA, three black bars on a transparent background.
std::span<const std::uint8_t> tray_icon_png();

}  // namespace tollamo::tray
