#include "site/serve_state.hpp"

#include "config/utf8_path.hpp"

namespace tollamo::site {

namespace {

// Tried in this order in every requested folder, after a configured home page.
constexpr const char* kDefaultIndexNames[] = {"index.html", "index.htm", "main.html", "main.htm",
                                              "default.html"};

}  // namespace

std::shared_ptr<const ServeState> make_serve_state(
    const std::string& root_dir, const std::string& index_file, bool spa_fallback,
    ProbeFunction probe, bool cross_origin_isolation,
    std::shared_ptr<const std::atomic<std::uint64_t>> live_counter,
    std::shared_ptr<const TrustOffer> trust) {
  auto state = std::make_shared<ServeState>();
  state->root = config::path_from_utf8(root_dir);
  // A configured name is used verbatim; if it repeats a default, it is simply tried twice.
  if (!index_file.empty()) {
    state->index_candidates.push_back(index_file);
  }
  for (const char* name : kDefaultIndexNames) {
    state->index_candidates.emplace_back(name);
  }
  state->spa_fallback = spa_fallback;
  state->probe = std::move(probe);
  state->cross_origin_isolation = cross_origin_isolation;
  state->live_counter = std::move(live_counter);
  state->trust = std::move(trust);
  return state;
}

}  // namespace tollamo::site
