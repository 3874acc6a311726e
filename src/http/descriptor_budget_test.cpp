#include "http/descriptor_budget.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tollamo::http {
namespace {

// What each share was told, in order: 'g' to give up room, 'r' that room may be free.
struct Wakes {
  std::vector<char> a, b;
};

TEST(DescriptorBudgetShares, RoomBeyondAnEqualPartIsOnlyLent) {
  DescriptorBudget whole(10);
  DescriptorBudget a(DescriptorBudget::ShareOf{whole});
  DescriptorBudget b(DescriptorBudget::ShareOf{whole});
  Wakes wakes;
  a.on_wake([&](bool give_up) { wakes.a.push_back(give_up ? 'g' : 'r'); });
  b.on_wake([&](bool give_up) { wakes.b.push_back(give_up ? 'g' : 'r'); });

  // Alone in demand, one share may use all of the whole.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(a.try_take(1));
  }
  EXPECT_EQ(whole.in_use(), 10u);
  EXPECT_EQ(a.excess(), 5u);
  EXPECT_FALSE(b.try_take(1));

  // Owed room, the other is asked for it; what comes back goes to the share owed it.
  ASSERT_TRUE(b.ask_for_room(1));
  EXPECT_EQ(wakes.a, std::vector<char>{'g'});
  a.give_back(1);
  EXPECT_EQ(wakes.b, std::vector<char>{'r'});
  EXPECT_FALSE(a.try_take(1));  // past its part, it cannot take back what the other waits for
  EXPECT_TRUE(b.try_take(1));
  b.stop_waiting();
  a.give_back(1);
  EXPECT_EQ(wakes.b, std::vector<char>{'r'});  // told only while it waits
  EXPECT_TRUE(a.try_take(1));                   // lent again once nobody waits

  // What cannot wait is lent beyond the whole, a little, and asked back at once.
  ASSERT_EQ(whole.in_use(), 10u);
  EXPECT_TRUE(BudgetLease::owed(b, 1).held());  // (given back as the lease goes)
  EXPECT_EQ(wakes.a, (std::vector<char>{'g', 'g'}));
  {
    const BudgetLease lent = BudgetLease::owed(b, 1);
    ASSERT_TRUE(lent.held());
    EXPECT_EQ(whole.in_use(), 11u);
    EXPECT_FALSE(BudgetLease::owed(b, 1).held());  // no further than an eighth past the whole
    EXPECT_FALSE(BudgetLease::owed(a, 1).held());  // and never to the share past its part
  }
  EXPECT_EQ(wakes.a, (std::vector<char>{'g', 'g', 'g'}));

  // A share at its part is owed nothing, and nobody is asked.
  for (int i = 0; i < 4; ++i) {
    a.give_back(1);
    ASSERT_TRUE(b.try_take(1));
  }
  EXPECT_EQ(b.in_use(), 5u);
  EXPECT_EQ(a.excess(), 0u);
  EXPECT_FALSE(b.ask_for_room(1));
  a.give_back(1);
  EXPECT_FALSE(a.ask_for_room(1));  // within its part, but nobody holds more than theirs
  EXPECT_EQ(wakes.a.size(), 3u);
  EXPECT_EQ(wakes.b.size(), 1u);

  a.give_back(4);
  b.give_back(5);
  EXPECT_EQ(whole.in_use(), 0u);
}

TEST(DescriptorBudgetShares, EqualPartsFollowTheSharesThatExist) {
  DescriptorBudget whole(12);
  DescriptorBudget a(DescriptorBudget::ShareOf{whole});
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(a.try_take(1));
  }
  EXPECT_EQ(a.excess(), 0u);
  {
    DescriptorBudget b(DescriptorBudget::ShareOf{whole});
    DescriptorBudget c(DescriptorBudget::ShareOf{whole});
    EXPECT_EQ(a.excess(), 8u);
  }
  EXPECT_EQ(a.excess(), 0u);
  a.give_back(12);
}

}  // namespace
}  // namespace tollamo::http
