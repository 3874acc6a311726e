#include "http/response_head.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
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

namespace {

// Writes a head into room made for it beforehand: each piece is a copy of known length, with
// no check of capacity per piece (the head of every answer is written this way).
class HeadWriter {
 public:
  explicit HeadWriter(char* at) : at_(at) {}
  HeadWriter& put(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
    return *this;
  }
  HeadWriter& number(std::uint64_t value) {
    at_ = std::to_chars(at_, at_ + kNumberRoom, value).ptr;
    return *this;
  }
  char* at() const { return at_; }

  static constexpr std::size_t kNumberRoom = 20;  // the digits of the largest 64-bit number

 private:
  char* at_;
};

// Every constant text of a head together is far shorter than this.
constexpr std::size_t kFixedRoom = 512;

void put_content_type(HeadWriter& out, const HeadOptions& options) {
  out.put(options.content_type);
  if (options.charset_utf8) {
    out.put("; charset=utf-8");
  }
  out.put("\r\n");
  if (!options.content_encoding.empty()) {
    out.put("content-encoding: ").put(options.content_encoding).put("\r\n");
  }
  if (options.vary_accept_encoding) {
    out.put("vary: accept-encoding\r\n");
  }
}

}  // namespace

void write_head(std::string& out, const HeadOptions& options, std::string_view date) {
  // Room for the constant texts, the variable ones and four numbers; cut to size at the end.
  const std::size_t room = kFixedRoom + options.content_type.size() +
                           options.content_encoding.size() + options.location.size() +
                           date.size() + 4 * HeadWriter::kNumberRoom;
  out.resize(room);
  HeadWriter w(out.data());
  bool closes = options.closes;
  switch (options.kind) {
    case HeadKind::file:
      w.put("HTTP/1.1 200 OK\r\ncontent-type: ");
      put_content_type(w, options);
      w.put(options.decoded || !options.offers_ranges
                ? "cache-control: no-store\r\n"
                : "cache-control: no-store\r\naccept-ranges: bytes\r\n");
      break;
    case HeadKind::file_part:
      w.put("HTTP/1.1 206 Partial Content\r\ncontent-type: ");
      put_content_type(w, options);
      w.put("cache-control: no-store\r\ncontent-range: bytes ");
      w.number(options.part.first).put("-").number(options.part.last).put("/");
      w.number(options.file_size).put("\r\n");
      break;
    case HeadKind::range_not_satisfiable:
      w.put("HTTP/1.1 416 Range Not Satisfiable\r\ncontent-range: bytes */");
      w.number(options.file_size).put("\r\n");
      break;
    case HeadKind::listing:
      w.put("HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\n");
      break;
    case HeadKind::moved_permanently:
      // Not to be kept either: the folder may be a file by the next reload.
      w.put("HTTP/1.1 301 Moved Permanently\r\nlocation: ").put(options.location);
      w.put("\r\ncache-control: no-store\r\n");
      break;
    case HeadKind::not_found:
      w.put("HTTP/1.1 404 Not Found\r\n");
      break;
    case HeadKind::host_refused:
      w.put("HTTP/1.1 403 Forbidden\r\ncontent-type: text/plain; charset=utf-8\r\n");
      break;
    case HeadKind::forbidden:
      w.put("HTTP/1.1 403 Forbidden\r\n");
      closes = true;
      break;
    case HeadKind::bad_request:
      w.put("HTTP/1.1 400 Bad Request\r\n");
      closes = true;
      break;
    case HeadKind::header_fields_too_large:
      w.put("HTTP/1.1 431 Request Header Fields Too Large\r\n");
      closes = true;
      break;
    case HeadKind::not_implemented:
      w.put("HTTP/1.1 501 Not Implemented\r\n");
      closes = true;
      break;
    case HeadKind::unavailable:
      w.put("HTTP/1.1 503 Service Unavailable\r\n");
      closes = true;
      break;
    case HeadKind::undecodable:
      w.put("HTTP/1.1 500 Internal Server Error\r\n");
      break;
  }
  if (options.chunked) {
    w.put("transfer-encoding: chunked");
  } else {
    w.put("content-length: ").number(options.content_length);
  }
  w.put("\r\ndate: ").put(date).put("\r\n");
  if (closes) {
    w.put("connection: close\r\n");
  } else if (options.keep_alive_http10) {
    w.put("connection: keep-alive\r\n");
  }
  if (options.cross_origin_isolation) {
    w.put(
        "cross-origin-opener-policy: same-origin\r\n"
        "cross-origin-embedder-policy: require-corp\r\n");
  }
  w.put("\r\n");
  out.resize(static_cast<std::size_t>(w.at() - out.data()));
}

}  // namespace tollamo::http
