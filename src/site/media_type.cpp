#include "site/media_type.hpp"

#include <algorithm>
#include <array>

#include "config/utf8.hpp"
#include "config/utf8_path.hpp"
#include "site/name_bytes.hpp"
#include "site/text_charset.hpp"

namespace tollamo::site {

namespace {

// Longer extensions cannot be in the table (its longest is far shorter).
constexpr std::size_t kMaxExtension = 64;

}  // namespace

std::optional<std::string_view> file_extension(std::string_view file_name) {
  if (file_name == "..") {
    return std::nullopt;
  }
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return std::nullopt;
  }
  return file_name.substr(dot + 1);
}

std::string_view media_type_for_name(std::string_view file_name) {
  const std::optional<std::string_view> ext = file_extension(file_name);
  if (!ext || ext->size() > kMaxExtension || !config::is_valid_utf8(*ext)) {
    return kDefaultMediaType;
  }
  std::array<char, kMaxExtension> buffer;
  std::transform(ext->begin(), ext->end(), buffer.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  const std::string_view key(buffer.data(), ext->size());
  const std::span<const MediaTypeRow> rows = media_type_rows();
  const auto it = std::lower_bound(
      rows.begin(), rows.end(), key,
      [](const MediaTypeRow& row, std::string_view k) { return row.extension < k; });
  if (it == rows.end() || it->extension != key) {
    return kDefaultMediaType;
  }
  return it->type;
}

std::string_view media_type_for(const std::filesystem::path& file) {
  return media_type_for_name(name_bytes(file.filename()));
}

std::string media_type_with_utf8_charset(std::string_view file_name) {
  const std::string_view type = media_type_for_name(file_name);
  std::string result(type);
  if (is_text_media_type(type)) {
    result.append("; charset=utf-8");
  }
  return result;
}

}  // namespace tollamo::site
