#include <limits.h>
#include <sys/resource.h>
#include <unistd.h>

#include <limits>

#include "http/service_platform.hpp"

namespace tollamo::http::platform {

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

}  // namespace tollamo::http::platform
