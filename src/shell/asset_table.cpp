// Looking up and decompressing embedded page files.
#include "shell/asset_table.hpp"

#include <brotli/decode.h>

#include <cstdint>

namespace tollamo::shell {

const Asset* find_asset(std::span<const Asset> assets, std::string_view path) {
  for (const Asset& a : assets) {
    if (a.path == path) {
      return &a;
    }
  }
  return nullptr;
}

std::optional<std::string> decompress_asset(const Asset& asset) {
  // One spare byte: the decoder needs a non-empty buffer, and a stream longer than recorded
  // then fails instead of being cut silently.
  std::string out(asset.raw_size + 1, '\0');
  std::size_t n = out.size();
  const auto r = BrotliDecoderDecompress(asset.size, asset.data, &n,
                                         reinterpret_cast<std::uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || n != asset.raw_size) {
    return std::nullopt;
  }
  out.resize(n);
  return out;
}

}  // namespace tollamo::shell
