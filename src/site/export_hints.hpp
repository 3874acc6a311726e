// What a folder looks like it needs to run, told to the editor before the user saves. So far one
// hint: an export that runs WebAssembly with threads, which browsers allow only on cross-origin
// isolated pages. The rule is simple on purpose, and errs towards saying nothing:
//   - a ".pck" file beside a ".wasm" file in the folder itself (a game engine's web export), or
//   - an HTML file in the folder itself whose first 256 KiB name "SharedArrayBuffer" or
//     "crossOriginIsolated" (a page that checks for what isolation gives).
// Subfolders are not looked into, and at most 16 HTML files are read.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tollamo::site {

// The names (valid UTF-8, U+FFFD where not) that show the folder needs isolation, in the
// order found; empty when nothing does, or the folder cannot be read.
std::vector<std::string> isolation_evidence(const std::filesystem::path& folder);

}  // namespace tollamo::site
