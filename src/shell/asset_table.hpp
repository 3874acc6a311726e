// The page's files, stored brotli-compressed in the executable and keyed by path ("/index.html").
// The table itself is generated at build time from ui/ by tools/embed_assets.cpp.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tollamo::shell {

struct Asset {
  std::string_view path;      // "/" + path under ui/, forward slashes
  std::string_view mime;      // text types carry "; charset=utf-8"
  const unsigned char* data;  // brotli stream
  std::size_t size;           // compressed bytes
  std::size_t raw_size;       // bytes after decompression
};

// The generated table (defined in the generated source that the executable links).
std::span<const Asset> embedded_assets();

// The entry whose path equals `path` exactly, or null.
const Asset* find_asset(std::span<const Asset> assets, std::string_view path);

// The file's original bytes, or nothing when the stored stream is damaged or its length is not
// the recorded one.
std::optional<std::string> decompress_asset(const Asset& asset);

}  // namespace tollamo::shell
