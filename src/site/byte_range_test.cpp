#include "site/byte_range.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tollamo::site {
namespace {

TEST(ChooseRange, AnswersOneRangeOfBytes) {
  using Kind = RangeChoice::Kind;
  struct Case {
    std::string_view field;
    std::uint64_t size;
    RangeChoice choice;
  };
  const RangeChoice whole{};
  const RangeChoice unsatisfiable{Kind::unsatisfiable, {}};
  const auto part = [](std::uint64_t first, std::uint64_t last) {
    return RangeChoice{Kind::part, {first, last}};
  };
  const Case cases[] = {
      {"bytes=0-99", 1000, part(0, 99)},
      {"bytes=100-", 1000, part(100, 999)},
      {"bytes=-100", 1000, part(900, 999)},
      {"bytes=0-0", 1, part(0, 0)},
      {"bytes=5-5", 10, part(5, 5)},
      {"BYTES=1-2", 10, part(1, 2)},
      {"bytes= 1-2 ", 10, part(1, 2)},
      // A last byte past the end is cut to the end; a suffix longer than the file is all of it.
      {"bytes=990-5000", 1000, part(990, 999)},
      {"bytes=0-99999999999999999999999", 1000, part(0, 999)},
      {"bytes=-5000", 1000, part(0, 999)},
      {"bytes=-99999999999999999999999", 1000, part(0, 999)},
      // Nothing of the file is in range.
      {"bytes=1000-", 1000, unsatisfiable},
      {"bytes=1000-2000", 1000, unsatisfiable},
      {"bytes=99999999999999999999999-", 1000, unsatisfiable},
      {"bytes=-0", 1000, unsatisfiable},
      // An empty file: "-1" is satisfiable but has no part to describe; the whole empty file.
      {"bytes=-1", 0, whole},
      {"bytes=0-", 0, whole},
      {"bytes=0-0", 0, whole},
      {"bytes=-0", 0, whole},
      // Several ranges, other units and malformed fields: the whole file.
      {"bytes=0-1,5-6", 1000, whole},
      {"bytes=0-1,", 1000, whole},
      {"bytes=5-1", 1000, whole},
      {"bytes=-", 1000, whole},
      {"bytes=a-b", 1000, whole},
      {"bytes=1-2x", 1000, whole},
      {"bytes=+1-2", 1000, whole},
      {"bytes=--1", 1000, whole},
      {"bytes=0x10-", 1000, whole},
      {"bytes 0-1", 1000, whole},
      {"bytes=", 1000, whole},
      {"items=0-1", 1000, whole},
      {"", 1000, whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " of " + std::to_string(c.size));
    EXPECT_EQ(choose_range(c.field, c.size), c.choice);
  }
}

}  // namespace
}  // namespace tollamo::site
