// Which part of a file a "range" request field asks for. Only one range of bytes is answered
// with a part; several ranges, other units and anything malformed get the whole file.
#pragma once

#include <cstdint>
#include <string_view>

namespace tollamo::site {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive

  std::uint64_t length() const { return last - first + 1; }
  bool operator==(const ByteRange&) const = default;
};

struct RangeChoice {
  enum class Kind { whole, part, unsatisfiable };
  Kind kind = Kind::whole;
  ByteRange range;  // kind == part: within the file

  bool operator==(const RangeChoice&) const = default;
};

// The answer to the field value `range` for a file of `size` bytes: "bytes=a-b" (b past the end
// is cut to the end), "bytes=a-" and "bytes=-n" (the last n bytes, the whole file when n is
// larger) give a part; a first byte at or past the end and a suffix of 0 are unsatisfiable. An
// empty file has no part to send: any range gets the whole (empty) file. Numbers too large to
// hold count as infinitely large.
RangeChoice choose_range(std::string_view range, std::uint64_t size);

}  // namespace tollamo::site
