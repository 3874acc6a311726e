// The charset of a text answer, told by its bytes: "; charset=utf-8" goes with a text type when
// the content's start is valid UTF-8 and holds at least one byte that is not ASCII (a byte
// order mark counts). Pure ASCII needs no charset and gets none; bytes that are not UTF-8 (a
// GBK or Big5 file) get none either, so the page's own <meta charset> and the browser's guess
// still decide: a charset in the header would override them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tollamo::site {

// Only this much of the start decides: a file whose bytes turn invalid later keeps the charset.
inline constexpr std::size_t kCharsetSniffBytes = 64 * 1024;

// Reads bytes in pieces, as they arrive, and keeps the verdict so far.
class Utf8Sniff {
 public:
  void add(std::string_view bytes);
  // Seen something that is not UTF-8: the rest cannot change the verdict.
  bool failed() const { return invalid_; }
  // The verdict once everything to be judged was added. `whole`: the bytes were the complete
  // content, so a character cut off at their end is invalid; otherwise the bytes are a start
  // cut at a boundary, and a character cut there is not held against them.
  bool says_utf8(bool whole) const { return !invalid_ && non_ascii_ && (!whole || need_ == 0); }

 private:
  int need_ = 0;  // continuation bytes still expected
  // Allowed range of the next continuation byte (narrower after some lead bytes: no overlong
  // forms, no UTF-16 surrogates, nothing past U+10FFFF).
  std::uint8_t low_ = 0x80;
  std::uint8_t high_ = 0xBF;
  bool invalid_ = false;
  bool non_ascii_ = false;
};

// The verdict on bytes at hand (see Utf8Sniff::says_utf8).
bool says_utf8(std::string_view bytes, bool whole);

// Whether a media type is text that a charset applies to: text/*, JSON, JavaScript, XML and
// the other "+json" and "+xml" types.
bool is_text_media_type(std::string_view type);

}  // namespace tollamo::site
