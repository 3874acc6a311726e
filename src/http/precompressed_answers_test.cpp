// Precompressed files on the wire: sent in their coding to a client that takes it (ranges of
// those bytes too), decoded on the fly for one that does not (whole 200s, chunked, or with a
// first pass's length for HTTP/1.0), a corrupt file failing cleanly before or after its head,
// and downloads left raw.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "http/decoding_body.hpp"

#include "http/http_server.hpp"
#include "http/http_test_site.hpp"

namespace tollamo::http {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

std::string brotli(std::string_view data, int window_bits = 22) {
  return brotli_bytes(data, 5, window_bits);
}

std::string gzip(std::string_view data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Text that compresses, but not to nothing: every line differs.
std::string script(std::size_t size) {
  std::string text;
  for (std::uint64_t i = 0; text.size() < size; ++i) {
    text += "globalThis.v" + std::to_string(i) + " = " + std::to_string(i * 7919 % 100003) + ";\n";
  }
  text.resize(size);
  return text;
}

std::string get_with(std::string_view target, std::string_view fields,
                     std::string_view method = "GET", std::string_view version = "HTTP/1.1") {
  return std::string(method) + " " + std::string(target) + " " + std::string(version) +
         "\r\nHost: 127.0.0.1\r\n" + std::string(fields) + "\r\n";
}

class PrecompressedTest : public SiteTest {
 protected:
  void SetUp() override {
    SiteTest::SetUp();
    small_ = "globalThis.loaded = 'app';\n";
    large_ = script(1536 * 1024);  // many pieces, and past the point where others get a turn
    dir_.write("site/app.js.br", brotli(small_));
    dir_.write("site/big.js.br", brotli(large_));
    dir_.write("site/big.js.gz", gzip(large_));
    dir_.write("site/style.css.gz", gzip("body{color:red}"));
    dir_.write("site/site.tar.gz", gzip("an archive"));
  }

  std::string small_;
  std::string large_;
};

TEST_F(PrecompressedTest, GoesInItsCodingToAClientThatTakesIt) {
  auto service = serve();
  const std::string coded = brotli(large_);
  Client client(service->port());
  const std::string encoded_head =
      "HTTP/1.1 200 OK\r\ncontent-type: text/javascript\r\ncontent-encoding: br\r\n"
      "vary: accept-encoding\r\ncache-control: no-store\r\naccept-ranges: bytes\r\n"
      "content-length: " +
      std::to_string(coded.size()) + "\r\ndate: <date>\r\n\r\n";
  ASSERT_TRUE(client.send(get_with("/big.js.br", "Accept-Encoding: gzip, deflate, br\r\n")));
  std::optional<Response> response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(without_date(response->head), encoded_head);
  EXPECT_TRUE(response->body == coded);

  ASSERT_TRUE(client.send(get_with("/big.js.br", "Accept-Encoding: br\r\n", "HEAD")));
  response = client.read_response(true);
  ASSERT_TRUE(response);
  EXPECT_EQ(without_date(response->head), encoded_head);

  // A range is of the bytes as sent: the coded ones.
  ASSERT_TRUE(
      client.send(get_with("/big.js.br", "Accept-Encoding: br\r\nRange: bytes=100-199\r\n")));
  response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(without_date(response->head),
            "HTTP/1.1 206 Partial Content\r\ncontent-type: text/javascript\r\n"
            "content-encoding: br\r\nvary: accept-encoding\r\ncache-control: no-store\r\n"
            "content-range: bytes 100-199/" +
                std::to_string(coded.size()) + "\r\ncontent-length: 100\r\ndate: <date>\r\n\r\n");
  EXPECT_TRUE(response->body == coded.substr(100, 100));

  // gzip to a client that names only gzip; a zero weight refuses a coding.
  ASSERT_TRUE(client.send(get_with("/style.css.gz", "Accept-Encoding: gzip\r\n")));
  response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_NE(response->head.find("\r\ncontent-encoding: gzip\r\n"), std::string::npos);
  EXPECT_TRUE(response->body == gzip("body{color:red}"));
  ASSERT_TRUE(client.send(get_with("/style.css.gz", "Accept-Encoding: *, gzip;q=0\r\n")));
  response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->head.find("content-encoding"), std::string::npos);
  EXPECT_EQ(response->body, "body{color:red}");

  // Downloads stay raw; a plain name is never swapped for its compressed neighbour.
  ASSERT_TRUE(client.send(get_with("/site.tar.gz", "Accept-Encoding: gzip\r\n")));
  response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(without_date(response->head), file_head("application/gzip", gzip("an archive").size()));
  ASSERT_TRUE(client.send(get_with("/big.js", "Accept-Encoding: br\r\n")));
  response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 404);
}

