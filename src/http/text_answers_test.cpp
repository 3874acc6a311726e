// The heads of text answers on the wire: a charset only where the bytes are UTF-8 beyond ASCII
// (judged on the first 64 KiB), ASCII files exactly as before; and the isolation policies on
// every answer of a server that has them.
#include <gtest/gtest.h>

#include "http/http_server.hpp"
#include "http/http_test_site.hpp"

namespace tollamo::http {
namespace {

using namespace testing_support;

std::string request(std::string_view target, std::string_view method = "GET",
                    std::string_view fields = "") {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         std::string(fields) + "\r\n";
}

class TextAnswersTest : public SiteTest {};

TEST_F(TextAnswersTest, CarryACharsetOnlyWhenTheirBytesAreUtf8BeyondAscii) {
  const std::string ascii_64k(64 * 1024, 'a');
  std::string chinese_then_invalid;
  while (chinese_then_invalid.size() < 64 * 1024) {
    chinese_then_invalid += "中文";
  }
  chinese_then_invalid += "\xFF\xFE tail";
  const std::string chinese = "说明：这是中文。\n";
  struct File {
    std::string_view name;
    std::string content;
    std::string_view type;  // as the head gives it
  };
  const File files[] = {
      {"说明.txt", chinese, "text/plain; charset=utf-8"},
      {"page.html", "<h1>首页</h1>", "text/html; charset=utf-8"},
      {"bom.css",
       "\xEF\xBB\xBF"
       "body{}",
       "text/css; charset=utf-8"},
      {"data.json", "{\"名\":1}", "application/json; charset=utf-8"},
      {"gbk.txt", "\xD6\xD0\xCE\xC4\xCB\xB5\xC3\xF7", "text/plain"},
      {"ascii.txt", "plain\n", "text/plain"},
      {"empty.txt", "", "text/plain"},
      {"photo.png", chinese, "image/png"},
      // The first 64 KiB decide, a character cut at the boundary included.
      {"late-invalid.txt", chinese_then_invalid, "text/plain; charset=utf-8"},
      {"late-chinese.txt", ascii_64k + "中文", "text/plain"},
      {"cut.txt", ascii_64k.substr(1) + "中文", "text/plain; charset=utf-8"},
      {"large.html", ascii_64k + ascii_64k + "中", "text/html"},
      {"notes.txt.br", brotli_bytes(chinese), "text/plain; charset=utf-8"},
  };
  for (const File& f : files) {
    dir_.write("site/" + std::string(f.name), f.content);
  }
  auto service = serve();
  Client client(service->port());
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    const std::string target = "/" + std::string(f.name);
    ASSERT_TRUE(client.send(request(target, "GET", "Accept-Encoding: br\r\n")));
    const std::optional<Response> got = client.read_response();
    ASSERT_TRUE(got);
    const std::string line = "\r\ncontent-type: " + std::string(f.type) + "\r\n";
    EXPECT_NE(got->head.find(line), std::string::npos) << got->head;
    EXPECT_TRUE(got->body == f.content);
    ASSERT_TRUE(client.send(request(target, "HEAD", "Accept-Encoding: br\r\n")));
    const std::optional<Response> head = client.read_response(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(without_date(head->head), without_date(got->head));
  }
  // A part has the type of the whole; decoded on the fly, the decoded bytes decide.
  ASSERT_TRUE(client.send(request("/说明.txt", "GET", "Range: bytes=0-2\r\n")));
  std::optional<Response> got = client.read_response();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 206);
  EXPECT_NE(got->head.find("\r\ncontent-type: text/plain; charset=utf-8\r\n"), std::string::npos);
  ASSERT_TRUE(client.send(request("/notes.txt.br")));
  got = client.read_response();
  ASSERT_TRUE(got);
  EXPECT_EQ(
      without_date(got->head),
      "HTTP/1.1 200 OK\r\ncontent-type: text/plain; charset=utf-8\r\nvary: accept-encoding\r\n"
      "cache-control: no-store\r\ncontent-length: " +
          std::to_string(chinese.size()) + "\r\ndate: <date>\r\n\r\n");
  EXPECT_EQ(got->body, chinese);

  // ASCII answers keep their heads byte for byte; so do the listing and the not-found answer.
  ASSERT_TRUE(client.send(request("/")));
  got = client.read_response();
  ASSERT_TRUE(got);
  EXPECT_EQ(without_date(got->head), file_head("text/html", kIndex.size()));
  ASSERT_TRUE(client.send(request("/ascii.txt")));
  got = client.read_response();
  ASSERT_TRUE(got);
  EXPECT_EQ(without_date(got->head), file_head("text/plain", 6));
  ASSERT_TRUE(client.send(request("/sub/")));
  got = client.read_response();
  ASSERT_TRUE(got);
  EXPECT_EQ(without_date(got->head),
            "HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: " +
                std::to_string(got->body.size()) + "\r\ndate: <date>\r\n\r\n");
  ASSERT_TRUE(client.send(request("/missing")));
  got = client.read_response();
  ASSERT_TRUE(got);
  EXPECT_EQ(without_date(got->head), kNotFoundHead);
}

TEST_F(TextAnswersTest, AnIsolatedServerSaysSoOnEveryAnswer) {
  constexpr std::string_view kPolicies =
      "cross-origin-opener-policy: same-origin\r\ncross-origin-embedder-policy: require-corp\r\n"
      "\r\n";
  const std::pair<std::string, int> requests[] = {
      {request("/index.html"), 200},
      {request("/large.bin"), 200},  // sent from the file
      {request("/large.bin", "HEAD"), 200},
      {request("/sub/"), 200},  // the listing
      {request("/sub"), 301},
      {request("/deep/route"), 200},  // the fallback
      {request("/large.bin", "GET", "Range: bytes=0-1\r\n"), 206},
      {request("/index.html", "GET", "Range: bytes=99-\r\n"), 416},
      {"GET / HTTP/1.1\r\nHost: elsewhere.example\r\n\r\n", 403},
      {"GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400},
  };
  for (const bool isolated : {true, false}) {
    ServiceRunner service(site::make_serve_state(root_.string(), "", true, {}, isolated));
    for (const auto& [text, status] : requests) {
      SCOPED_TRACE(text.substr(0, 40) + (isolated ? " isolated" : ""));
      Client client(service.port());
      ASSERT_TRUE(client.send(text));
      const std::optional<Response> got = client.read_response(text.starts_with("HEAD"));
      ASSERT_TRUE(got);
      EXPECT_EQ(got->status, status);
      EXPECT_EQ(got->head.ends_with(kPolicies), isolated) << got->head;
      EXPECT_EQ(got->head.find("cross-origin") == std::string::npos, !isolated);
    }
  }
  ServiceRunner plain(site::make_serve_state(root_.string(), "", false, {}, true));
  Client client(plain.port());
  ASSERT_TRUE(client.send(request("/missing")));
  const std::optional<Response> got = client.read_response();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 404);
  EXPECT_TRUE(got->head.ends_with(kPolicies));
}

}  // namespace
}  // namespace tollamo::http
