// One window-mode process per user: an abstract Unix socket named after the application id
// and the uid. No D-Bus, no files: the kernel frees the name when the holder dies.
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

// "<app_id>.<uid>". Call before any thread is started.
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
