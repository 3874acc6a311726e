#include "site/precompressed.hpp"

#include <algorithm>
#include <array>

#include "site/file_source.hpp"
#include "site/media_type.hpp"
#include "site/request_handler.hpp"

namespace tollamo::site {

namespace {

// Inner extensions whose coded bytes a page loads rather than a user keeps.
constexpr std::array<std::string_view, 12> kWebExtensions = {
    "css", "data", "htm", "html", "js", "json", "map", "mjs", "svg", "txt", "wasm", "xml"};

constexpr std::string_view kUnitywebBrotliMarker = "UnityWeb Compressed Content (brotli)";

char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ends_with_lower(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<long>(suffix.size()),
                    [](char want, char c) { return want == to_lower(c); });
}

bool is_web_extension(std::string_view ext) {
  return std::any_of(kWebExtensions.begin(), kWebExtensions.end(), [&](std::string_view known) {
    return known.size() == ext.size() &&
           std::equal(known.begin(), known.end(), ext.begin(),
                      [](char want, char c) { return want == to_lower(c); });
  });
}

}  // namespace

std::optional<Precompressed> precompressed_by_name(std::string_view file_name) {
  std::string_view coding;
  std::string_view inner;
  if (ends_with_lower(file_name, ".br")) {
    coding = kBrotliCoding;
    inner = file_name.substr(0, file_name.size() - 3);
  } else if (ends_with_lower(file_name, ".gz")) {
    coding = kGzipCoding;
    inner = file_name.substr(0, file_name.size() - 3);
  } else {
    return std::nullopt;
  }
  const std::optional<std::string_view> ext = file_extension(inner);
  if (!ext || !is_web_extension(*ext)) {
    return std::nullopt;
  }
  return Precompressed{coding, media_type_for_name(inner)};
}

std::optional<std::string_view> unityweb_inner_type(std::string_view file_name) {
  constexpr std::string_view kSuffix = ".unityweb";
  if (!ends_with_lower(file_name, kSuffix)) {
    return std::nullopt;
  }
  const std::string_view inner = file_name.substr(0, file_name.size() - kSuffix.size());
  const std::optional<std::string_view> ext = file_extension(inner);
  if (!ext || !is_web_extension(*ext)) {
    return std::nullopt;
  }
  return media_type_for_name(inner);
}

std::string_view unityweb_coding(std::string_view first_bytes) {
  if (first_bytes.size() >= 3 && first_bytes[0] == '\x1f' && first_bytes[1] == '\x8b' &&
      first_bytes[2] == '\x08') {
    return kGzipCoding;
  }
  // The marker sits a few bytes in, after the stream's window bits and the block's header.
  if (first_bytes.substr(0, kUnitywebSniffBytes).find(kUnitywebBrotliMarker) !=
      std::string_view::npos) {
    return kBrotliCoding;
  }
  return {};
}

void name_precompressed_coding(Answer& answer, std::string_view name) {
  // Most names end otherwise than ".br", ".gz" and ".unityweb": they are let go at once.
  const char last = name.empty() ? '\0' : to_lower(name.back());
  if (last != 'r' && last != 'z' && last != 'b') {
    return;
  }
  if (const std::optional<Precompressed> coded = precompressed_by_name(name)) {
    answer.content_type = coded->media_type;
    answer.content_encoding = coded->coding;
    return;
  }
  const std::optional<std::string_view> inner = unityweb_inner_type(name);
  if (!inner) {
    return;
  }
  std::optional<FileSource> file = FileSource::open_regular(answer.file);
  if (!file) {
    return;
  }
  std::array<char, kUnitywebSniffBytes> first;
  const std::optional<std::size_t> got = file->read_at(first, 0);
  if (!got) {
    return;
  }
  const std::string_view coding = unityweb_coding(std::string_view(first.data(), *got));
  if (!coding.empty()) {
    answer.content_type = *inner;
    answer.content_encoding = coding;
  }
}

}  // namespace tollamo::site
