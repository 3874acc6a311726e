// One server's leaf and its TLS context, minted anew when a client reaches an address the leaf
// does not cover or when the leaf nears its end.
#include "tls/leaf_cache.hpp"

#include <openssl/crypto.h>

#include <algorithm>

#include "tls/names.hpp"

namespace tollamo::tls {
namespace {

constexpr auto kRenewBefore = std::chrono::hours(24) * 30;
constexpr std::uint32_t kLoopback = (127u << 24) | 1u;

}  // namespace

LeafCache::LeafCache(std::shared_ptr<const Authority> authority,
                     std::function<std::vector<std::string>()> lan_addresses, std::string host_name,
                     Clock now)
    : authority_(std::move(authority)),
      lan_addresses_(std::move(lan_addresses)),
      host_name_(std::move(host_name)),
      now_(now ? std::move(now) : Clock(&std::chrono::system_clock::now)) {}

config::Result<void> LeafCache::prepare() {
  const std::lock_guard<std::mutex> hold(mutex_);
  return mint_locked(0);
}

ServerContext LeafCache::context_for(const boost::asio::ip::address& local) {
  std::uint32_t reached = 0;
  if (local.is_v4()) {
    reached = local.to_v4().to_uint();
  } else if (local.is_v6() && local.to_v6().is_v4_mapped()) {
    reached = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, local.to_v6()).to_uint();
  }
  const std::lock_guard<std::mutex> hold(mutex_);
  // An address outside the constraint cannot be signed for: the current leaf is all there is.
  const bool uncovered = reached != 0 && permitted_ipv4(reached) && !covers_locked(reached);
  // A leaf cut short by the authority's own end would only be cut short again.
  const bool ending = now_() + kRenewBefore >= not_after_ && not_after_ < authority_->not_after();
  if (context_ && !uncovered && !ending) {
    return context_;
  }
  if (!mint_locked(uncovered ? reached : 0)) {
    return nullptr;
  }
  return context_;
}

LeafNames LeafCache::current_names() {
  const std::lock_guard<std::mutex> hold(mutex_);
  return names_;
}

bool LeafCache::covers_locked(std::uint32_t address) const {
  return std::find(covered_.begin(), covered_.end(), address) != covered_.end();
}

config::Result<void> LeafCache::mint_locked(std::uint32_t extra) {
  LeafNames asked;
  asked.ipv4 = lan_addresses_ ? lan_addresses_() : std::vector<std::string>{};
  asked.ipv4.push_back(format_ipv4(kLoopback));
  if (extra != 0) {
    asked.ipv4.push_back(format_ipv4(extra));
  }
  asked.dns.push_back("localhost");
  if (std::optional<std::string> local_name = local_name_for_host(host_name_)) {
    asked.dns.push_back(std::move(*local_name));
  }
  config::Result<Leaf> leaf = authority_->sign(asked, now_());
  if (!leaf) {
    return config::Error{leaf.error()};
  }
  config::Result<ServerContext> context = make_server_context(leaf->certificate_pem, leaf->key_pem);
  OPENSSL_cleanse(leaf->key_pem.data(), leaf->key_pem.size());
  if (!context) {
    return config::Error{context.error()};
  }
  context_ = std::move(*context);
  names_ = std::move(leaf->names);
  not_after_ = leaf->not_after;
  covered_.clear();
  for (const std::string& text : names_.ipv4) {
    covered_.push_back(*parse_ipv4(text));
  }
  return {};
}

}  // namespace tollamo::tls
