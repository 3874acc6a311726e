#include "http/decoding_body.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>

#include "http/http_test_site.hpp"

namespace tollamo::http {
namespace {

using testing_support::TestFolder;

std::string brotli(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Decodes `file` into pieces until the end or a failure; whether it got to the end whole.
bool decode_all(DecodedBody& body, std::string& out) {
  do {
    if (!body.decode_next()) {
      return false;
    }
    out += body.piece();
  } while (!body.finished());
  return true;
}

// With the length a first pass gave, the bytes must come to it exactly: a file changed in
// place between the passes gives more or fewer, and the answer must not claim them.
TEST(DecodedBody, HoldsToTheLengthItWasGiven) {
  TestFolder dir;
  const std::string content = testing_support::pattern(100 * 1024);
  const auto path = dir.write("a.bin.br", brotli(content));
  const std::shared_ptr<const site::FileSource> file(
      new site::FileSource(*site::FileSource::open_regular(path)));
  for (const std::uint64_t length : {content.size() - 1, content.size(), content.size() + 1}) {
    SCOPED_TRACE(length);
    DecodedBody body(FileDecoder(Coding::brotli, file, file->size()), DecodedBody::Framing::plain,
                     {}, length);
    std::string out;
    const bool whole = decode_all(body, out);
    EXPECT_EQ(whole, length == content.size());
    if (whole) {
      EXPECT_TRUE(out == content);
    }
  }
  // Chunked, the last chunk follows the last piece.
  DecodedBody chunked(FileDecoder(Coding::brotli, file, file->size()),
                      DecodedBody::Framing::chunked, {});
  std::string wire;
  do {
    ASSERT_TRUE(chunked.decode_next());
    wire += chunked.wire();
  } while (!chunked.finished());
  EXPECT_TRUE(wire.starts_with("4000\r\n"));
  EXPECT_TRUE(wire.ends_with("\r\n0\r\n\r\n"));
}

}  // namespace
}  // namespace tollamo::http
