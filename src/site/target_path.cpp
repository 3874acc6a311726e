#include "site/target_path.hpp"

#include <cctype>
#include <string>

#include "config/utf8_path.hpp"
#include "site/name_bytes.hpp"
#include "site/windows_names.hpp"

namespace tollamo::site {

namespace {

bool starts_with_scheme(std::string_view target, std::string_view scheme) {
  if (target.size() < scheme.size()) {
    return false;
  }
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(target[i])) != scheme[i]) {
      return false;
    }
  }
  return true;
}

#ifdef _WIN32
// Only names survive: a piece with a root or a ".." component ("\" also separates here) would
// climb out of or replace the target, and a name that the system would rewrite or take as a
// device or stream is no plain name either.
bool is_plain_piece(std::string_view text) {
  const std::optional<std::filesystem::path> converted = path_from_name_bytes(text);
  if (!converted) {
    return false;
  }
  const std::filesystem::path& piece = *converted;
  if (piece.has_root_name() || piece.has_root_directory()) {
    return false;
  }
  for (const auto& part : piece) {
    if (part == ".." || (part != "." && is_unsafe_windows_name(name_bytes(part)))) {
      return false;
    }
  }
  return true;
}
#else
// A piece between slashes other than "." and ".." is always one plain name here.
bool is_plain_piece(std::string_view) {
  return true;
}
#endif

}  // namespace

std::optional<std::string_view> raw_request_path(std::string_view target) {
  if (!target.empty() && target.front() != '/') {
    std::string_view rest;
    if (starts_with_scheme(target, "http://")) {
      rest = target.substr(7);
    } else if (starts_with_scheme(target, "https://")) {
      rest = target.substr(8);
    } else if (target.front() == '?' || target.front() == '#') {
      return std::string_view("/");
    } else {
      return std::nullopt;
    }
    const std::size_t path_start = rest.find_first_of("/?#");
    if (path_start == std::string_view::npos || rest[path_start] != '/') {
      return std::string_view("/");
    }
    target = rest.substr(path_start);
  }
  std::size_t end = 0;  // a plain scan: find_first_of looks each byte up in the set
  while (end < target.size() && target[end] != '?' && target[end] != '#') {
    ++end;
  }
  target = target.substr(0, end);
  if (target.empty()) {
    return std::string_view("/");
  }
  return target;
}

std::string folder_location(std::string_view target, std::string_view raw_path) {
  std::string_view query;
  const std::size_t mark = target.find_first_of("?#");
  if (mark != std::string_view::npos && target[mark] == '?') {
    query = target.substr(mark);
    query = query.substr(0, query.find('#'));
  }
  // "/\host" is read as "//host" by browsers too.
  while (!raw_path.empty() && (raw_path.front() == '/' || raw_path.front() == '\\')) {
    raw_path.remove_prefix(1);
  }
  std::string location = "/";
  const auto append = [&location](std::string_view text) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte <= 0x20 || byte >= 0x7F) {
        location.append({'%', kHex[byte >> 4], kHex[byte & 0xF]});
      } else {
        location.push_back(c);
      }
    }
  };
  append(raw_path);
  location.push_back('/');
  append(query);
  return location;
}

std::optional<std::filesystem::path> map_page_path(const std::filesystem::path& root,
                                                   std::string_view page_path) {
  if (page_path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
#ifdef _WIN32
  // Names here are UTF-16: bytes that are not the form of one name no file.
  if (!name_bytes_to_utf16(page_path)) {
    return std::nullopt;
  }
#endif
  // The kept pieces are joined as text and turned into a path once: building a path per piece
  // costs more than the rest of answering a small request.
  std::string relative;
  std::size_t start = 0;
  while (start <= page_path.size()) {
    std::size_t end = page_path.find('/', start);
    if (end == std::string_view::npos) {
      end = page_path.size();
    }
    const std::string_view piece = page_path.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == "." || piece == "..") {
      continue;
    }
    // A piece that cannot be a plain name (a drive, a stream, a device) names nothing at all:
    // leaving it out would answer with some other file or folder ("/con" with the home page).
    if (!is_plain_piece(piece)) {
      return std::nullopt;
    }
    if (!relative.empty()) {
      relative.push_back('/');
    }
    relative.append(piece);
  }
  if (relative.empty()) {
    return root;
  }
#ifdef _WIN32
  return root / *path_from_name_bytes(relative);  // checked above
#else
  // root / relative, with the separator rule of `/=` for a relative name. Names are bytes
  // here, so the root's own bytes are joined as they are (a u8string would be converted twice).
  std::string joined = root.native();
  if (root.has_filename() || (!root.has_root_directory() && root.is_absolute())) {
    joined.push_back('/');
  }
  joined.append(relative);
  return std::filesystem::path(std::move(joined));
#endif
}

}  // namespace tollamo::site
