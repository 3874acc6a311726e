// Precompressed files: "app.js.br", "style.css.gz" and an engine's ".unityweb" hold a web file's
// bytes in a content coding, and loaders fetch them by those names. They are answered with the
// inner file's media type and the coding named, so the browser decodes them as it loads them.
// Downloads stay downloads: ".tar.gz", ".tgz" and a ".gz" or ".br" of anything that is not a
// web file are sent as they are, with their own type. A plain name is never swapped for a
// compressed one beside it: that one may be older than the file that was just edited.
#pragma once

#include <optional>
#include <string_view>

namespace tollamo::site {

struct Answer;

inline constexpr std::string_view kBrotliCoding = "br";
inline constexpr std::string_view kGzipCoding = "gzip";

struct Precompressed {
  std::string_view coding;      // kBrotliCoding or kGzipCoding
  std::string_view media_type;  // of the inner file (static storage)
};

// By the name: "x.wasm.br" -> {br, application/wasm}; nothing unless the name ends in ".br" or
// ".gz" (any letter case) after an inner name with a web type: script, wasm, style, HTML, JSON,
// SVG, XML, plain text, source maps and engine data (".data").
std::optional<Precompressed> precompressed_by_name(std::string_view file_name);

// An engine's "x.wasm.unityweb": compressed or not, only its bytes tell. The media type of
// the name without ".unityweb", when the name ends so (any letter case) and that inner name has
// a web type as above. Older builds' "x.wasm.code.unityweb" are left alone: their loader
// decodes them itself.
std::optional<std::string_view> unityweb_inner_type(std::string_view file_name);

// For the answer of a file named `name`, its content type just named: the coding and the
// inner type when the file is precompressed. A .unityweb's first bytes are read for it; one that
// cannot be read, or is not compressed, is left as it is.
void name_precompressed_coding(Answer& answer, std::string_view name);

// How many first bytes unityweb_coding needs.
inline constexpr std::size_t kUnitywebSniffBytes = 64;

// The coding of a .unityweb by its first bytes: gzip's magic number, or the marker the engine
// writes into a brotli stream's first (metadata) block; empty when neither is there.
std::string_view unityweb_coding(std::string_view first_bytes);

}  // namespace tollamo::site
