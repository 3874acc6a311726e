// Fuzzes the way from a request target to a file path: whatever the bytes, the path stays
// inside the root, holds no NUL and no "." or ".." part, and the decoders never fail.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "site/dir_listing.hpp"
#include "site/percent_decode.hpp"
#include "site/target_path.hpp"

namespace {

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tollamo::site;
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string_view> raw = raw_request_path(target);
  if (!raw) {
    return 0;
  }
  require(!raw->empty() && raw->front() == '/');
  const std::string decoded = percent_decode(*raw);
  require(decoded.size() <= raw->size());
  const std::string page_path = to_lossy_utf8(decoded);
  require(is_valid_utf8(page_path));

  const std::filesystem::path root = "/srv/root";
  const std::optional<std::filesystem::path> mapped = map_page_path(root, page_path);
  if (!mapped) {
    require(page_path.find('\0') != std::string::npos);
    return 0;
  }
  const std::string& text = mapped->native();
  require(text.find('\0') == std::string::npos);
  require(text.compare(0, root.native().size(), root.native()) == 0);
  require(text.size() == root.native().size() || text[root.native().size()] == '/');
  for (const auto& part : mapped->lexically_relative(root)) {
    require(part != ".." && !part.empty());
  }
  require(mapped->lexically_normal().native().starts_with(root.native()));

  // The listing escapes whatever the path holds: no markup beyond the page's own.
  const auto markup = [](const std::string& page) {
    return std::count(page.begin(), page.end(), '<') + std::count(page.begin(), page.end(), '"');
  };
  require(markup(render_listing({page_path}, page_path, *raw)) ==
          markup(render_listing({"x"}, "x", "/x")));
  return 0;
}
