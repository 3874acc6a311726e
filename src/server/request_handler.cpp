#include "server/request_handler.hpp"

#include <optional>
#include <system_error>

#include "config/utf8_path.hpp"
#include "server/dir_listing.hpp"
#include "server/percent_decode.hpp"
#include "server/target_path.hpp"

namespace tollamo::server {

namespace {

bool is_existing_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::status(path, ec));
}

// The first index candidate that is a regular file (links followed) inside `folder`. Joining
// follows the path rules: an absolute configured name replaces the folder.
std::optional<std::filesystem::path> find_home_page(const ServeState& state,
                                                    const std::filesystem::path& folder) {
  for (const std::string& candidate : state.index_candidates) {
    std::filesystem::path path = folder / config::path_from_utf8(candidate);
    if (is_existing_regular_file(path)) {
      return path;
    }
  }
  return std::nullopt;
}

Reply file_reply(std::filesystem::path path) {
  Reply reply;
  reply.kind = Reply::Kind::file;
  reply.file = std::move(path);
  return reply;
}

}  // namespace

Reply handle_request(const ServeState& state, std::string_view target) {
  const std::optional<std::string_view> raw_path = raw_request_path(target);
  if (!raw_path) {
    return Reply{};
  }
  const std::string page_path = to_lossy_utf8(percent_decode(*raw_path));
  // A name no file can have (NUL) is simply missing: it may still get the fallback page.
  if (const std::optional<std::filesystem::path> mapped = map_page_path(state.root, page_path)) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(*mapped, ec);
    if (std::filesystem::is_directory(status)) {
      if (std::optional<std::filesystem::path> home = find_home_page(state, *mapped)) {
        return file_reply(std::move(*home));
      }
      Reply reply;
      reply.kind = Reply::Kind::listing;
      reply.listing = render_listing(list_entry_names(*mapped), page_path, *raw_path);
      return reply;
    }
    if (std::filesystem::is_regular_file(status)) {
      return file_reply(*mapped);
    }
  }
  if (state.spa_fallback) {
    if (std::optional<std::filesystem::path> home = find_home_page(state, state.root)) {
      return file_reply(std::move(*home));
    }
  }
  return Reply{};
}

}  // namespace tollamo::server
