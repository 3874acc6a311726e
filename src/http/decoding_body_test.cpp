#include "http/decoding_body.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/http_test_site.hpp"

namespace tollamo::http {
namespace {

using testing_support::TestFolder;

std::string brotli(std::string_view data, int quality = 5, int window_bits = 22,
                   bool large_window = false) {
  BrotliEncoderState* encoder = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  BrotliEncoderSetParameter(encoder, BROTLI_PARAM_QUALITY, quality);
  BrotliEncoderSetParameter(encoder, BROTLI_PARAM_LGWIN, window_bits);
  BrotliEncoderSetParameter(encoder, BROTLI_PARAM_LARGE_WINDOW, large_window ? 1 : 0);
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 1024, '\0');
  std::size_t in_left = data.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t out_left = out.size();
  auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
  EXPECT_TRUE(BrotliEncoderCompressStream(encoder, BROTLI_OPERATION_FINISH, &in_left, &next_in,
                                          &out_left, &next_out, nullptr));
  EXPECT_TRUE(BrotliEncoderIsFinished(encoder));
  BrotliEncoderDestroyInstance(encoder);
  out.resize(out.size() - out_left);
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

// A decoder's own memory is what its charge allows: the window its stream announces and the
// most brotli's tables can take, whatever quality made the file; and no more: a stream asking
// for brotli's large window (which browsers refuse too) does not decode, and a decoder given
// less room than its charge fails cleanly instead of taking more.
TEST(DecodingRoom, ADecoderHoldsNoMoreThanItsCharge) {
  TestFolder dir;
  const std::string content = testing_support::pattern(3 * 1024 * 1024);
  struct Case {
    std::string name;
    std::string coded;
    Coding coding;
    std::uint64_t window;  // 0: does not decode
  };
  std::vector<Case> cases;
  for (const int bits : {10, 16, 17, 18, 22, 24}) {
    cases.push_back({"w" + std::to_string(bits) + ".br", brotli(content, 5, bits), Coding::brotli,
                     std::uint64_t{1} << bits});
  }
  // Quality 11 uses the most prefix codes per meta-block.
  cases.push_back({"q11.br", brotli(content.substr(0, 512 * 1024), 11, 24), Coding::brotli,
                   std::uint64_t{1} << 24});
  cases.push_back({"large.br", brotli(content, 5, 26, true), Coding::brotli, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<const site::FileSource> file(
        new site::FileSource(*site::FileSource::open_regular(dir.write(c.name, c.coded))));
    const std::uint64_t charge = decoding_charge(c.coding, *file, file->size());
    DecodingRoom room(charge);
    ASSERT_TRUE(room.try_take(charge));
    FileDecoder decoder(c.coding, file, file->size(), RoomLease(room, charge));
    std::string out;
    std::string piece(16 * 1024, '\0');
    std::optional<std::size_t> got;
    while ((got = decoder.read(piece)) && !decoder.at_end()) {
      out.append(piece, 0, *got);
    }
    EXPECT_EQ(got.has_value(), c.window != 0);
    if (c.window != 0) {
      out.append(piece, 0, *got);
      EXPECT_TRUE(out == (c.name == "q11.br" ? content.substr(0, 512 * 1024) : content));
      // The window is really held, and the charge is not far above it.
      EXPECT_GE(decoder.peak_allocated(), c.window);
      EXPECT_LT(charge, c.window + 3 * 1024 * 1024);
    }
  }
  // Too little room: the decoder fails rather than take more.
  const std::shared_ptr<const site::FileSource> file(new site::FileSource(
      *site::FileSource::open_regular(dir.write("short.br", brotli(content, 5, 22)))));
  DecodingRoom room(2 * 1024 * 1024);
  ASSERT_TRUE(room.try_take(room.capacity()));
  DecodedBody body(FileDecoder(Coding::brotli, file, file->size(), RoomLease(room, room.capacity())),
                   DecodedBody::Framing::plain, {});
  std::string out;
  EXPECT_FALSE(decode_all(body, out));
}

// Room goes to waiters in the order they came; a newcomer does not pass them; a waiter that
// leaves lets those behind it through; a charge larger than the room runs alone.
TEST(DecodingRoom, GivesRoomInTurn) {
  DecodingRoom room(100);
  std::vector<int> order;
  ASSERT_TRUE(room.try_take(60));
  const std::uint64_t big = room.wait(70, [&] { order.push_back(1); });
  const std::uint64_t small = room.wait(30, [&] { order.push_back(2); });
  EXPECT_FALSE(room.try_take(10));  // 40 are free, but others wait
  EXPECT_EQ(room.waiting(), 2u);
  room.give_back(60);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(room.end_wait(big));
  EXPECT_TRUE(room.end_wait(small));
  EXPECT_EQ(room.in_use(), 100u);
  room.give_back(100);

  ASSERT_TRUE(room.try_take(50));
  const std::uint64_t left = room.wait(80, [&] { order.push_back(3); });
  const std::uint64_t behind = room.wait(20, [&] { order.push_back(4); });
  EXPECT_FALSE(room.end_wait(left));
  EXPECT_EQ(order.back(), 4);
  EXPECT_TRUE(room.end_wait(behind));
  room.give_back(70);

  EXPECT_TRUE(room.try_take(500));
  EXPECT_FALSE(room.try_take(1));
  room.give_back(500);
  EXPECT_EQ(room.in_use(), 0u);
}

}  // namespace
}  // namespace tollamo::http