// Without the coding in accept-encoding (or without the field, as from curl): the bytes the
// file decodes to, always the whole 200, the same head for HEAD and GET.
TEST_F(PrecompressedTest, IsDecodedForAClientThatDoesNotTakeItsCoding) {
  auto service = serve();
  Client client(service->port());
  const std::string chunked_head =
      "HTTP/1.1 200 OK\r\ncontent-type: text/javascript\r\nvary: accept-encoding\r\n"
      "cache-control: no-store\r\ntransfer-encoding: chunked\r\ndate: <date>\r\n\r\n";
  for (const char* asked : {"", "Accept-Encoding: gzip, deflate\r\n",
                            "Accept-Encoding: br;q=0, gzip\r\n", "Range: bytes=0-9\r\n"}) {
    SCOPED_TRACE(asked);
    ASSERT_TRUE(client.send(get_with("/big.js.br", asked)));
    const std::optional<Response> response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(without_date(response->head), chunked_head);
    const std::optional<std::string> body = client.read_chunked_body();
    ASSERT_TRUE(body);
    EXPECT_TRUE(*body == large_);
  }
  ASSERT_TRUE(client.send(get_with("/big.js.br", "", "HEAD")));
  std::optional<Response> response = client.read_response(true);
  ASSERT_TRUE(response);
  EXPECT_EQ(without_date(response->head), chunked_head);

  // gzip too, and one piece goes with its length.
  ASSERT_TRUE(client.send(get_with("/big.js.gz", "Accept-Encoding: br\r\n")));
  response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(without_date(response->head), chunked_head);
  std::optional<std::string> body = client.read_chunked_body();
  ASSERT_TRUE(body);
  EXPECT_TRUE(*body == large_);
  const std::string small_head =
      "HTTP/1.1 200 OK\r\ncontent-type: text/javascript\r\nvary: accept-encoding\r\n"
      "cache-control: no-store\r\ncontent-length: " +
      std::to_string(small_.size()) + "\r\ndate: <date>\r\n\r\n";
  for (const char* method : {"GET", "HEAD"}) {
    ASSERT_TRUE(client.send(get_with("/app.js.br", "", method)));
    response = client.read_response(std::string_view(method) == "HEAD");
    ASSERT_TRUE(response);
    EXPECT_EQ(without_date(response->head), small_head);
    EXPECT_EQ(response->body, std::string_view(method) == "GET" ? small_ : "");
  }

  // HTTP/1.0 knows no chunks: the length from a first pass, the same for HEAD.
  for (const char* method : {"GET", "HEAD"}) {
    Client old(service->port());
    ASSERT_TRUE(old.send(get_with("/big.js.br", "", method, "HTTP/1.0")));
    response = old.read_response(std::string_view(method) == "HEAD");
    ASSERT_TRUE(response);
    EXPECT_EQ(without_date(response->head),
              "HTTP/1.1 200 OK\r\ncontent-type: text/javascript\r\nvary: accept-encoding\r\n"
              "cache-control: no-store\r\ncontent-length: " +
                  std::to_string(large_.size()) + "\r\ndate: <date>\r\n\r\n");
    EXPECT_TRUE(response->body == (std::string_view(method) == "GET" ? large_ : ""));
  }
}

// A file that does not decode: a 500 when that shows before the head (the connection goes on),
// else the connection closes before the last chunk, so the client never takes a cut answer
// for a whole one. Sent in its coding, it goes as it is: the client's decoder judges it.
TEST_F(PrecompressedTest, ACorruptFileFailsCleanly) {
  const std::string coded = brotli(large_);
  std::string late = coded;
  for (std::size_t i = late.size() / 2; i < late.size(); ++i) {
    late[i] = static_cast<char>(late[i] ^ 0x5A);
  }
  dir_.write("site/garbage.js.br", "this is not brotli at all");
  dir_.write("site/empty.wasm.gz", "");
  dir_.write("site/cut.js.gz", gzip(large_).substr(0, 4000));
  dir_.write("site/late.js.br", late);
  dir_.write("site/trailing.js.br", brotli(small_) + "junk");
  dir_.write("site/trailing.js.gz", gzip(small_) + "junk");
  dir_.write("site/members.js.gz", gzip("first ") + gzip("second"));
  auto service = serve();

  const std::string failed =
      "HTTP/1.1 500 Internal Server Error\r\ncontent-length: 0\r\ndate: <date>\r\n\r\n";
  Client client(service->port());
  for (const char* target : {"/garbage.js.br", "/empty.wasm.gz", "/cut.js.gz", "/trailing.js.br"}) {
    SCOPED_TRACE(target);
    for (const char* method : {"GET", "HEAD"}) {
      ASSERT_TRUE(client.send(get_with(target, "", method)));
      const std::optional<Response> response = client.read_response(true);
      ASSERT_TRUE(response);
      EXPECT_EQ(without_date(response->head), failed);
    }
  }
  // Bytes after gzip's last member are ignored, as browsers do; members follow each other.
  ASSERT_TRUE(client.send(get_with("/trailing.js.gz", "")));
  std::optional<Response> response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, small_);
  ASSERT_TRUE(client.send(get_with("/members.js.gz", "")));
  response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "first second");

  Client late_client(service->port());
  ASSERT_TRUE(late_client.send(get_with("/late.js.br", "")));
  response = late_client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_NE(response->head.find("transfer-encoding: chunked"), std::string::npos);
  EXPECT_FALSE(late_client.read_chunked_body());  // the connection ended before the last chunk

  ASSERT_TRUE(client.send(get_with("/garbage.js.br", "Accept-Encoding: br\r\n")));
  response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "this is not brotli at all");
}

