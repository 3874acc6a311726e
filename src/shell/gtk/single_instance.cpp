// The single-instance socket on Linux (abstract namespace, SO_PEERCRED).
#include "shell/gtk/single_instance.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tollamo::shell {

namespace {

constexpr std::size_t kMaxMessage = 64 * 1024;

socklen_t abstract_address(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);  // leading NUL: abstract namespace
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

void set_timeout(int fd, int option, std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

InstanceClaim hand_over(const std::string& name, const std::vector<std::string>& args,
                        const std::string& cwd, std::chrono::milliseconds ack_timeout) {
  InstanceClaim claim;
  sockaddr_un addr;
  const socklen_t len = abstract_address(name, addr);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return claim;
  }
  // The holder may be between bind and listen for a moment: retry a refused connect briefly.
  int rc = -1;
  for (int attempt = 0; attempt < 20; ++attempt) {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
    if (rc == 0 || errno != ECONNREFUSED) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (rc != 0 || !peer_is_us(fd)) {
    close(fd);  // someone else's socket under our name: run without the guard
    return claim;
  }
  claim.kind = InstanceClaim::Kind::handed_over;
  std::string message = cwd;
  message += '\0';
  for (const std::string& a : args) {
    message += a;
    message += '\0';
  }
  if (message.size() > kMaxMessage) {
    message.resize(kMaxMessage);
  }
  set_timeout(fd, SO_SNDTIMEO, ack_timeout);
  set_timeout(fd, SO_RCVTIMEO, ack_timeout);
  if (write_all(fd, message) && shutdown(fd, SHUT_WR) == 0) {
    char ack = 0;
    ssize_t n;
    do {
      n = recv(fd, &ack, 1, 0);
    } while (n < 0 && errno == EINTR);
    claim.acknowledged = n == 1 && ack == '1';
  }
  close(fd);
  return claim;
}

}  // namespace

SessionEnv current_session() {
  const auto var = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  SessionEnv env;
  env.uid = getuid();
  env.display = var("DISPLAY");
  env.wayland_display = var("WAYLAND_DISPLAY");
  env.runtime_dir = var("XDG_RUNTIME_DIR");
  env.session_bus = var("DBUS_SESSION_BUS_ADDRESS");
  return env;
}

std::string session_key(const SessionEnv& env) {
  if (!env.wayland_display.empty()) {
    // A relative name is a socket in the runtime folder, which is per user: the full path
    // tells the user's compositors apart.
    return "wayland:" + (env.wayland_display.front() == '/'
                             ? env.wayland_display
                             : env.runtime_dir + "/" + env.wayland_display);
  }
  if (!env.display.empty()) {
    // [host]:number[.screen]; the screen and a "unix" host name the same display.
    const std::size_t colon = env.display.rfind(':');
    if (colon == std::string::npos) {
      return "x11:" + env.display;
    }
    std::string host = env.display.substr(0, colon);
    std::string number = env.display.substr(colon + 1);
    if (const std::size_t dot = number.find('.'); dot != std::string::npos) {
      number.resize(dot);
    }
    if (host == "unix") {
      host.clear();
    }
    return "x11:" + host + ":" + number;
  }
  if (!env.session_bus.empty()) {
    return "bus:" + env.session_bus;
  }
  if (!env.runtime_dir.empty()) {
    return "runtime:" + env.runtime_dir;
  }
  return "";
}

std::string instance_name(const std::string& app_id, const SessionEnv& env) {
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a: stable across builds and runs
  for (const char c : session_key(env)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return app_id + "." + std::to_string(env.uid) + "." + hex;
}

std::string instance_name(const std::string& app_id) {
  return instance_name(app_id, current_session());
}

InstanceClaim claim_single_instance(const std::string& name, const std::vector<std::string>& args,
                                    const std::string& cwd, std::chrono::milliseconds ack_timeout) {
  InstanceClaim claim;
  sockaddr_un addr;
  const socklen_t len = abstract_address(name, addr);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return claim;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
    if (listen(fd, 16) == 0) {
      claim.kind = InstanceClaim::Kind::primary;
      claim.listen_fd = fd;
      return claim;
    }
    close(fd);
    return claim;
  }
  const int bind_error = errno;
  close(fd);
  if (bind_error != EADDRINUSE) {
    return claim;
  }
  return hand_over(name, args, cwd, ack_timeout);
}

std::optional<HandOver> accept_hand_over(int listen_fd) {
  for (;;) {
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      return std::nullopt;  // EAGAIN: nothing waiting
    }
    if (!peer_is_us(fd)) {
      close(fd);
      continue;
    }
    // Bounded: a peer that connects and then stalls cannot hold the UI thread for long.
    set_timeout(fd, SO_RCVTIMEO, std::chrono::milliseconds(500));
    set_timeout(fd, SO_SNDTIMEO, std::chrono::milliseconds(500));
    std::string data;
    char buf[4096];
    while (data.size() < kMaxMessage) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      data.append(buf, static_cast<std::size_t>(n));
    }
    write_all(fd, "1");
    close(fd);
    HandOver h;
    std::size_t start = 0;
    bool first = true;
    while (start < data.size()) {
      std::size_t end = data.find('\0', start);
      if (end == std::string::npos) {
        end = data.size();
      }
      std::string part = data.substr(start, end - start);
      if (first) {
        h.cwd = std::move(part);
        first = false;
      } else {
        h.args.push_back(std::move(part));
      }
      start = end + 1;
    }
    return h;
  }
}

void close_single_instance(int listen_fd) {
  if (listen_fd >= 0) {
    close(listen_fd);
  }
}

}  // namespace tollamo::shell
