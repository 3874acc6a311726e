// The page host's rules for one request.
#include "shell/page/request.hpp"

#include <algorithm>
#include <cctype>

namespace tollamo::shell {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

bool host_is_ours(std::string_view host, std::uint16_t port) {
  const std::string h = lower(host);
  const std::string p = ":" + std::to_string(port);
  return h == "127.0.0.1" + p || h == "localhost" + p;
}

}  // namespace

std::string page_origin(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

PageAdmission admit_page_request(const PageRequestFacts& f, std::uint16_t port) {
  if (f.host_fields != 1 || !host_is_ours(f.host, port)) {
    return PageAdmission::forbidden;
  }
  // Origins are compared as sent: a browser writes its own serialisation, lower case, without a
  // default port or a trailing slash.
  if (f.origin_fields > 1 || (f.origin_fields == 1 && f.origin != page_origin(port))) {
    return PageAdmission::forbidden;
  }
  if (f.bridge) {
    if (f.origin_fields != 1) {
      return PageAdmission::forbidden;
    }
    return f.method == "GET" ? PageAdmission::allowed : PageAdmission::method_not_allowed;
  }
  return f.method == "GET" || f.method == "HEAD" ? PageAdmission::allowed
                                                 : PageAdmission::method_not_allowed;
}

bool accepts_gzip(std::string_view value) {
  bool star = false;
  bool named = false;
  bool named_refused = false;
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    const std::size_t semi = item.find(';');
    const std::string coding = lower(trim(item.substr(0, semi)));
    bool refused = false;
    if (semi != std::string_view::npos) {
      const std::string params = lower(item.substr(semi + 1));
      const std::size_t q = params.find("q=");
      if (q != std::string::npos) {
        std::string_view num = trim(std::string_view(params).substr(q + 2));
        // q=0, q=0.0, q=0.00 and q=0.000 refuse; anything with a non-zero digit takes.
        refused = !num.empty() && num.front() == '0' &&
                  num.substr(0, std::min<std::size_t>(num.find_first_of(" ;,"), num.size()))
                          .find_first_of("123456789") == std::string_view::npos;
      }
    }
    if (coding == "gzip" || coding == "x-gzip") {
      named = true;
      named_refused = refused;
    } else if (coding == "*") {
      star = !refused;
    }
  }
  return named ? !named_refused : star;
}

std::string page_path(std::string_view target, std::string_view start_path) {
  const std::size_t end = target.find_first_of("?#");
  std::string path(target.substr(0, end));
  if (path.empty() || path == "/") {
    return std::string(start_path);
  }
  return path;
}

std::string with_bridge_script_tag(std::string_view html, std::string_view script_path) {
  const std::string tag = "<script src=\"" + std::string(script_path) + "\"></script>";
  const std::size_t head_end = lower(html).find("</head");
  if (head_end == std::string::npos) {
    return tag + std::string(html);
  }
  std::string out(html.substr(0, head_end));
  out += tag;
  out += html.substr(head_end);
  return out;
}

}  // namespace tollamo::shell
