#include "config/utf8.hpp"

#include <gtest/gtest.h>

namespace tollamo::config {
namespace {

constexpr std::string_view kBad = "\xEF\xBF\xBD";  // U+FFFD

std::string bad(int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out.append(kBad);
  }
  return out;
}

TEST(Utf8, AcceptsWellFormedTextAndReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string_view what;
    std::string_view bytes;
    std::string lossy;  // equal to `bytes` exactly when they are valid
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"ASCII with a NUL byte", std::string_view("a\0b", 3), std::string("a\0b", 3)},
      {"Chinese", "中文", "中文"},
      {"U+007F, last single byte", "\x7F", "\x7F"},
      {"U+0080, first two-byte form", "\xC2\x80", "\xC2\x80"},
      {"U+07FF", "\xDF\xBF", "\xDF\xBF"},
      {"U+0800, first three-byte form", "\xE0\xA0\x80", "\xE0\xA0\x80"},
      {"U+D7FF, just below the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"U+E000, just above the surrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
      {"U+FFFF", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
      {"U+10000, first four-byte form", "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
      {"U+10FFFF, the last code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      // Overlong forms: the lead byte is already wrong, or the second byte is out of range.
      {"overlong '/' in two bytes", "\xC0\xAF", bad(2)},
      {"overlong U+007F in two bytes", "\xC1\xBF", bad(2)},
      {"overlong '/' in three bytes", "\xE0\x80\xAF", bad(3)},
      {"overlong U+07FF in three bytes", "\xE0\x9F\xBF", bad(3)},
      {"overlong '/' in four bytes", "\xF0\x80\x80\xAF", bad(4)},
      {"overlong U+FFFF in four bytes", "\xF0\x8F\xBF\xBF", bad(4)},
      // UTF-16 surrogates, paired or not, have no UTF-8 form.
      {"lone high surrogate U+D800", "\xED\xA0\x80", bad(3)},
      {"lone low surrogate U+DFFF", "\xED\xBF\xBF", bad(3)},
      {"surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", bad(6)},
      // Past U+10FFFF.
      {"U+110000", "\xF4\x90\x80\x80", bad(4)},
      {"lead byte F5", "\xF5\x80\x80\x80", bad(4)},
      {"lead bytes FE and FF", "\xFE\xFF", bad(2)},
      // Truncated sequences: one replacement for the whole started sequence.
      {"two-byte form cut at the end", "a\xC3", "a" + bad(1)},
      {"three-byte form cut at the end", "\xE4\xB8", bad(1)},
      {"four-byte form cut at the end", "\xF0\x9F\x98", bad(1)},
      {"cut before a letter", "a\xE4\xB8z", "a" + bad(1) + "z"},
      {"cut before a valid character", "\xE4\xB8\xE4\xB8\xAD", bad(1) + "中"},
      {"stray continuation bytes", "\x80\xBF", bad(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    EXPECT_EQ(to_lossy_utf8(c.bytes), c.lossy);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.lossy);
  }
}

}  // namespace
}  // namespace tollamo::config
