#include "server/target_path.hpp"

#include <cctype>

#include "config/utf8_path.hpp"
#include "server/windows_names.hpp"

namespace tollamo::server {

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

// Only names survive: a piece with a root or a ".." component (possible where "\" also
// separates) would climb out of or replace the target. On Windows a name that the system would
// rewrite or take as a device or stream is no plain name either.
bool is_plain_relative(const std::filesystem::path& piece) {
  if (piece.has_root_name() || piece.has_root_directory()) {
    return false;
  }
  for (const auto& part : piece) {
    if (part == "..") {
      return false;
    }
#ifdef _WIN32
    if (part != "." && is_unsafe_windows_name(config::path_to_utf8(part))) {
      return false;
    }
#endif
  }
  return true;
}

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
  target = target.substr(0, target.find_first_of("?#"));
  if (target.empty()) {
    return std::string_view("/");
  }
  return target;
}

std::optional<std::filesystem::path> map_page_path(const std::filesystem::path& root,
                                                   std::string_view page_path) {
  if (page_path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::filesystem::path target = root;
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
    std::filesystem::path part = config::path_from_utf8(piece);
    if (is_plain_relative(part)) {
      target /= part;
    }
  }
  return target;
}

}  // namespace tollamo::server
