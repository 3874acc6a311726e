// Name checks for server certificates; see names.hpp.
#include "tls/names.hpp"

#include <cstddef>

#include "config/utf8.hpp"

namespace tollamo::tls {
namespace {

// ASCII only and independent of the locale; the bytes of a UTF-8 character pass through unchanged.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The empty check comes first because `front` and `back` need at least one character.
bool is_label(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
    return false;
  }
  for (const char c : label) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) {
      return false;
    }
  }
  return true;
}

// Without the size check the subtraction would wrap around and `substr` would throw.
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') {
        return std::nullopt;
      }
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned value = 0;
    // Stops after three digits, so `value` stays at most 999. In "1234.0.0.1" it reads 123, and
    // the next round finds '4' where a dot must be.
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 3) {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      ++digits;
    }
    // A lone "0" passes; "010" does not, since some parsers read a leading zero as octal.
    if (digits == 0 || value > 255 || (digits > 1 && text.front() == '0')) {
      return std::nullopt;
    }
    text.remove_prefix(digits);
    address = (address << 8) | value;
  }
  if (!text.empty()) {
    return std::nullopt;
  }
  return address;
}

std::string format_ipv4(std::uint32_t address) {
  return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xff) + '.' +
         std::to_string((address >> 8) & 0xff) + '.' + std::to_string(address & 0xff);
}

bool permitted_ipv4(std::uint32_t address) {
  return (address >> 24) == 10 || (address >> 20) == ((172u << 4) | 1u) ||
         (address >> 16) == ((192u << 8) | 168u) || (address >> 24) == 127;
}

std::optional<std::string> permitted_dns_name(std::string_view name) {
  if (name.empty() || name.size() > 253) {
    return std::nullopt;
  }
  std::string lowered;
  lowered.reserve(name.size());
  std::string_view rest = name;
  for (;;) {
    const std::size_t dot = rest.find('.');
    // Without a dot `find` gives npos and `substr` takes the whole rest as the last label. A
    // trailing dot leaves an empty rest, which `is_label` refuses in the next round.
    const std::string_view label = rest.substr(0, dot);
    if (!is_label(label)) {
      return std::nullopt;
    }
    if (dot == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(dot + 1);
  }
  for (const char c : name) {
    lowered += lower(c);
  }
  // `local` alone is no host's name; the constraint's `local` subtree is for names under it.
  if (lowered == "localhost" || ends_with(lowered, ".localhost") || ends_with(lowered, ".local")) {
    return lowered;
  }
  return std::nullopt;
}

// The result passes `permitted_dns_name` too: a label of at most 63 characters plus ".local" makes
// 69 at most.
std::optional<std::string> local_name_for_host(std::string_view host) {
  if (!is_label(host)) {
    return std::nullopt;
  }
  std::string name;
  for (const char c : host) {
    name += lower(c);
  }
  return name + ".local";
}

std::string authority_common_name(std::string_view user, std::string_view host) {
  constexpr std::string_view kHead = "Tollamo 本机证书 (";
  // The head has 14 characters (8 for the name and its space, 4 Chinese, 2 for " (") and the
  // closing bracket is one more, which leaves 49.
  constexpr std::size_t kLimit = 64 - 15;  // characters left after the head and ")"
  const std::string who =
      config::as_valid_utf8(std::string(user)) + "@" + config::as_valid_utf8(std::string(host));
  std::size_t characters = 0;
  std::size_t end = 0;
  for (; end < who.size(); ++end) {
    // UTF-8 continuation bytes look like 10xxxxxx; any other byte starts a character. The loop
    // breaks on the first byte of the 50th character, so `end` never falls inside one. This relies
    // on both parts having been made valid UTF-8 above.
    const bool starts_character = (static_cast<unsigned char>(who[end]) & 0xC0) != 0x80;
    if (starts_character && ++characters > kLimit) {
      break;
    }
  }
  return std::string(kHead) + who.substr(0, end) + ")";
}

}  // namespace tollamo::tls
