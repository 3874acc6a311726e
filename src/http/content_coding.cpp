#include "http/content_coding.hpp"

#include <boost/beast/core/string.hpp>
#include <optional>

namespace tollamo::http {

namespace {

constexpr std::string_view kSpace = " \t";

std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  const std::size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// The weight of an element's parameters ("q=0.5"): 1 when none is given, 0 for a weight of
// zero, and 0 for one that does not parse (such an element is not relied on).
bool weight_above_zero(std::string_view params) {
  while (!params.empty()) {
    const std::size_t semicolon = params.find(';');
    const std::string_view param = trim(params.substr(0, semicolon));
    params =
        semicolon == std::string_view::npos ? std::string_view() : params.substr(semicolon + 1);
    if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') {
      continue;
    }
    const std::string_view value = param.substr(2);
    // "0", "0.", "0.000": zero; "1", "1.0", "0.001": above. At most three decimals.
    if (value.empty() || (value[0] != '0' && value[0] != '1') || value.size() > 5) {
      return false;
    }
    if (value.size() > 1 && value[1] != '.') {
      return false;
    }
    bool any_digit_above_zero = value[0] == '1';
    for (std::size_t i = 2; i < value.size(); ++i) {
      if (value[i] < '0' || value[i] > '9') {
        return false;
      }
      any_digit_above_zero = any_digit_above_zero || value[i] != '0';
    }
    return any_digit_above_zero;
  }
  return true;
}

}  // namespace

bool accepts_coding(std::string_view accept_encoding, std::string_view coding) {
  namespace beast = boost::beast;
  std::optional<bool> named;  // what the element naming the coding says
  bool any = false;           // "*" with a weight above zero
  while (!accept_encoding.empty()) {
    const std::size_t comma = accept_encoding.find(',');
    const std::string_view element = accept_encoding.substr(0, comma);
    accept_encoding =
        comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    const std::size_t semicolon = element.find(';');
    const std::string_view name = trim(element.substr(0, semicolon));
    const std::string_view params =
        semicolon == std::string_view::npos ? std::string_view() : element.substr(semicolon + 1);
    const bool same =
        beast::iequals(name, coding) || (coding == "gzip" && beast::iequals(name, "x-gzip"));
    if (same) {
      // Listed twice: a zero anywhere refuses it.
      named = named.value_or(true) && weight_above_zero(params);
    } else if (name == "*") {
      any = weight_above_zero(params);
    }
  }
  return named.value_or(any);
}

}  // namespace tollamo::http
