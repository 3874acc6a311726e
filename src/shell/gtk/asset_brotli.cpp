// Decompressing embedded page files from their brotli streams (the webview's path).
#include <brotli/decode.h>

#include <cstdint>

#include "shell/asset_table.hpp"

namespace tollamo::shell {

std::optional<std::string> decompress_asset(const Asset& asset) {
  if (!asset.data) {
    return std::nullopt;
  }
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
