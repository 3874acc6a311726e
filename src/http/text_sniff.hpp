// The charset rule of text answers (site/text_charset.hpp) applied to a file being sent: its
// first bytes, or the first bytes it decodes to when it is precompressed, read through a
// buffer the connection lends.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "site/file_source.hpp"

namespace tollamo::http {

// Whether the content of `file` (`size` bytes as opened) starts as UTF-8 text: its first
// site::kCharsetSniffBytes, decoded first when `coding` names one ("br", "gzip"). False when
// the file cannot be read or does not decode. `scratch` is read into (grown to a piece's size
// when smaller); its bytes are not kept.
bool starts_as_utf8_text(const std::shared_ptr<const site::FileSource>& file, std::uint64_t size,
                         std::string_view coding, std::vector<char>& scratch);

}  // namespace tollamo::http
