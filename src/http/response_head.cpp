#include "http/response_head.hpp"

#include <algorithm>
#include <charconv>
#include <type_traits>

namespace tollamo::http {

namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void append_two_digits(std::string& out, unsigned value) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

void append_number(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// The content-type line of a file's answer and what describes its bytes after it.
void append_content_type(std::string& out, const HeadOptions& options) {
  out.append(options.content_type);
  if (!options.charset_utf8 && options.content_encoding.empty() && !options.vary_accept_encoding) {
    out.append("\r\n");
    return;
  }
  if (options.charset_utf8) {
    out.append("; charset=utf-8");
  }
  out.append("\r\n");
  if (!options.content_encoding.empty()) {
    out.append("content-encoding: ").append(options.content_encoding).append("\r\n");
  }
  if (options.vary_accept_encoding) {
    out.append("vary: accept-encoding\r\n");
  }
}

}  // namespace

std::string format_http_date(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(when);
  const auto day = floor<days>(seconds);
  const year_month_day ymd(day);
  const hh_mm_ss<std::chrono::seconds> time(seconds - day);
  std::string out;
  out.reserve(29);
  out.append(kWeekdays[weekday(day).c_encoding()]).append(", ");
  append_two_digits(out, static_cast<unsigned>(ymd.day()));
  out.push_back(' ');
  out.append(kMonths[static_cast<unsigned>(ymd.month()) - 1]).push_back(' ');
  append_number(out, static_cast<std::uint64_t>(static_cast<int>(ymd.year())));
  out.push_back(' ');
  append_two_digits(out, static_cast<unsigned>(time.hours().count()));
  out.push_back(':');
  append_two_digits(out, static_cast<unsigned>(time.minutes().count()));
  out.push_back(':');
  append_two_digits(out, static_cast<unsigned>(time.seconds().count()));
  out.append(" GMT");
  return out;
}

std::string_view current_http_date() {
  // Plain bytes, nothing to destroy: with the Windows toolchain a per-thread object's destructor
  // can run after its storage was freed when the thread ends (each stopped server's loop thread
  // does), which corrupts the heap.
  struct Cached {
    std::chrono::sys_seconds second{};
    std::size_t size = 0;
    char text[40];
  };
  static_assert(std::is_trivially_destructible_v<Cached>);
  thread_local Cached cached;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (now != cached.second || cached.size == 0) {
    const std::string text = format_http_date(now);
    cached.second = now;
    cached.size = std::min(text.size(), sizeof cached.text);
    text.copy(cached.text, cached.size);
  }
  return {cached.text, cached.size};
}

void write_head(std::string& out, const HeadOptions& options, std::string_view date) {
  out.clear();
  bool closes = options.closes;
  switch (options.kind) {
    case HeadKind::file:
      out.append("HTTP/1.1 200 OK\r\ncontent-type: ");
      append_content_type(out, options);
      out.append(options.decoded || !options.offers_ranges ? "cache-control: no-store\r\n"
                                 : "cache-control: no-store\r\naccept-ranges: bytes\r\n");
      break;
    case HeadKind::file_part:
      out.append("HTTP/1.1 206 Partial Content\r\ncontent-type: ");
      append_content_type(out, options);
      out.append("cache-control: no-store\r\ncontent-range: bytes ");
      append_number(out, options.part.first);
      out.push_back('-');
      append_number(out, options.part.last);
      out.push_back('/');
      append_number(out, options.file_size);
      out.append("\r\n");
      break;
    case HeadKind::range_not_satisfiable:
      out.append("HTTP/1.1 416 Range Not Satisfiable\r\ncontent-range: bytes */");
      append_number(out, options.file_size);
      out.append("\r\n");
      break;
    case HeadKind::listing:
      out.append("HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\n");
      break;
    case HeadKind::moved_permanently:
      // Not to be kept either: the folder may be a file by the next reload.
      out.append("HTTP/1.1 301 Moved Permanently\r\nlocation: ").append(options.location);
      out.append("\r\ncache-control: no-store\r\n");
      break;
    case HeadKind::not_found:
      out.append("HTTP/1.1 404 Not Found\r\n");
      break;
    case HeadKind::host_refused:
      out.append("HTTP/1.1 403 Forbidden\r\ncontent-type: text/plain; charset=utf-8\r\n");
      break;
    case HeadKind::forbidden:
      out.append("HTTP/1.1 403 Forbidden\r\n");
      closes = true;
      break;
    case HeadKind::bad_request:
      out.append("HTTP/1.1 400 Bad Request\r\n");
      closes = true;
      break;
    case HeadKind::header_fields_too_large:
      out.append("HTTP/1.1 431 Request Header Fields Too Large\r\n");
      closes = true;
      break;
    case HeadKind::not_implemented:
      out.append("HTTP/1.1 501 Not Implemented\r\n");
      closes = true;
      break;
    case HeadKind::unavailable:
      out.append("HTTP/1.1 503 Service Unavailable\r\n");
      closes = true;
      break;
    case HeadKind::undecodable:
      out.append("HTTP/1.1 500 Internal Server Error\r\n");
      break;
  }
  if (options.chunked) {
    out.append("transfer-encoding: chunked");
  } else {
    out.append("content-length: ");
    append_number(out, options.content_length);
  }
  out.append("\r\ndate: ").append(date).append("\r\n");
  if (closes) {
    out.append("connection: close\r\n");
  } else if (options.keep_alive_http10) {
    out.append("connection: keep-alive\r\n");
  }
  if (options.cross_origin_isolation) {
    out.append(
        "cross-origin-opener-policy: same-origin\r\n"
        "cross-origin-embedder-policy: require-corp\r\n");
  }
  out.append("\r\n");
}

}  // namespace tollamo::http
