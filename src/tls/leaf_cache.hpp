// The server certificate of one running HTTPS server, chosen per connection by the local address
// the client reached. A leaf is made at the server's start for the current addresses and made
// anew when a client reaches an address it does not cover (the machine joined another network),
// or when it is within 30 days of its end. Thread-safe: every loop of the server asks it.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tls/authority.hpp"
#include "tls/server_context.hpp"

namespace tollamo::tls {

class LeafCache {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // `lan_addresses`: the machine's current LAN IPv4 addresses (dotted quads), asked when a leaf
  // is made; `host_name`: for `HOSTNAME.local`. `now` is replaceable for tests.
  LeafCache(std::shared_ptr<const Authority> authority,
            std::function<std::vector<std::string>()> lan_addresses, std::string host_name,
            Clock now = {});

  // Makes the first leaf; the start of the server fails with its error.
  config::Result<void> prepare();
  // The context for a connection that reached `local`; null when no leaf can be made.
  ServerContext context_for(const boost::asio::ip::address& local);
  // The names the current leaf covers (for tests and the log of nothing secret).
  LeafNames current_names();

 private:
  // Signs a leaf for the current LAN addresses, 127.0.0.1, `extra` (when not 0), localhost and
  // HOSTNAME.local, and makes it the current one. mutex_ held.
  config::Result<void> mint_locked(std::uint32_t extra);
  bool covers_locked(std::uint32_t address) const;

  const std::shared_ptr<const Authority> authority_;
  const std::function<std::vector<std::string>()> lan_addresses_;
  const std::string host_name_;
  const Clock now_;

  std::mutex mutex_;
  ServerContext context_;                            // guarded by mutex_
  LeafNames names_;                                  // guarded by mutex_
  std::vector<std::uint32_t> covered_;               // guarded by mutex_: names_.ipv4 as numbers
  std::chrono::system_clock::time_point not_after_;  // guarded by mutex_
};

}  // namespace tollamo::tls
