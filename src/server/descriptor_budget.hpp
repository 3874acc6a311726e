// How many descriptors the file service may hold, counted across every server of the process.
// The rest of the process limit is never used by the service, so a flood of connections cannot
// leave the window, the page or a config save without a descriptor.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace tollamo::server {

class DescriptorBudget {
 public:
  explicit DescriptorBudget(std::uint64_t capacity) : capacity_(capacity) {}
  DescriptorBudget(const DescriptorBudget&) = delete;
  DescriptorBudget& operator=(const DescriptorBudget&) = delete;

  // The budget of the whole process, sized from the descriptor limit at the first call (the
  // program raises its limit before it starts any server).
  static DescriptorBudget& process();

  // What the service may use under a process limit of `limit` descriptors: all but a reserve
  // kept for the rest of the program, or half of a limit too small for the full reserve.
  static std::uint64_t capacity_for_limit(std::uint64_t limit);

  // Takes `count` units if that many are free. Any thread.
  bool try_take(std::uint64_t count);
  void give_back(std::uint64_t count);

  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t in_use() const { return used_.load(std::memory_order_relaxed); }

 private:
  const std::uint64_t capacity_;
  std::atomic<std::uint64_t> used_{0};
};

// Units taken from a budget, given back when released or destroyed.
class BudgetLease {
 public:
  BudgetLease() = default;
  // Takes `count` units; check held() for the outcome.
  BudgetLease(DescriptorBudget& budget, std::uint64_t count) {
    if (budget.try_take(count)) {
      budget_ = &budget;
      count_ = count;
    }
  }
  BudgetLease(BudgetLease&& other) noexcept
      : budget_(std::exchange(other.budget_, nullptr)), count_(std::exchange(other.count_, 0)) {}
  BudgetLease& operator=(BudgetLease&& other) noexcept {
    if (this != &other) {
      release();
      budget_ = std::exchange(other.budget_, nullptr);
      count_ = std::exchange(other.count_, 0);
    }
    return *this;
  }
  ~BudgetLease() { release(); }

  bool held() const { return budget_ != nullptr; }
  void release() {
    if (budget_ != nullptr) {
      budget_->give_back(count_);
      budget_ = nullptr;
      count_ = 0;
    }
  }

 private:
  DescriptorBudget* budget_ = nullptr;
  std::uint64_t count_ = 0;
};

}  // namespace tollamo::server
