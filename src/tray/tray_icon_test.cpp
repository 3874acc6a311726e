// Decodes the embedded tray image independently of any image library and checks every pixel.
#include "tray/tray_icon.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tollamo::tray {
namespace {

// PNG stores its numbers with the highest byte first: 00 00 00 2c reads as 44. Needs four readable
// bytes at p.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct Png {
  std::uint32_t width = 0, height = 0;
  int depth = 0, color_type = 0, interlace = 0;
  std::vector<std::uint8_t> idat;
  bool ended = false;
};

// Walks the chunks, checking each CRC.
Png read_chunks(std::span<const std::uint8_t> bytes) {
  Png png;
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(bytes.size() > 8 && std::equal(signature, signature + 8, bytes.begin()));
  std::size_t at = 8;
  // A chunk has 12 bytes besides its data: four each for length, type and CRC. Fewer bytes than
  // that cannot hold another chunk, so the walk ends.
  while (at + 12 <= bytes.size() && !png.ended) {
    const std::uint32_t length = be32(&bytes[at]);
    // Checked before the data or the CRC is read, as both lie at offsets taken from the length.
    if (at + 12 + length > bytes.size()) {
      ADD_FAILURE() << "chunk runs past the end";
      break;
    }
    const std::uint8_t* type = &bytes[at + 4];
    const std::uint8_t* data = type + 4;
    // The CRC covers the type and the data but not the length field, hence length + 4 bytes
    // starting at the type.
    const auto crc = crc32(crc32(0, nullptr, 0), type, length + 4);
    EXPECT_EQ(crc, be32(data + length)) << std::string(type, type + 4);
    const std::string name(type, type + 4);
    if (name == "IHDR") {
      png.width = be32(data);
      png.height = be32(data + 4);
      png.depth = data[8];
      png.color_type = data[9];
      png.interlace = data[12];
    } else if (name == "IDAT") {
      // Several IDAT chunks are pieces of one zlib stream, so they are joined before anything is
      // inflated.
      png.idat.insert(png.idat.end(), data, data + length);
    } else if (name == "IEND") {
      png.ended = true;
    }
    at += 12 + length;
  }
  EXPECT_EQ(at, bytes.size()) << "bytes after IEND";
  return png;
}

// Picks the neighbour closest to a + b - c, with ties going to a, then b. For a=10, b=20, c=15 the
// estimate is 15, so c wins.
int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// RGBA rows after undoing the per-row filters.
std::vector<std::uint8_t> pixels(const Png& png) {
  const std::size_t stride = png.width * 4;
  // Each row has one filter byte before its pixels: at 44 x 44 that is 44 * (176 + 1) = 7788
  // bytes.
  std::vector<std::uint8_t> raw(png.height * (stride + 1));
  uLongf raw_size = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &raw_size, png.idat.data(), png.idat.size()), Z_OK);
  EXPECT_EQ(raw_size, raw.size());
  std::vector<std::uint8_t> out(png.height * stride);
  for (std::size_t y = 0; y < png.height; ++y) {
    const int filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    std::uint8_t* row = &out[y * stride];
    for (std::size_t i = 0; i < stride; ++i) {
      // The neighbours are bytes already restored in out: a is the same channel one pixel to the
      // left, b the one above, c above and left. Outside the image they count as 0.
      const int a = i >= 4 ? row[i - 4] : 0;
      const int b = y > 0 ? row[i - stride] : 0;
      const int c = i >= 4 && y > 0 ? row[i - stride - 4] : 0;
      const int predictor[] = {0, a, b, (a + b) / 2, paeth(a, b, c)};
      EXPECT_LE(filter, 4);
      // The sum wraps at 256, so 250 + 10 gives 4. An unknown filter has already failed the check
      // above and uses entry 0 here, to stay inside the array.
      row[i] = static_cast<std::uint8_t>(in[i] + predictor[filter <= 4 ? filter : 0]);
    }
  }
  return out;
}

// Three bars, 29 x 6 from column 8 at rows 8, 19, 30; rows 1 and 6 of a bar lose two pixels at
// each end, rows 2 and 5 one pixel.
bool on_bar(int x, int y) {
  for (int top : {8, 19, 30}) {
    const int row = y - top;
    if (row >= 0 && row < 6) {
      const int inset = (row == 0 || row == 5) ? 2 : (row == 1 || row == 4) ? 1 : 0;
      // The first row has inset 2 and spans x 10 to 34, which is 25 pixels; a middle row spans 8
      // to 36, which is 29.
      return x >= 8 + inset && x < 37 - inset;
    }
  }
  return false;
}

TEST(TrayIcon, IsA44PxRgbaPngOfThreeRoundedBlackBars) {
  const auto bytes = tray_icon_png();
  EXPECT_LT(bytes.size(), 200u);  // stored once in the executable; it is tiny
  const Png png = read_chunks(bytes);
  ASSERT_TRUE(png.ended);
  ASSERT_EQ(png.width, 44u);
  ASSERT_EQ(png.height, 44u);
  ASSERT_EQ(png.depth, 8);
  ASSERT_EQ(png.color_type, 6);  // RGBA
  ASSERT_EQ(png.interlace, 0);
  const auto rgba = pixels(png);
  ASSERT_EQ(rgba.size(), 44u * 44u * 4u);
  int opaque = 0;
  for (int y = 0; y < 44; ++y) {
    for (int x = 0; x < 44; ++x) {
      const std::uint8_t* p = &rgba[(y * 44 + x) * 4];
      const std::uint8_t alpha = on_bar(x, y) ? 255 : 0;
      ASSERT_EQ(p[3], alpha) << "x=" << x << " y=" << y;
      if (alpha) {
        // The OR is zero only when red, green and blue are all zero.
        ASSERT_EQ(p[0] | p[1] | p[2], 0) << "bar pixel not black at x=" << x << " y=" << y;
        ++opaque;
      }
    }
  }
  // Counts 3 * 162 = 486 pixels from the row widths, which checks on_bar itself as well as the
  // image.
  EXPECT_EQ(opaque, 3 * (25 + 27 + 29 + 29 + 27 + 25));
}

}  // namespace
}  // namespace tollamo::tray
