// The file service's other system calls on Windows.
#include <windows.h>

#include "config/utf8_path.hpp"
#include "http/service_platform.hpp"

namespace tollamo::http::platform {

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

}  // namespace tollamo::http::platform
