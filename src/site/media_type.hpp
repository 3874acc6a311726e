// The content-type of a served file, from its extension.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tollamo::site {

inline constexpr std::string_view kDefaultMediaType = "application/octet-stream";

struct MediaTypeRow {
  std::string_view extension;  // lower case
  std::string_view type;
};

// The generated table (media_types_table.cpp), sorted by extension.
std::span<const MediaTypeRow> media_type_rows();

// The text after the last "." of a file name, unless the name is ".." or begins with that dot
// ("archive.tar.gz" -> "gz"; ".htaccess" and "README" have none; "a." has the empty one).
std::optional<std::string_view> file_extension(std::string_view file_name);

// The type listed for the extension, ignoring letter case; application/octet-stream when there
// is no extension, it is not valid UTF-8, or the table lacks it. Never a charset parameter.
std::string_view media_type_for_name(std::string_view file_name);
std::string_view media_type_for(const std::filesystem::path& file);

// For content known to be UTF-8 text (the page's own files): the same type, with
// "; charset=utf-8" added to text types (text/*, JSON, JavaScript, XML, SVG and the other
// "+json" and "+xml" types). A webview needs it, or it reads such text as Latin-1. Served files
// get it only when their bytes say so (text_charset.hpp).
std::string media_type_with_utf8_charset(std::string_view file_name);

}  // namespace tollamo::site
