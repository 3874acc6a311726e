// Listening sockets on Windows: exclusive use of the address, kept out of child processes.
#include <windows.h>
#include <winsock2.h>

#include <boost/asio/detail/socket_option.hpp>

#include "manager/platform.hpp"

namespace tollamo::manager::platform {

boost::system::error_code prepare_listener(boost::asio::ip::tcp::acceptor& acceptor) {
  const SOCKET s = acceptor.native_handle();
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  // Not SO_REUSEADDR: on Windows it lets a second socket take over a port another program
  // listens on, so a taken port would not fail the bind. Exclusive use makes every later bind
  // of the same port fail with WSAEADDRINUSE, also one on the wildcard address.
  boost::system::error_code ec;
  acceptor.set_option(
      boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
  return ec;
}

}  // namespace tollamo::manager::platform
