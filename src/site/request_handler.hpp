// src/site, the site: one request target in, the chosen answer out, from a folder. It decodes
// the target, maps it into the root (Windows names included), chooses a file, a listing, a
// redirect, the fallback page or not found, names the media type, and reads ranges and files.
// It must not know sockets, connections, event loops or how an answer is sent (that is
// src/http), nor the manager, the shell or the configuration file.
//
// handle_request runs the steps decode -> map into the root -> choose the answer; sending it is
// the connection's job.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "site/file_source.hpp"
#include "site/serve_state.hpp"

namespace tollamo::site {

struct Answer {
  // script: a generated script (`listing` holds it); live_socket: the live reload socket's path.
  enum class Kind { file, listing, redirect, not_found, script, live_socket };
  Kind kind = Kind::not_found;
  std::filesystem::path file;  // kind == file: the file to send (it may still fail to open)
  FileIdentity identity;       // kind == file: the version seen while choosing
  std::string_view content_type;  // kind == file or script (static storage)
  // Bytes sent after the file's own (kind == file): the live reload line of an HTML page. An
  // answer with a trailer offers no ranges.
  std::string trailer;
  // kind == file, a precompressed file (precompressed.hpp): the coding its bytes are in, "br" or
  // "gzip", and content_type is the type of what they decode to. Empty for every other file.
  std::string_view content_encoding;
  // kind == file: a text type, whose charset its first bytes tell (text_charset.hpp).
  bool charset_from_bytes = false;
  std::shared_ptr<const std::string> listing;  // kind == listing: the complete page
  std::string location;  // kind == redirect: where the folder asked for without "/" is
};

// Every method gets the same answer; only the target's path is read. Looks at the file system
// afresh each time, listings included; a failing query counts as a missing entry, so the worst
// answer is 404.
// `in_frame`: the request says it loads a frame (sec-fetch-dest), whose page gets no live
// reload line, so a page with frames reloads once.
Answer handle_request(const ServeState& state, std::string_view target, bool in_frame = false);

}  // namespace tollamo::site
