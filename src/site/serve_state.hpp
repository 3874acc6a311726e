// ServeState: what one running server answers from. Immutable and shared by all requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "site/file_source.hpp"
#include "site/trust_offer.hpp"

namespace tollamo::site {

// What a path names on the file system (see probe_path). Replaceable so that a test can stand
// in for a slow or hung file system.
using ProbeFunction = std::function<EntryStatus(const std::filesystem::path&)>;

struct ServeState {
  std::filesystem::path root;                 // root_dir as configured, not normalised
  std::vector<std::string> index_candidates;  // index_file (if set), then the built-in names
  bool spa_fallback = false;
  // Live reload: the server's change counter, raised by whoever watches the folder (shared so
  // it survives a restart of the server). Null: live reload is off.
  std::shared_ptr<const std::atomic<std::uint64_t>> live_counter;
  ProbeFunction probe;  // empty: probe_path
  // Every answer says the page is cross-origin isolated (opener and embedder policies).
  bool cross_origin_isolation = false;
  // HTTPS: the authority a device is offered to trust, on the trust paths. Null: HTTPS is off
  // and those paths are ordinary files.
  std::shared_ptr<const TrustOffer> trust;

  EntryStatus probe_entry(const std::filesystem::path& path) const {
    return probe ? probe(path) : probe_path(path);
  }
};

std::shared_ptr<const ServeState> make_serve_state(
    const std::string& root_dir, const std::string& index_file, bool spa_fallback,
    ProbeFunction probe = {}, bool cross_origin_isolation = false,
    std::shared_ptr<const std::atomic<std::uint64_t>> live_counter = nullptr,
    std::shared_ptr<const TrustOffer> trust = nullptr);

}  // namespace tollamo::site
