#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

#include "shell/asset_table.hpp"

namespace tollamo::shell {
namespace {

std::string compress(const std::string& raw) {
  std::size_t n = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
  std::string out(n, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                    raw.size(), reinterpret_cast<const std::uint8_t*>(raw.data()),
                                    &n, reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

Asset asset_of(std::string_view path, const std::string& packed, std::size_t raw_size) {
  return {path, "text/plain; charset=utf-8", reinterpret_cast<const unsigned char*>(packed.data()),
          packed.size(), raw_size};
}

TEST(AssetTable, DecompressesStoredFilesExactly) {
  const std::string page = "<!doctype html><title>Tollamo — 本地 HTTP Server 管理</title>";
  const std::string empty;
  const std::string page_br = compress(page), empty_br = compress(empty);
  const std::vector<Asset> table = {asset_of("/index.html", page_br, page.size()),
                                    asset_of("/empty.js", empty_br, 0)};
  const Asset* a = find_asset(table, "/index.html");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(decompress_asset(*a), page);
  const Asset* e = find_asset(table, "/empty.js");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(decompress_asset(*e), "");
  EXPECT_EQ(find_asset(table, "/INDEX.html"), nullptr);
  EXPECT_EQ(find_asset(table, "index.html"), nullptr);
}

TEST(AssetTable, RejectsDamagedOrMislabelledStreams) {
  const std::string text(5000, 'x');
  std::string packed = compress(text);
  SCOPED_TRACE("recorded size too small");
  EXPECT_EQ(decompress_asset(asset_of("/a.txt", packed, text.size() - 1)), std::nullopt);
  SCOPED_TRACE("recorded size too large");
  EXPECT_EQ(decompress_asset(asset_of("/a.txt", packed, text.size() + 1)), std::nullopt);
  SCOPED_TRACE("truncated stream");
  const std::string cut = packed.substr(0, packed.size() - 1);
  EXPECT_EQ(decompress_asset(asset_of("/a.txt", cut, text.size())), std::nullopt);
  SCOPED_TRACE("garbage");
  const std::string junk = "not brotli at all";
  EXPECT_EQ(decompress_asset(asset_of("/a.txt", junk, 10)), std::nullopt);
}

}  // namespace
}  // namespace tollamo::shell
