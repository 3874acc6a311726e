// File names as bytes, the form in which request paths name them, on every system. POSIX names
// are bytes already. Windows names are UTF-16 and may hold a surrogate without its pair, which
// no UTF-8 text can: it is written as the three bytes UTF-8 gives its code (ED A0..BF 80..BF),
// so every name has one byte form, that form leads back to the name, and shown as text those
// bytes are invalid and become U+FFFD.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tollamo::site {

std::string utf16_to_name_bytes(std::u16string_view name);

// Nothing when `bytes` are no such form: invalid UTF-8 other than the code of a lone surrogate,
// or a surrogate pair written as two codes (the name has one character there).
std::optional<std::u16string> name_bytes_to_utf16(std::string_view bytes);

// The bytes of a path's names, and a path from such bytes (nothing: no name has those bytes).
std::string name_bytes(const std::filesystem::path& path);
// name_bytes(path.filename()), without building a path or a string for the name where the
// path holds its bytes already (on every request): a view into `path`, or into `storage`.
std::string_view file_name_bytes(const std::filesystem::path& path, std::string& storage);
std::optional<std::filesystem::path> path_from_name_bytes(std::string_view bytes);

}  // namespace tollamo::site
