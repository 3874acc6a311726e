// Which "host" a request may name. A web page can point a name it owns at 127.0.0.1 and then
// read a served folder through the visitor's browser; only names that lead to this machine by
// themselves are answered, so such a page gets a refusal instead of the files.
#pragma once

#include <string>
#include <string_view>

namespace tollamo::http {

// Whether the host field value `host` names this machine without outside help: an IPv4 literal,
// a bracketed IPv6 literal, "localhost" or a name under ".localhost", or `machine_name` itself
// or with ".local" appended; each with or without ":port", letter case ignored, one final dot
// on a name allowed. An empty `machine_name` matches nothing.
bool host_allowed(std::string_view host, std::string_view machine_name);

enum class HostVerdict { allowed, bad_request, forbidden };

// The whole rule for a request's host fields: HTTP/1.1 needs exactly one, HTTP/1.0 may have
// none, two are never valid, and a present one must pass host_allowed.
HostVerdict check_host(int http_version, int host_fields, std::string_view host,
                       std::string_view machine_name);

// This machine's host name as the system reports it, read on the first call and kept; empty
// when it cannot be read. Any thread. The system call lives in the platform file.
const std::string& machine_host_name();

}  // namespace tollamo::http
