// Until the certificate room is in the tree, a build without OpenSSL (the Windows cross build
// before its OpenSSL is there) has no authority at all: every HTTPS step says so instead of
// pretending. src/main/CMakeLists.txt builds it only in that case.
#include "tls/authority.hpp"

namespace tollamo::tls {

namespace {
constexpr const char* kUnavailable = "这个版本的程序还不能生成证书（缺少 TLS 库）";
}

config::Result<std::shared_ptr<const Authority>> Authority::load_or_create(
    const std::filesystem::path&) {
  return config::Error{kUnavailable};
}

config::Result<std::shared_ptr<const Authority>> Authority::recreate(const std::filesystem::path&) {
  return config::Error{kUnavailable};
}

std::filesystem::path authority_folder(const std::filesystem::path& config_folder) {
  return config_folder / "tls";
}

}  // namespace tollamo::tls
