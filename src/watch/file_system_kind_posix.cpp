// Which file systems inotify cannot be trusted on, from statfs's type number.
#include <sys/vfs.h>

#include <array>

#include "watch/native_watch.hpp"

namespace tollamo::watch::detail {

namespace {

// The type numbers of <linux/magic.h> and the file systems' own headers; the list is long
// because every network and stacked file system has its own.
constexpr std::array<std::uint64_t, 17> kUntrusted = {
    0x65735546,  // FUSE (sshfs, rclone, virtiofs, WSL's and VMs' shares through FUSE)
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x01021997,  // 9p (WSL 2's drives, QEMU shares)
    0x794C7630,  // overlay
    0x61756673,  // aufs
    0x5346414F,  // AFS
    0x6B414653,  // kAFS
    0x73757245,  // Coda
    0x564C,      // NCP
    0x00C36400,  // Ceph
    0x47504653,  // GPFS
    0x0BD00BD0,  // Lustre
    0x786F4256,  // VirtualBox shared folders
    0x7461636F,  // OCFS2
};

}  // namespace

bool untrusted_file_system_type(std::uint64_t type) {
  for (const std::uint64_t t : kUntrusted) {
    if (t == type) {
      return true;
    }
  }
  return false;
}

bool notification_untrusted(const std::filesystem::path& root) {
  struct statfs info;
  if (::statfs(root.c_str(), &info) != 0) {
    return false;  // missing: the watch itself will say so
  }
  // f_type is a signed word on some architectures; the numbers are 32-bit.
  return untrusted_file_system_type(static_cast<std::uint64_t>(info.f_type) & 0xFFFFFFFFu);
}

}  // namespace tollamo::watch::detail
