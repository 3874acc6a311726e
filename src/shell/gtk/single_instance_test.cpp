#include "shell/gtk/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <future>

namespace tollamo::shell {
namespace {

using namespace std::chrono_literals;

std::string unique_name(const char* what) {
  return "com.tollamo.test." + std::string(what) + "." + std::to_string(getpid());
}

// Waits (bounded) for one hand-over on the primary's socket.
std::optional<HandOver> receive(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 5000) != 1) {
    return std::nullopt;
  }
  return accept_hand_over(fd);
}

TEST(SingleInstance, SecondLaunchHandsOverItsArguments) {
  const std::string name = unique_name("handover");
  const InstanceClaim first = claim_single_instance(name, {"tollamo"}, "/", 2s);
  ASSERT_EQ(first.kind, InstanceClaim::Kind::primary);
  EXPECT_EQ(accept_hand_over(first.listen_fd), std::nullopt);  // nothing waiting: no block

  auto second = std::async(std::launch::async, [&] {
    return claim_single_instance(name, {"tollamo", "c d", "", "中文"}, "/tmp/x", 2s);
  });
  const auto got = receive(first.listen_fd);
  const InstanceClaim claim = second.get();
  EXPECT_EQ(claim.kind, InstanceClaim::Kind::handed_over);
  EXPECT_TRUE(claim.acknowledged);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->cwd, "/tmp/x");
  EXPECT_EQ(got->args, (std::vector<std::string>{"tollamo", "c d", "", "中文"}));

  close_single_instance(first.listen_fd);
  // The kernel frees the name with the socket: the next launch is primary again.
  const InstanceClaim again = claim_single_instance(name, {}, "/", 2s);
  EXPECT_EQ(again.kind, InstanceClaim::Kind::primary);
  close_single_instance(again.listen_fd);
}

TEST(SingleInstance, SilentHolderCostsOnlyTheBoundedWait) {
  const std::string name = unique_name("silent");
  const InstanceClaim first = claim_single_instance(name, {}, "/", 2s);
  ASSERT_EQ(first.kind, InstanceClaim::Kind::primary);
  const auto t0 = std::chrono::steady_clock::now();
  const InstanceClaim second = claim_single_instance(name, {"tollamo"}, "/", 300ms);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(second.kind, InstanceClaim::Kind::handed_over);
  EXPECT_FALSE(second.acknowledged);
  EXPECT_LT(waited, 3s);
  close_single_instance(first.listen_fd);
}

SessionEnv session(std::string display, std::string wayland = "",
                   std::string runtime = "/run/user/1000", std::string bus = "") {
  SessionEnv env;
  env.uid = 1000;
  env.display = std::move(display);
  env.wayland_display = std::move(wayland);
  env.runtime_dir = std::move(runtime);
  env.session_bus = std::move(bus);
  return env;
}

TEST(SingleInstance, SessionsOfOneUserGetTheirOwnName) {
  const std::string bus = "unix:path=/run/user/1000/bus";  // shared by all sessions under systemd
  struct Case {
    const char* what;
    SessionEnv a, b;
    bool same;
  };
  const Case cases[] = {
      {"one X display, screen spelled or not", session(":0", "", "", bus), session(":0.0"), true},
      {"the local host spelled unix", session("unix:0"), session(":0"), true},
      {"local desktop and remote desktop", session(":0", "", "", bus), session(":10", "", "", bus),
       false},
      {"forwarded display", session(":0"), session("localhost:10.0"), false},
      {"two compositors of one user", session(":0", "wayland-0"), session(":1", "wayland-1"),
       false},
      {"X client of a Wayland session", session(":0", "wayland-0"), session("", "wayland-0"), true},
      {"same socket name, other user's folder", session("", "wayland-0", "/run/user/1000"),
       session("", "wayland-0", "/run/user/1001"), false},
      {"absolute socket path", session("", "/run/user/1000/wayland-0"),
       session("", "wayland-0", "/run/user/1000"), true},
      {"no display: session buses differ", session("", "", "", "unix:abstract=/tmp/a"),
       session("", "", "", "unix:abstract=/tmp/b"), false},
      {"no display, no bus: runtime folders differ", session("", "", "/run/user/1000"),
       session("", "", "/tmp/rt"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(
        instance_name("com.tollamo.desktop", c.a) == instance_name("com.tollamo.desktop", c.b),
        c.same);
  }
  SessionEnv other_user = session(":0");
  other_user.uid = 1001;
  EXPECT_NE(instance_name("com.tollamo.desktop", session(":0")),
            instance_name("com.tollamo.desktop", other_user));
  // The name stays within the abstract socket limit whatever the environment holds.
  const std::string name =
      instance_name("com.tollamo.desktop", session(std::string(500, 'x') + ":0"));
  EXPECT_TRUE(name.starts_with("com.tollamo.desktop.1000."));
  EXPECT_LT(name.size(), 100u);
}

TEST(SingleInstance, OtherSessionStartsItsOwnInstanceSameSessionHandsOver) {
  const std::string app = "com.tollamo.test.sessions." + std::to_string(getpid());
  const InstanceClaim local = claim_single_instance(instance_name(app, session(":0")), {}, "/", 2s);
  ASSERT_EQ(local.kind, InstanceClaim::Kind::primary);
  const InstanceClaim remote =
      claim_single_instance(instance_name(app, session(":10")), {}, "/", 2s);
  EXPECT_EQ(remote.kind, InstanceClaim::Kind::primary);

  auto again = std::async(std::launch::async, [&] {
    return claim_single_instance(instance_name(app, session(":0.0")), {"tollamo"}, "/", 2s);
  });
  const auto got = receive(local.listen_fd);
  EXPECT_EQ(again.get().kind, InstanceClaim::Kind::handed_over);
  EXPECT_TRUE(got.has_value());
  EXPECT_EQ(accept_hand_over(remote.listen_fd), std::nullopt);  // the other session saw nothing
  close_single_instance(local.listen_fd);
  close_single_instance(remote.listen_fd);
}

}  // namespace
}  // namespace tollamo::shell
