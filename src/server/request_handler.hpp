// One request target in, the chosen answer out: file, folder listing or not found. The steps
// are decode -> map into the root -> choose the answer; sending it is the connection's job.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "server/file_source.hpp"
#include "server/serve_state.hpp"

namespace tollamo::server {

struct Answer {
  enum class Kind { file, listing, redirect, not_found };
  Kind kind = Kind::not_found;
  std::filesystem::path file;  // kind == file: the file to send (it may still fail to open)
  FileIdentity identity;       // kind == file: the version seen while choosing
  std::shared_ptr<const std::string> listing;  // kind == listing: the complete page
  std::string location;  // kind == redirect: where the folder asked for without "/" is
};

// Every method gets the same answer; only the target's path is read. Looks at the file system
// afresh each time, listings included; a failing query counts as a missing entry, so the worst
// answer is 404.
Answer handle_request(const ServeState& state, std::string_view target);

}  // namespace tollamo::server
