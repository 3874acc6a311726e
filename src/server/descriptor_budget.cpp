#include "server/descriptor_budget.hpp"

#include "server/service_platform.hpp"

namespace tollamo::server {

namespace {

// Descriptors left to the rest of the program: the window and its web processes' channels,
// the session bus, the tray, config saves, files the page asks for, and the event-loop wake-ups
// that each new thread of the toolkits creates.
constexpr std::uint64_t kReserve = 256;

}  // namespace

DescriptorBudget& DescriptorBudget::process() {
  static DescriptorBudget budget(capacity_for_limit(platform::descriptor_limit()));
  return budget;
}

std::uint64_t DescriptorBudget::capacity_for_limit(std::uint64_t limit) {
  return limit >= 2 * kReserve ? limit - kReserve : limit / 2;
}

bool DescriptorBudget::try_take(std::uint64_t count) {
  std::uint64_t used = used_.load(std::memory_order_relaxed);
  do {
    if (count > capacity_ || used > capacity_ - count) {
      return false;
    }
  } while (!used_.compare_exchange_weak(used, used + count, std::memory_order_relaxed));
  return true;
}

void DescriptorBudget::give_back(std::uint64_t count) {
  used_.fetch_sub(count, std::memory_order_relaxed);
}

}  // namespace tollamo::server
