#include "shell/single_instance.hpp"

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

TEST(SingleInstance, NamesCarryTheUser) {
  EXPECT_EQ(instance_name("com.tollamo.desktop"),
            "com.tollamo.desktop." + std::to_string(getuid()));
}

}  // namespace
}  // namespace tollamo::shell
