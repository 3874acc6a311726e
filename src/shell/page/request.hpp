// The page host's rules for one request, as pure steps: who may ask (host and origin), which
// encodings the asker takes, and the page file as served (with the bridge script's tag).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tollamo::shell {

// The origin of the page the host serves: "http://127.0.0.1:{port}". The window is opened on
// it, and only it may open the bridge socket or send a request carrying an Origin.
std::string page_origin(std::uint16_t port);

struct PageRequestFacts {
  std::string_view method;
  int host_fields = 0;
  std::string_view host;
  int origin_fields = 0;
  std::string_view origin;
  bool bridge = false;  // a WebSocket upgrade to the bridge's path
};

enum class PageAdmission { allowed, forbidden, method_not_allowed };

// Host must be exactly one field, "127.0.0.1:{port}" or "localhost:{port}" (letter case of the
// name ignored): a name a web page controls could point at loopback (DNS rebinding). An Origin,
// when sent, must be the page's own, port included: pages of the user's own servers on
// 127.0.0.1 are another origin. The bridge needs that Origin to be present. Anything else is
// forbidden before anything runs; then only GET (and HEAD for files) is answered.
PageAdmission admit_page_request(const PageRequestFacts& facts, std::uint16_t port);

// Whether an Accept-Encoding value takes gzip (named, or "*", with a non-zero q).
bool accepts_gzip(std::string_view accept_encoding);

// The path part of a request target ("/a.js?x" -> "/a.js"); "/" becomes `start_path`.
std::string page_path(std::string_view target, std::string_view start_path);

// The page's markup with a script tag for the bridge script, placed before "</head>" (so it
// runs before any script of the page), or first when the page has no head end.
std::string with_bridge_script_tag(std::string_view html, std::string_view script_path);

}  // namespace tollamo::shell
