#include "config/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace tollamo::config {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid sequence at `i`, or 0 with `consumed` set to the length of the maximal
// invalid subpart there (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& consumed) {
  const auto b = static_cast<std::uint8_t>(s[i]);
  if (b < 0x80) {
    return 1;
  }
  std::size_t need = 0;
  // The allowed range of the second byte; these bounds rule out overlong forms, surrogates
  // and code points past U+10FFFF without decoding the value.
  std::uint8_t lower = 0x80;
  std::uint8_t upper = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    need = 2;
    lower = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    need = 2;
  } else if (b == 0xED) {
    need = 2;
    upper = 0x9F;
  } else if (b == 0xF0) {
    need = 3;
    lower = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else if (b == 0xF4) {
    need = 3;
    upper = 0x8F;
  } else {
    consumed = 1;
    return 0;
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) {
      consumed = j - i;
      return 0;
    }
    const auto c = static_cast<std::uint8_t>(s[j]);
    if (c < lower || c > upper) {
      consumed = j - i;
      return 0;
    }
    lower = 0x80;
    upper = 0xBF;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {  // ASCII, most of any path
      ++i;
      continue;
    }
    std::size_t consumed = 0;
    const std::size_t n = utf8_sequence(bytes, i, consumed);
    if (n == 0) {
      return false;
    }
    i += n;
  }
  return true;
}

std::string as_valid_utf8(std::string bytes) {
  return is_valid_utf8(bytes) ? std::move(bytes) : to_lossy_utf8(bytes);
}

std::string to_lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed = 0;
    const std::size_t n = utf8_sequence(bytes, i, consumed);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      i += consumed;
    }
  }
  return out;
}

}  // namespace tollamo::config
