// Socket flags that Asio leaves at the system default.
#include <fcntl.h>

#include "manager/platform.hpp"

namespace tollamo::manager::platform {

void keep_from_children(int native_socket) {
  const int flags = fcntl(native_socket, F_GETFD);
  if (flags >= 0) {
    fcntl(native_socket, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace tollamo::manager::platform
