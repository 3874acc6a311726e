#include "site/media_type.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "config/utf8.hpp"
#include "config/utf8_path.hpp"
#include "site/name_bytes.hpp"
#include "site/text_charset.hpp"

namespace tollamo::site {

namespace {

// Longer extensions cannot be in the table (its longest is far shorter).
constexpr std::size_t kMaxExtension = 64;

// An ASCII extension of at most 7 bytes, lower-cased, as one number: its bytes and its length
// in the top byte. Nothing for a longer one or one with other bytes. Searching numbers costs a
// tenth of searching the table's texts, and nearly every served name's extension is short.
constexpr std::size_t kMaxPacked = 7;
std::optional<std::uint64_t> packed_extension(std::string_view ext) {
  if (ext.size() > kMaxPacked) {
    return std::nullopt;
  }
  std::uint64_t key = std::uint64_t{ext.size()} << 56;
  for (std::size_t i = 0; i < ext.size(); ++i) {
    auto c = static_cast<unsigned char>(ext[i]);
    if (c >= 0x80) {
      return std::nullopt;
    }
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<unsigned char>(c - 'A' + 'a');
    }
    key |= std::uint64_t{c} << (8 * i);
  }
  return key;
}

struct PackedRow {
  std::uint64_t key;
  std::string_view type;
};

// The table's rows whose extension packs, sorted by their number; made once.
const std::vector<PackedRow>& packed_rows() {
  static const std::vector<PackedRow> rows = [] {
    std::vector<PackedRow> packed;
    for (const MediaTypeRow& row : media_type_rows()) {
      if (const std::optional<std::uint64_t> key = packed_extension(row.extension)) {
        packed.push_back({*key, row.type});
      }
    }
    std::sort(packed.begin(), packed.end(),
              [](const PackedRow& a, const PackedRow& b) { return a.key < b.key; });
    return packed;
  }();
  return rows;
}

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
  if (!ext) {
    return kDefaultMediaType;
  }
  // Short and ASCII (valid UTF-8 then): the table's rows of such extensions hold its answer.
  if (const std::optional<std::uint64_t> key = packed_extension(*ext)) {
    const std::vector<PackedRow>& rows = packed_rows();
    const auto it = std::lower_bound(rows.begin(), rows.end(), *key,
                                     [](const PackedRow& row, std::uint64_t k) { return row.key < k; });
    return it != rows.end() && it->key == *key ? it->type : kDefaultMediaType;
  }
  if (ext->size() > kMaxExtension || !config::is_valid_utf8(*ext)) {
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
