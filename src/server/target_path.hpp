// How a request target is mapped into the served folder: the raw path of the target, and the
// piece-wise mapping of the decoded page path that can never leave the root.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tollamo::server {

// The path of a request target without query or fragment, still percent-encoded; "" counts as
// "/". Origin form ("/a?b") and absolute form ("http://host/a") have one; anything else ("*",
// "host:port") has none and is answered as not found.
std::optional<std::string_view> raw_request_path(std::string_view target);

// Appends each "/"-separated piece of `page_path` to `root`, skipping empty, "." and ".."
// pieces and any piece that is not made of ordinary names (a root or drive prefix, a ".."
// component inside it). Nothing: the page path holds a NUL byte, which no file name can
// contain; truncating the name there would open a different file.
std::optional<std::filesystem::path> map_page_path(const std::filesystem::path& root,
                                                   std::string_view page_path);

}  // namespace tollamo::server
