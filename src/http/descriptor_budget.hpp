// How many descriptors the file service may hold, counted across every server of the process.
// The rest of the process limit is never used by the service, so a flood of connections cannot
// leave the window, the page or a config save without a descriptor.
//
// Each server draws through a share of the whole. A server may use any room that is free, but
// room it holds beyond an equal part of the whole is only lent: a server that is short while
// holding less than its equal part asks for room, and the server furthest over its part gives
// up its idlest connection. So a flood against one server never takes another one's service.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace tollamo::http {

class DescriptorBudget {
 public:
  // The whole budget.
  explicit DescriptorBudget(std::uint64_t capacity) : capacity_(capacity) {}
  // A share of `whole` for one server; units taken here are taken from `whole` too. Leaves the
  // whole when destroyed, after every unit has come back.
  struct ShareOf {
    DescriptorBudget& whole;
  };
  explicit DescriptorBudget(ShareOf share);
  ~DescriptorBudget();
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

  // For a share that could not take `count` units: when it holds less than its equal part,
  // asks the share furthest over its own part to give up room, marks this share as waiting and
  // returns true; the waiting share's wake-up is called as units come back, until
  // stop_waiting(). False when the share is not owed room. Any thread.
  bool ask_for_room(std::uint64_t count);
  void stop_waiting();
  // For a share that could not take `count` units and cannot wait for them: when it holds less
  // than its equal part, takes them beyond the whole's capacity, by at most an eighth of it, and
  // asks the share furthest over its own part to give up as much. Any thread.
  bool take_owed(std::uint64_t count);

  // Set once by the share's owner before it takes anything: called, under the whole's lock and
  // from any thread, when the share is asked to give up room (`give_up` true) or, while it
  // waits, when room may have come free. It must only hand work to the owner's thread.
  void on_wake(std::function<void(bool give_up)> wake);

  // Units a share holds beyond its equal part of the whole; 0 for the whole. Any thread.
  std::uint64_t excess() const;

  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t in_use() const { return used_.load(std::memory_order_relaxed); }

 private:
  bool take_from_whole(std::uint64_t count);
  void give_back_to_whole(std::uint64_t count);
  std::uint64_t equal_part() const;  // under mutex_ of the whole
  DescriptorBudget* furthest_over(std::uint64_t part);  // under mutex_ of the whole

  const std::uint64_t capacity_ = 0;
  DescriptorBudget* const whole_ = nullptr;  // null for the whole
  std::atomic<std::uint64_t> used_{0};
  std::function<void(bool)> wake_;  // of a share; called under the whole's mutex_
  bool waiting_ = false;            // of a share; guarded by the whole's mutex_
  // Of the whole:
  mutable std::mutex mutex_;                // guards shares_ and every share's waiting_
  std::vector<DescriptorBudget*> shares_;  // guarded by mutex_
  std::atomic<int> waiting_shares_{0};      // changed under mutex_; read without it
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

  // Units that `budget` owes its holder (DescriptorBudget::take_owed); check held().
  static BudgetLease owed(DescriptorBudget& budget, std::uint64_t count) {
    BudgetLease lease;
    if (budget.take_owed(count)) {
      lease.budget_ = &budget;
      lease.count_ = count;
    }
    return lease;
  }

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

}  // namespace tollamo::http
