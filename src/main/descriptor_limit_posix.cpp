/*
 * Reads both RLIMIT_NOFILE values and writes back only when the soft one is lower.
 */
#include <sys/resource.h>

#include "main/descriptor_limit.hpp"

namespace tollamo::app {

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace tollamo::app
