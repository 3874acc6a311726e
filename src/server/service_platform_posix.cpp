#include <limits.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <limits>

#include "server/service_platform.hpp"

namespace tollamo::server::platform {

std::string read_host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    return {};
  }
  return name;
}

std::uint64_t descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return 1024;  // the usual default soft limit
  }
  if (limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

void stop_listening(std::intptr_t native_socket) {
  // On a listening socket this ends the listen state at once: a pending accept fails and the
  // port is free for a new listener; the descriptor stays valid until its owner closes it.
  ::shutdown(static_cast<int>(native_socket), SHUT_RDWR);
}

}  // namespace tollamo::server::platform
