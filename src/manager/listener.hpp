// Binding a server's listening socket, and the address it is shared under.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string>

#include "config/result.hpp"

namespace tollamo::manager {

struct BoundListener {
  boost::asio::ip::tcp::acceptor acceptor;
  std::uint16_t port = 0;  // the actual port (the system's pick for a configured 0)
};

// 127.0.0.1 (or 0.0.0.0 with LAN access) on `port`. Address in use gives
// "端口 {port} 已被其他进程占用"; other failures the system text plus " (os error {code})".
config::Result<BoundListener> bind_listener(const boost::asio::any_io_executor& executor,
                                            std::uint16_t port, bool lan_access);

// "http://{host}:{port}/" with host 127.0.0.1 or, with LAN access, lan_address() if any. With
// `https`, a LAN address is given as "https://": a phone needs the secure context, while the
// browsers on this machine already treat http://127.0.0.1 as secure.
std::string server_url(bool lan_access, std::uint16_t port, bool https = false);

}  // namespace tollamo::manager
