// The few operating-system calls of the file service besides files: one file per platform
// (service_platform_posix.cpp). File access itself is in file_source.hpp.
#pragma once

#include <cstdint>
#include <string>

namespace tollamo::http::platform {

// This machine's host name, or "" when it cannot be read.
std::string read_host_name();

// How many descriptors (sockets and open files together) the process may hold at once.
std::uint64_t descriptor_limit();

}  // namespace tollamo::http::platform
