// The page's files, stored compressed in the executable and keyed by path ("/index.html").
// The table itself is generated at build time from ui/ by tools/embed_assets.cpp, with a brotli
// stream of each file (for the webview, which asks for the bytes), a gzip stream (for the page
// host, which hands it to the browser as it is), or both.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tollamo::shell {

struct Asset {
  std::string_view path;                // "/" + path under ui/, forward slashes
  std::string_view mime;                // text types carry "; charset=utf-8"
  const unsigned char* data;            // brotli stream, or null when the table holds none
  std::size_t size;                     // compressed bytes
  std::size_t raw_size;                 // bytes after decompression
  const unsigned char* gzip = nullptr;  // gzip stream (one member), or null
  std::size_t gzip_size = 0;
};

// The generated table (defined in the generated source that the executable links).
std::span<const Asset> embedded_assets();

// The entry whose path equals `path` exactly, or null.
const Asset* find_asset(std::span<const Asset> assets, std::string_view path);

// The file's original bytes from its brotli stream, or nothing when there is none, the stream
// is damaged or its length is not the recorded one. Only where the brotli decoder is linked
// (gtk/asset_brotli.cpp: the GTK shell).
std::optional<std::string> decompress_asset(const Asset& asset);

// The same from the gzip stream (zlib, every platform).
std::optional<std::string> inflate_asset(const Asset& asset);

}  // namespace tollamo::shell
