// The device named beside a client's address: real user-agent fields of the browsers a phone
// or computer opens the page with, and the parser keeping the name of a connection's first
// request only.
#include "http/device_name.hpp"

#include <gtest/gtest.h>

#include <string>

#include "http/request_parser.hpp"

namespace tollamo::http {
namespace {

TEST(DeviceName, FromTheUserAgentsBrowsersSend) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
       "Gecko) Version/17.4 Mobile/15E148 Safari/604.1",
       "iPhone"},
      // WeChat's browser inside the app, as a phone user scans a code with it.
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
       "Gecko) Mobile/15E148 MicroMessenger/8.0.44(0x18002c2f) NetType/WIFI Language/zh_CN",
       "iPhone"},
      {"Mozilla/5.0 (iPad; CPU OS 12_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/12.1.2 Mobile/15E148 Safari/604.1",
       "iPad"},
      // Chrome's reduced field on Android, and an older one that names the model.
      {"Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/124.0.0.0 Mobile Safari/537.36",
       "Android"},
      {"Mozilla/5.0 (Linux; U; Android 9; zh-cn; MI 8 Build/PKQ1.180729.001) AppleWebKit/537.36 "
       "(KHTML, like Gecko) Version/4.0 Chrome/71.0.3578.141 Mobile Safari/537.36 XiaoMi/"
       "MiuiBrowser/12.5.2",
       "Android"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/124.0.0.0 Safari/537.36 Edg/124.0.0.0",
       "Windows"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/17.4 Safari/605.1.15",
       "Mac"},
      {"Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 Firefox/125.0", "Linux"},
      {"Mozilla/5.0 (X11; Ubuntu; Linux aarch64; rv:109.0) Gecko/20100101 Firefox/115.0", "Linux"},
      // Not one of the names the dialog shows.
      {"Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/124.0.0.0 Safari/537.36",
       ""},
      {"Mozilla/5.0 (Phone; OpenHarmony 4.1) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/114.0.0.0 Safari/537.36 ArkWeb/4.1.6.1 Mobile",
       ""},
      {"curl/7.88.1", ""},
      {"Python-urllib/3.11", ""},
      {"", ""},
      // Tokens as browsers spell them; a word that merely contains letters of one is none.
      {"android-ish/1.0 (linux)", ""},
  };
  for (const auto& [agent, name] : cases) {
    SCOPED_TRACE(agent);
    EXPECT_EQ(device_name(agent), name);
  }
}

// Parses `text` (whole heads) into `head` with a parser per request, as a connection does.
void parse(RequestHead& head, const std::string& text) {
  RequestParser parser(head, 0);
  boost::beast::error_code ec;
  const std::size_t used = parser.put(boost::asio::buffer(text), ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_EQ(used, text.size());
  ASSERT_TRUE(parser.is_done());
}

// The name comes from the connection's first request alone: the field of a later one (a new
// name, or none) leaves it, and a first request without the field names nothing.
TEST(DeviceName, KeptFromTheFirstRequestOfAConnection) {
  RequestHead head;
  parse(head,
        "GET / HTTP/1.1\r\nHost: a\r\nUser-Agent: Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 "
        "like Mac OS X)\r\n\r\n");
  EXPECT_EQ(head.device, "iPhone");
  head.first_of_connection = false;  // the connection has told it
  parse(head, "GET /b HTTP/1.1\r\nHost: a\r\nUser-Agent: Mozilla/5.0 (Windows NT 10.0)\r\n\r\n");
  EXPECT_EQ(head.device, "iPhone");
  parse(head, "GET /c HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(head.device, "iPhone");
  EXPECT_EQ(head.target, "/c");

  RequestHead other;
  parse(other, "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(other.device, "");
  // The last field counts, as for every field the parser keeps.
  RequestHead twice;
  parse(twice, "GET / HTTP/1.1\r\nUser-Agent: x (Linux; Android 14)\r\nUser-Agent: curl/8\r\n\r\n");
  EXPECT_EQ(twice.device, "");
}

}  // namespace
}  // namespace tollamo::http
