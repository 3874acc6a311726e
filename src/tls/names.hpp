// Which names a server certificate may carry: dotted quads and DNS names checked letter by
// letter, and the blocks the authority's name constraint permits. Shared by the authority (it
// drops what it may not sign) and the leaf cache (it mints only for addresses it may cover).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tollamo::tls {

// A strict dotted quad (four decimal parts 0..255, no leading zeros, nothing else), as a
// host-order number.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);
std::string format_ipv4(std::uint32_t address);

// Inside 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 or 127.0.0.0/8.
bool permitted_ipv4(std::uint32_t address);

// A DNS name of letters, digits and inner hyphens in labels of 1..63, at most 253 in all, no
// trailing dot, no wildcard; and one the constraint permits: `localhost`, a name under it, or a
// name under `local`. Lower-cased, or nothing when it is not such a name.
std::optional<std::string> permitted_dns_name(std::string_view name);

// `host.local` (lower case) when `host` is one valid DNS label, else nothing (a Chinese host
// name, one with an underscore, a dotted one).
std::optional<std::string> local_name_for_host(std::string_view host);

// "Tollamo 本机证书 (USER@HOST)", USER@HOST cut at a character boundary so the name stays
// within the 64 characters a common name may have.
std::string authority_common_name(std::string_view user, std::string_view host);

}  // namespace tollamo::tls
