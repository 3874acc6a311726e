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

// Media type by file extension (case-insensitive); unknown types are octet streams. Without a
// charset the webview reads the page's Chinese text as Latin-1, so every text type names UTF-8.
inline std::string_view media_type_for(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext;
  for (char c : path.substr(dot + 1)) {
    ext += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"svg", "image/svg+xml; charset=utf-8"},
      {"yaml", "text/yaml; charset=utf-8"},
      {"yml", "text/yaml; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"},
      {"md", "text/markdown; charset=utf-8"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  };
  for (const auto& e : kTypes) {
    if (e.ext == ext) {
      return e.type;
    }
  }
  return "application/octet-stream";
}

}  // namespace tollamo::shell
