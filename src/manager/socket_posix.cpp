// Socket flags that Asio leaves at the system default.
#include <fcntl.h>

#include "manager/platform.hpp"

namespace tollamo::manager::platform {

boost::system::error_code prepare_listener(boost::asio::ip::tcp::acceptor& acceptor) {
  const int fd = acceptor.native_handle();
  const int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) {
    fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  // Lets a restart bind while old connections linger in TIME_WAIT. On Linux it never lets a
  // second socket listen on a port that one already listens on.
  boost::system::error_code ec;
  acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
  return ec;
}

}  // namespace tollamo::manager::platform
