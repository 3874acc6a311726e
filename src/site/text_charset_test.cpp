#include "site/text_charset.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tollamo::site {
namespace {

TEST(Utf8Sniff, SaysUtf8OnlyForValidTextWithSomethingBeyondAscii) {
  struct Case {
    const char* name;
    std::string bytes;
    bool whole;  // judged as the complete content, or as a cut start
    bool utf8;
  };
  const std::string long_ascii(100, 'a');
  const Case cases[] = {
      {"Chinese", "说明：中文", true, true},
      {"ASCII needs none", "plain text\n", true, false},
      {"empty", "", true, false},
      {"a byte order mark alone", "\xEF\xBB\xBF", true, true},
      {"mark before ASCII", "\xEF\xBB\xBFhello", true, true},
      {"non-ASCII after a long ASCII run", long_ascii + "é" + long_ascii, true, true},
      {"invalid after a long ASCII run", long_ascii + "\xFF" + long_ascii, true, false},
      {"a long ASCII run alone", long_ascii + long_ascii, true, false},
      {"GBK bytes of 中文", "\xD6\xD0\xCE\xC4", true, false},
      {"Big5 bytes of 中文", "\xA4\xA4\xA4\xE5", true, false},
      {"Latin-1 é", "caf\xE9", true, false},
      {"overlong slash", "\xC0\xAF", true, false},
      {"overlong three-byte form", "\xE0\x80\xAF", true, false},
      {"UTF-16 surrogate", "\xED\xA0\x80", true, false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", true, false},
      {"highest code point", "\xF4\x8F\xBF\xBF", true, true},
      {"four-byte emoji", "\xF0\x9F\x98\x80", true, true},
      {"stray continuation byte", "a\x80", true, false},
      {"lead byte then ASCII",
       "\xE4"
       "a",
       true, false},
      // A character cut off at the end: invalid for the whole content, fine at a cut.
      {"cut character, whole", "中\xE6\x96", true, false},
      {"cut character, at the boundary", "中\xE6\x96", false, true},
      {"invalid before the boundary stays invalid", "\xFF中\xE6", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(says_utf8(c.bytes, c.whole), c.utf8);
  }
}

// ASCII is passed over in blocks of 256, 64 and 8 bytes: one byte beyond ASCII is seen wherever
// it falls, on either side of each block's edge and in the tail after the last block.
TEST(Utf8Sniff, SeesOneByteBeyondAsciiAnywhere) {
  for (const std::size_t size : {9u, 63u, 64u, 65u, 255u, 256u, 257u, 1024u, 1100u}) {
    EXPECT_FALSE(says_utf8(std::string(size, 'a'), true)) << size;
    for (const std::size_t at : {0u, 7u, 8u, 63u, 64u, 255u, 256u, 511u, 1023u, 1098u}) {
      if (at + 2 > size) {
        continue;
      }
      SCOPED_TRACE(std::to_string(size) + " bytes, at " + std::to_string(at));
      std::string text(size, 'a');
      text.replace(at, 2, "\xC3\xA9");  // é
      EXPECT_TRUE(says_utf8(text, true));
      text[at] = '\xFF';
      EXPECT_FALSE(says_utf8(text, true));
      std::string last(size, 'a');
      last.back() = '\x80';  // a stray continuation byte, last of all
      EXPECT_FALSE(says_utf8(last, true));
    }
  }
}

// Pieces arrive split anywhere, inside a character too; the verdict is that of the whole.
TEST(Utf8Sniff, GivesTheSameVerdictWhereverThePiecesSplit) {
  const std::string samples[] = {"前端资源 build/app.js 说明 ✓ \xF0\x9F\x98\x80 end",
                                 "ab\xE4\xB8\xAD\xFF", "only ascii here, nothing else"};
  for (const std::string& text : samples) {
    const bool expected = says_utf8(text, true);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      SCOPED_TRACE(text + " cut at " + std::to_string(cut));
      Utf8Sniff sniff;
      sniff.add(std::string_view(text).substr(0, cut));
      sniff.add(std::string_view(text).substr(cut));
      EXPECT_EQ(sniff.says_utf8(true), expected);
    }
  }
}

TEST(TextMediaType, CoversTextJsonScriptAndXml) {
  for (const char* type :
       {"text/plain", "text/html", "text/css", "text/javascript", "application/javascript",
        "application/json", "application/xml", "image/svg+xml", "application/manifest+json"}) {
    EXPECT_TRUE(is_text_media_type(type)) << type;
  }
  for (const char* type : {"application/wasm", "application/octet-stream", "image/png",
                           "application/gzip", "font/woff2"}) {
    EXPECT_FALSE(is_text_media_type(type)) << type;
  }
}

}  // namespace
}  // namespace tollamo::site
