// ServeState: what one running server answers from. Immutable and shared by all requests.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tollamo::server {

struct ServeState {
  std::filesystem::path root;                 // root_dir as configured, not normalised
  std::vector<std::string> index_candidates;  // index_file (if set), then the built-in names
  bool spa_fallback = false;
};

std::shared_ptr<const ServeState> make_serve_state(const std::string& root_dir,
                                                   const std::string& index_file,
                                                   bool spa_fallback);

}  // namespace tollamo::server
