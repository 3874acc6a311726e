#include "http/descriptor_budget.hpp"

#include <algorithm>

#include "http/service_platform.hpp"

namespace tollamo::http {

namespace {

// Descriptors left to the rest of the program: the window and its web processes' channels,
// the session bus, the tray, config saves, files the page asks for, and the event-loop wake-ups
// that each new thread of the toolkits creates.
constexpr std::uint64_t kReserve = 256;

}  // namespace

DescriptorBudget::DescriptorBudget(ShareOf share)
    : capacity_(share.whole.capacity_), whole_(&share.whole) {
  std::lock_guard lock(whole_->mutex_);
  whole_->shares_.push_back(this);
}

DescriptorBudget::~DescriptorBudget() {
  if (whole_ == nullptr) {
    return;
  }
  std::lock_guard lock(whole_->mutex_);
  std::erase(whole_->shares_, this);
  if (waiting_) {
    whole_->waiting_shares_.fetch_sub(1, std::memory_order_relaxed);
  }
}

void DescriptorBudget::on_wake(std::function<void(bool give_up)> wake) {
  std::lock_guard lock(whole_ ? whole_->mutex_ : mutex_);
  wake_ = std::move(wake);
}

DescriptorBudget& DescriptorBudget::process() {
  // Never destroyed: servers still ending on their loops at exit leave their shares after the
  // statics are gone.
  static DescriptorBudget* const budget =
      new DescriptorBudget(capacity_for_limit(platform::descriptor_limit()));
  return *budget;
}

std::uint64_t DescriptorBudget::capacity_for_limit(std::uint64_t limit) {
  return limit >= 2 * kReserve ? limit - kReserve : limit / 2;
}

bool DescriptorBudget::take_from_whole(std::uint64_t count) {
  std::uint64_t used = used_.load(std::memory_order_relaxed);
  do {
    if (count > capacity_ || used > capacity_ - count) {
      return false;
    }
  } while (!used_.compare_exchange_weak(used, used + count, std::memory_order_relaxed));
  return true;
}

bool DescriptorBudget::try_take(std::uint64_t count) {
  if (whole_ == nullptr) {
    return take_from_whole(count);
  }
  if (whole_->waiting_shares_.load(std::memory_order_relaxed) > 0) {
    // Room that another share is owed goes to it, not to one past its own part.
    std::lock_guard lock(whole_->mutex_);
    if (!waiting_ && used_.load(std::memory_order_relaxed) + count > equal_part()) {
      return false;
    }
  }
  if (!whole_->take_from_whole(count)) {
    return false;
  }
  used_.fetch_add(count, std::memory_order_relaxed);
  return true;
}

void DescriptorBudget::give_back_to_whole(std::uint64_t count) {
  used_.fetch_sub(count, std::memory_order_relaxed);
  if (waiting_shares_.load(std::memory_order_relaxed) == 0) {
    return;  // the common case costs no lock
  }
  std::lock_guard lock(mutex_);
  for (DescriptorBudget* share : shares_) {
    if (share->waiting_ && share->wake_) {
      share->wake_(/*give_up=*/false);
    }
  }
}

void DescriptorBudget::give_back(std::uint64_t count) {
  if (whole_ == nullptr) {
    give_back_to_whole(count);
    return;
  }
  used_.fetch_sub(count, std::memory_order_relaxed);
  whole_->give_back_to_whole(count);
}

std::uint64_t DescriptorBudget::equal_part() const {
  return capacity_ / std::max<std::size_t>(whole_->shares_.size(), 1);
}

bool DescriptorBudget::ask_for_room(std::uint64_t count) {
  if (whole_ == nullptr) {
    return false;
  }
  std::lock_guard lock(whole_->mutex_);
  const std::uint64_t part = equal_part();
  if (used_.load(std::memory_order_relaxed) + count > part) {
    return false;
  }
  DescriptorBudget* const furthest = furthest_over(part);
  if (furthest == nullptr) {
    return false;  // nobody holds more than its part: the room is not there to give
  }
  furthest->wake_(/*give_up=*/true);
  if (!waiting_) {
    waiting_ = true;
    whole_->waiting_shares_.fetch_add(1, std::memory_order_relaxed);
  }
  return true;
}

DescriptorBudget* DescriptorBudget::furthest_over(std::uint64_t part) {
  DescriptorBudget* furthest = nullptr;
  std::uint64_t most = part;
  for (DescriptorBudget* share : whole_->shares_) {
    const std::uint64_t used = share->used_.load(std::memory_order_relaxed);
    if (share != this && used > most && share->wake_) {
      furthest = share;
      most = used;
    }
  }
  return furthest;
}

bool DescriptorBudget::take_owed(std::uint64_t count) {
  if (whole_ == nullptr) {
    return false;
  }
  std::lock_guard lock(whole_->mutex_);
  const std::uint64_t part = equal_part();
  if (used_.load(std::memory_order_relaxed) + count > part ||
      whole_->used_.load(std::memory_order_relaxed) + count > capacity_ + capacity_ / 8) {
    return false;
  }
  DescriptorBudget* const furthest = furthest_over(part);
  if (furthest == nullptr) {
    return false;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    furthest->wake_(/*give_up=*/true);
  }
  whole_->used_.fetch_add(count, std::memory_order_relaxed);
  used_.fetch_add(count, std::memory_order_relaxed);
  return true;
}

void DescriptorBudget::stop_waiting() {
  if (whole_ == nullptr) {
    return;
  }
  std::lock_guard lock(whole_->mutex_);
  if (waiting_) {
    waiting_ = false;
    whole_->waiting_shares_.fetch_sub(1, std::memory_order_relaxed);
  }
}

std::uint64_t DescriptorBudget::excess() const {
  if (whole_ == nullptr) {
    return 0;
  }
  std::lock_guard lock(whole_->mutex_);
  const std::uint64_t used = used_.load(std::memory_order_relaxed);
  const std::uint64_t part = equal_part();
  return used > part ? used - part : 0;
}

}  // namespace tollamo::http
