// The few operating-system calls of the file service besides files: one file per platform
// (service_platform_posix.cpp). File access itself is in file_source.hpp.
#pragma once

#include <cstdint>
#include <string>

namespace tollamo::server::platform {

// This machine's host name, or "" when it cannot be read.
std::string read_host_name();

// How many descriptors (sockets and open files together) the process may hold at once.
std::uint64_t descriptor_limit();

// Stops a listening socket from accepting, from any thread, while the event loop that owns the
// socket object may be busy: new connections are refused, the port can be bound again by a
// socket that allows address reuse, and the loop still closes the descriptor itself.
void stop_listening(std::intptr_t native_socket);

}  // namespace tollamo::server::platform
