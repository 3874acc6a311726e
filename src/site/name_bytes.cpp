#include "site/name_bytes.hpp"

#include <cstdint>

namespace tollamo::site {

namespace {

bool is_high_surrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}

bool is_low_surrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

void append_code(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The code at `i` (advanced past it), surrogate codes included; nothing when the bytes there
// are not the shortest form of a code up to U+10FFFF.
std::optional<char32_t> next_code(std::string_view bytes, std::size_t& i) {
  const auto lead = static_cast<std::uint8_t>(bytes[i]);
  std::size_t more = 0;
  char32_t code = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
    code = lead & 0x1F;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    code = lead & 0x0F;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    code = lead & 0x07;
    least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (bytes.size() - i <= more) {
    return std::nullopt;
  }
  for (std::size_t k = 1; k <= more; ++k) {
    const auto c = static_cast<std::uint8_t>(bytes[i + k]);
    if ((c & 0xC0) != 0x80) {
      return std::nullopt;
    }
    code = (code << 6) | (c & 0x3F);
  }
  if (code < least || code > 0x10FFFF) {
    return std::nullopt;
  }
  i += more + 1;
  return code;
}

}  // namespace

std::string utf16_to_name_bytes(std::u16string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char32_t c = name[i];
    if (is_high_surrogate(c) && i + 1 < name.size() && is_low_surrogate(name[i + 1])) {
      append_code(out, 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00));
      ++i;
    } else {
      append_code(out, c);  // a lone surrogate too
    }
  }
  return out;
}

std::optional<std::u16string> name_bytes_to_utf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  bool after_high = false;  // the last code was a lone high surrogate
  for (std::size_t i = 0; i < bytes.size();) {
    const std::optional<char32_t> code = next_code(bytes, i);
    if (!code) {
      return std::nullopt;
    }
    if (after_high && is_low_surrogate(*code)) {
      return std::nullopt;  // a pair, which has a form of its own
    }
    after_high = is_high_surrogate(*code);
    if (*code >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((*code - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((*code - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(*code));
    }
  }
  return out;
}

#ifdef _WIN32
std::string name_bytes(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  return utf16_to_name_bytes(
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

std::string_view file_name_bytes(const std::filesystem::path& path, std::string& storage) {
  storage = name_bytes(path.filename());
  return storage;
}

std::optional<std::filesystem::path> path_from_name_bytes(std::string_view bytes) {
  const std::optional<std::u16string> wide = name_bytes_to_utf16(bytes);
  if (!wide) {
    return std::nullopt;
  }
  return std::filesystem::path(std::wstring(wide->begin(), wide->end()));
}
#else
std::string name_bytes(const std::filesystem::path& path) {
  return path.native();
}

std::string_view file_name_bytes(const std::filesystem::path& path, std::string&) {
  // "/" is the only separator; a path that ends in one has no file name.
  const std::string_view bytes = path.native();
  return bytes.substr(bytes.rfind('/') + 1);
}

std::optional<std::filesystem::path> path_from_name_bytes(std::string_view bytes) {
  return std::filesystem::path(std::string(bytes));
}
#endif

}  // namespace tollamo::site
