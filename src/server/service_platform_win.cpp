// The file service's other system calls on Windows.
#include <windows.h>
#include <winsock2.h>

#include "config/utf8_path.hpp"
#include "server/service_platform.hpp"

namespace tollamo::server::platform {

std::string read_host_name() {
  wchar_t name[256] = {};
  DWORD size = static_cast<DWORD>(std::size(name));
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) {
    return {};
  }
  return config::path_to_utf8(std::filesystem::path(std::wstring(name, size)));
}

std::uint64_t descriptor_limit() {
  // Sockets and open files are handles; a process may hold about 16 million of them.
  return std::uint64_t{1} << 24;
}

void stop_listening(std::intptr_t native_socket) {
  // Windows has no call that ends the listen state of a socket short of closing it, which only
  // its owner may do. Cancelling the pending accept makes the loop notice at once; the port is
  // free when the loop closes the socket.
  CancelIoEx(reinterpret_cast<HANDLE>(native_socket), nullptr);
}

}  // namespace tollamo::server::platform
