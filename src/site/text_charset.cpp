#include "site/text_charset.hpp"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tollamo::site {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

#ifdef __SSE2__
// The 64 bytes at `p` or-ed together, 16 at a time.
__m128i or_of_64(const unsigned char* p) {
  const auto* v = reinterpret_cast<const __m128i*>(p);
  return _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                      _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
}
#endif

// Whether none of the 64 bytes at `p` has its high bit set.
bool all_ascii_64(const unsigned char* p) {
#ifdef __SSE2__
  return _mm_movemask_epi8(or_of_64(p)) == 0;
#else
  std::uint64_t words[8];
  std::memcpy(words, p, sizeof words);
  const std::uint64_t any =
      words[0] | words[1] | words[2] | words[3] | words[4] | words[5] | words[6] | words[7];
  return (any & kHighBits) == 0;
#endif
}

// Whether no byte in [p, end) has its high bit set. The high bits of 256 bytes are gathered
// before one test: a branch per 64 bytes costs more than the loads.
bool all_ascii(const unsigned char* p, const unsigned char* const end) {
  while (end - p >= 256) {
#ifdef __SSE2__
    const __m128i any = _mm_or_si128(_mm_or_si128(or_of_64(p), or_of_64(p + 64)),
                                     _mm_or_si128(or_of_64(p + 128), or_of_64(p + 192)));
    if (_mm_movemask_epi8(any) != 0) {
      return false;
    }
#else
    for (int i = 0; i < 4; ++i) {
      if (!all_ascii_64(p + 64 * i)) {
        return false;
      }
    }
#endif
    p += 256;
  }
  while (end - p >= 64) {
    if (!all_ascii_64(p)) {
      return false;
    }
    p += 64;
  }
  std::uint64_t any = 0;
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    any |= word;
    p += 8;
  }
  while (p < end) {
    any |= *p++;
  }
  return (any & kHighBits) == 0;
}

}  // namespace

void Utf8Sniff::add(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  // Nearly all of it is ASCII, nearly always: then there is nothing more to learn.
  if (need_ == 0 && all_ascii(p, end)) {
    return;
  }
  while (p < end && !invalid_) {
    if (need_ == 0) {
      // Most text is ASCII: 64, then 8 bytes at a time while none has its high bit set.
      while (end - p >= 64 && all_ascii_64(p)) {
        p += 64;
      }
      while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if ((word & kHighBits) != 0) {
          break;
        }
        p += 8;
      }
      if (p == end) {
        break;
      }
      const unsigned char c = *p++;
      if (c < 0x80) {
        continue;
      }
      non_ascii_ = true;
      low_ = 0x80;
      high_ = 0xBF;
      if (c >= 0xC2 && c <= 0xDF) {
        need_ = 1;
      } else if (c >= 0xE0 && c <= 0xEF) {
        need_ = 2;
        if (c == 0xE0) {
          low_ = 0xA0;  // shorter forms exist
        } else if (c == 0xED) {
          high_ = 0x9F;  // UTF-16 surrogates
        }
      } else if (c >= 0xF0 && c <= 0xF4) {
        need_ = 3;
        if (c == 0xF0) {
          low_ = 0x90;
        } else if (c == 0xF4) {
          high_ = 0x8F;  // past U+10FFFF
        }
      } else {
        invalid_ = true;
      }
      continue;
    }
    const unsigned char c = *p++;
    if (c < low_ || c > high_) {
      invalid_ = true;
      break;
    }
    low_ = 0x80;
    high_ = 0xBF;
    --need_;
  }
}

bool says_utf8(std::string_view bytes, bool whole) {
  Utf8Sniff sniff;
  sniff.add(bytes);
  return sniff.says_utf8(whole);
}

bool is_text_media_type(std::string_view type) {
  return type.starts_with("text/") || type == "application/json" ||
         type == "application/javascript" || type == "application/xml" || type.ends_with("+json") ||
         type.ends_with("+xml");
}

}  // namespace tollamo::site
