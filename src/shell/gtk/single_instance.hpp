// One window-mode process per user session: an abstract Unix socket named after the application
// id, the uid and the session's display. No D-Bus, no files: the kernel frees the name when the
// holder dies.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tollamo::shell {

struct InstanceClaim {
  enum class Kind {
    primary,      // we hold the name; `listen_fd` receives later launches
    handed_over,  // another instance of ours holds it and has been told (or did not answer)
    unguarded,    // the name cannot be used safely (held by another user, socket error)
  };
  Kind kind = Kind::unguarded;
  int listen_fd = -1;
  bool acknowledged = false;  // handed_over: the running instance confirmed
};

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

// What tells one login session of a user from another, as seen in the environment.
struct SessionEnv {
  unsigned uid = 0;
  std::string display;          // DISPLAY
  std::string wayland_display;  // WAYLAND_DISPLAY
  std::string runtime_dir;      // XDG_RUNTIME_DIR
  std::string session_bus;      // DBUS_SESSION_BUS_ADDRESS
};

// This process's uid and environment. Call before any thread is started.
SessionEnv current_session();

// The session the window would appear in. The display comes first: sessions of one user (a
// local desktop and a remote one) share the user's bus and runtime folder under systemd, but
// never a display. Spellings of one X display (":0", ":0.0", "unix:0") give one key. Without
// any display: the session bus, then the runtime folder; empty when none is known.
std::string session_key(const SessionEnv& env);

// "<app_id>.<uid>.<16 hex digits of the session key's hash>": within the abstract socket
// name limit whatever the environment holds.
std::string instance_name(const std::string& app_id, const SessionEnv& env);
// The same for this process's session.
std::string instance_name(const std::string& app_id);

// Takes the name, or hands `args` and `cwd` to the process that holds it and waits at most
// `ack_timeout` for its answer.
InstanceClaim claim_single_instance(const std::string& name, const std::vector<std::string>& args,
                                    const std::string& cwd, std::chrono::milliseconds ack_timeout);

// Takes one waiting connection from `listen_fd` without blocking; nothing when none is waiting
// or the peer belongs to another user (that connection is closed unanswered). Reads at most
// 64 KiB with a short timeout, then acknowledges.
std::optional<HandOver> accept_hand_over(int listen_fd);

void close_single_instance(int listen_fd);

}  // namespace tollamo::shell
