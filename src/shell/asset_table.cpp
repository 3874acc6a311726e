// Looking up embedded page files, and inflating their gzip streams.
#include "shell/asset_table.hpp"

#include <zlib.h>

namespace tollamo::shell {

const Asset* find_asset(std::span<const Asset> assets, std::string_view path) {
  for (const Asset& a : assets) {
    if (a.path == path) {
      return &a;
    }
  }
  return nullptr;
}

std::optional<std::string> inflate_asset(const Asset& asset) {
  if (!asset.gzip) {
    return std::nullopt;
  }
  // One spare byte, so a stream longer than recorded fails instead of being cut silently.
  std::string out(asset.raw_size + 1, '\0');
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {  // 16: a gzip wrapper, not zlib's own
    return std::nullopt;
  }
  z.next_in = const_cast<Bytef*>(asset.gzip);
  z.avail_in = static_cast<uInt>(asset.gzip_size);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int r = inflate(&z, Z_FINISH);
  const std::size_t n = out.size() - z.avail_out;
  const bool whole = r == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole || n != asset.raw_size) {
    return std::nullopt;
  }
  out.resize(n);
  return out;
}

}  // namespace tollamo::shell
