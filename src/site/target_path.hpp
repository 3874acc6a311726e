// How a request target is mapped into the served folder: the raw path of the target, and the
// piece-wise mapping of the decoded page path that can never leave the root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tollamo::site {

// The path of a request target without query or fragment, still percent-encoded; "" counts as
// "/". Origin form ("/a?b") and absolute form ("http://host/a") have one; anything else ("*",
// "host:port") has none and is answered as not found.
std::optional<std::string_view> raw_request_path(std::string_view target);

// Where a folder asked for without its trailing "/" is found: its raw path with "/" added, and
// the target's query. Relative links of the folder's page resolve below the folder only there.
// Leading slashes collapse to one, so the value never reads as another host ("//host/"), and
// bytes a header cannot hold as they are go percent-encoded.
std::string folder_location(std::string_view target, std::string_view raw_path);

// Appends each "/"-separated piece of `page_path` to `root`, skipping empty, "." and ".."
// pieces. `page_path` is the decoded bytes, which need not be UTF-8: a name that is not text is
// reached by its bytes. Nothing (a name that cannot exist, answered as missing): the page path
// holds a NUL byte, which no file name can contain (truncating the name there would open a
// different file), or, on Windows, bytes that are no UTF-8 or a piece that is not made of plain
// names (a root or drive prefix, a ".." component between backslashes, a stream, a trailing dot
// or blank, a device name).
std::optional<std::filesystem::path> map_page_path(const std::filesystem::path& root,
                                                   std::string_view page_path);

}  // namespace tollamo::site
