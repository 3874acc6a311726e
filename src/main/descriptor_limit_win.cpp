// Windows has no soft limit to raise: sockets and open files are handles, of which a process
// may hold about 16 million.
#include "main/descriptor_limit.hpp"

namespace tollamo::app {

void raise_descriptor_limit() {}

}  // namespace tollamo::app
