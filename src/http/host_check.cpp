#include "http/host_check.hpp"

#include <boost/asio/ip/address_v6.hpp>
#include <string>

#include "http/service_platform.hpp"

namespace tollamo::http {

namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         equal_ignoring_case(text.substr(text.size() - tail.size()), tail);
}

bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

bool is_port(std::string_view text) {
  return !text.empty() && text.size() <= 5 && all_digits(text);
}

// Four decimal parts of 0 to 255 (at most three digits each) separated by dots, nothing else.
// One pass over the bytes: this runs for every request.
bool is_ipv4_literal(std::string_view text) {
  int parts = 1;
  int digits = 0;
  int value = 0;
  for (const char c : text) {
    if (c == '.') {
      if (digits == 0 || ++parts > 4) {
        return false;
      }
      digits = value = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 3) {
        return false;
      }
      value = value * 10 + (c - '0');
      if (value > 255) {
        return false;
      }
    } else {
      return false;
    }
  }
  return parts == 4 && digits > 0;
}

bool is_ipv6_literal(std::string_view text) {
  boost::system::error_code ec;
  boost::asio::ip::make_address_v6(std::string(text), ec);
  return !ec;
}

bool is_local_name(std::string_view name, std::string_view machine_name) {
  if (!name.empty() && name.back() == '.') {
    name.remove_suffix(1);
  }
  if (equal_ignoring_case(name, "localhost")) {
    return true;
  }
  constexpr std::string_view kLocalhostZone = ".localhost";
  if (name.size() > kLocalhostZone.size() && ends_with_ignoring_case(name, kLocalhostZone)) {
    return true;
  }
  if (machine_name.empty()) {
    return false;
  }
  if (equal_ignoring_case(name, machine_name)) {
    return true;
  }
  constexpr std::string_view kLinkLocalZone = ".local";
  return ends_with_ignoring_case(name, kLinkLocalZone) &&
         equal_ignoring_case(name.substr(0, name.size() - kLinkLocalZone.size()), machine_name);
}

}  // namespace

bool host_allowed(std::string_view host, std::string_view machine_name) {
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) {
      return false;
    }
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && is_port(rest.substr(1)))) {
      return false;
    }
    return is_ipv6_literal(host.substr(1, close - 1));
  }
  const std::size_t colon = host.find(':');
  if (colon != std::string_view::npos) {
    if (!is_port(host.substr(colon + 1))) {
      return false;
    }
    host = host.substr(0, colon);
  }
  return is_ipv4_literal(host) || is_local_name(host, machine_name);
}

HostVerdict check_host(int http_version, int host_fields, std::string_view host,
                       std::string_view machine_name) {
  if (host_fields > 1 || (host_fields == 0 && http_version >= 11)) {
    return HostVerdict::bad_request;
  }
  if (host_fields == 0) {
    return HostVerdict::allowed;
  }
  return host_allowed(host, machine_name) ? HostVerdict::allowed : HostVerdict::forbidden;
}

const std::string& machine_host_name() {
  static const std::string name = platform::read_host_name();
  return name;
}

}  // namespace tollamo::http
