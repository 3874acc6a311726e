#include "site/byte_range.hpp"

#include <limits>
#include <optional>

namespace tollamo::site {

namespace {

constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

bool starts_with_bytes_unit(std::string_view text) {
  constexpr std::string_view kUnit = "bytes=";
  if (text.size() < kUnit.size()) {
    return false;
  }
  for (std::size_t i = 0; i < kUnit.size(); ++i) {
    const char c = text[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kUnit[i]) {
      return false;
    }
  }
  return true;
}

// All of `digits` as a number, saturating at the largest value; nothing unless it is one or more
// decimal digits.
std::optional<std::uint64_t> parse_number(std::string_view digits) {
  if (digits.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (!is_digit(c)) {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    value = value > (kHuge - digit) / 10 ? kHuge : value * 10 + digit;
  }
  return value;
}

RangeChoice part(std::uint64_t first, std::uint64_t last) {
  return {RangeChoice::Kind::part, {first, last}};
}

constexpr RangeChoice kWhole{};
constexpr RangeChoice kUnsatisfiable{RangeChoice::Kind::unsatisfiable, {}};

}  // namespace

RangeChoice choose_range(std::string_view range, std::uint64_t size) {
  // "bytes=-n" of an empty file is satisfiable, yet no part of it can be described: the whole
  // file it is, and for every other form too, so a player gets the same answer each time.
  if (size == 0 || !starts_with_bytes_unit(range)) {
    return kWhole;
  }
  const std::string_view spec = trim_blanks(range.substr(6));
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) {
    return kWhole;  // malformed, or a list of ranges
  }
  const std::string_view before = spec.substr(0, dash);
  const std::string_view after = spec.substr(dash + 1);
  if (before.empty()) {  // the last n bytes
    const std::optional<std::uint64_t> count = parse_number(after);
    if (!count) {
      return kWhole;
    }
    if (*count == 0) {
      return kUnsatisfiable;
    }
    return part(*count >= size ? 0 : size - *count, size - 1);
  }
  const std::optional<std::uint64_t> first = parse_number(before);
  std::optional<std::uint64_t> last = after.empty() ? kHuge : parse_number(after);
  if (!first || !last || *last < *first) {
    return kWhole;
  }
  if (*first >= size) {
    return kUnsatisfiable;
  }
  return part(*first, *last >= size ? size - 1 : *last);
}

}  // namespace tollamo::site