// A decoded answer lets its file go once every byte of it is read, before the client has the
// end (where an open file cannot be replaced, the client may replace it at once).
TEST_F(PrecompressedTest, ADecodedFileCanBeReplacedOnceItsAnswerIsRead) {
  auto service = serve();
  for (const char* name : {"big.js.br", "app.js.br"}) {
    SCOPED_TRACE(name);
    Client client(service->port());
    ASSERT_TRUE(client.send(get_with(std::string("/") + name, "")));
    const std::optional<Response> response = client.read_response();
    ASSERT_TRUE(response);
    if (response->head.find("chunked") != std::string::npos) {
      ASSERT_TRUE(client.read_chunked_body());
    }
    std::error_code ec;
    std::filesystem::remove(root_ / name, ec);
    EXPECT_FALSE(ec) << ec.message();
  }
}

// The process's decoders share a fixed room. Clients past it wait their turn, answered whole
// once room comes free; one that waits too long gets 503 and the connection closes. Clients
// that take the coding are never held up. Here the room holds two decoders, and every answer
// decodes to more than loopback's socket buffers hold, so a decoder stays busy until its
// client reads.
TEST_F(PrecompressedTest, DecodersShareAFixedRoom) {
  const std::string content = script(24 * 1024 * 1024);
  const std::string coded = brotli(content);
  const auto path = dir_.write("site/huge.js.br", coded);
  const std::uint64_t charge = decoding_charge(
      Coding::brotli, *site::FileSource::open_regular(path), std::filesystem::file_size(path));
  DecodingRoom room(2 * charge);
  HttpLimits limits;
  limits.decoding_room = &room;
  limits.decoding_wait = 30s;
  auto service = serve(false, limits);
  // Every wait here ends when what it waits for happens; the bound is only against a hang.

  constexpr int kClients = 8;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Client>(service->port()));
    ASSERT_TRUE(clients.back()->send(get_with("/huge.js.br", "Accept-Encoding: gzip, deflate\r\n")));
  }
  ASSERT_TRUE(eventually([&] { return room.waiting() == kClients - 2; }));
  EXPECT_EQ(room.in_use(), 2 * charge);
  // Sent coded, nothing waits.
  Client coded_client(service->port());
  ASSERT_TRUE(coded_client.send(get_with("/huge.js.br", "Accept-Encoding: br\r\n")));
  std::optional<Response> response = coded_client.read_response();
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->body == coded);

  for (auto& client : clients) {
    response = client->read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_LE(room.in_use(), room.capacity());
    const std::optional<std::string> body = client->read_chunked_body();
    ASSERT_TRUE(body);
    EXPECT_TRUE(*body == content);
  }
  EXPECT_TRUE(eventually([&] { return room.in_use() == 0; }));

  // Too long a wait: 503, and the connection closes; the room is left as it was.
  limits.decoding_wait = 100ms;
  DecodingRoom one(charge);
  limits.decoding_room = &one;
  auto short_wait = serve(false, limits);
  Client holder(short_wait->port());
  ASSERT_TRUE(holder.send(get_with("/huge.js.br", "")));
  ASSERT_TRUE(eventually([&] { return one.in_use() == charge; }));
  Client late(short_wait->port());
  ASSERT_TRUE(late.send(get_with("/huge.js.br", "")));
  response = late.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 503);
  EXPECT_TRUE(late.closed_within(kWait));
  EXPECT_EQ(one.waiting(), 0u);
  response = holder.read_response();
  ASSERT_TRUE(response);
  const std::optional<std::string> body = holder.read_chunked_body();
  ASSERT_TRUE(body);
  EXPECT_TRUE(*body == content);
}

}  // namespace
}  // namespace tollamo::http
