#include "server/kept_files.hpp"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "server/test_folder.hpp"

namespace tollamo::server {
namespace {

using testing_support::TestFolder;

std::shared_ptr<const FileSource> open(KeptFiles& kept, const std::filesystem::path& path) {
  return kept.open(path, probe_path(path).identity);
}

TEST(KeptFiles, ReusesAnUnchangedFileAndReopensAChangedOne) {
  TestFolder dir;
  const auto file = dir.write("a.txt", "first");
  DescriptorBudget budget(10);
  KeptFiles kept(budget, /*capacity=*/8);
  // A version is reused only once it is older than the file times' step.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const auto first = open(kept, file);
  ASSERT_TRUE(first);
  EXPECT_EQ(open(kept, file), first);

  dir.write("a.txt", "FIRST");  // rewritten in place: same name, same size
  const auto rewritten = open(kept, file);
  ASSERT_TRUE(rewritten);
  EXPECT_NE(rewritten, first);
  std::array<char, 5> text{};
  EXPECT_EQ(rewritten->read_at(text, 0), 5u);
  EXPECT_EQ(std::string_view(text.data(), 5), "FIRST");

  dir.write("a.txt", "second!");
  const auto second = open(kept, file);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->size(), 7u);
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_EQ(budget.in_use(), 1u);

  EXPECT_FALSE(open(kept, dir.path() / "missing"));
  EXPECT_FALSE(open(kept, dir.path()));
}

TEST(KeptFiles, KeepsAtMostItsCapacityAndWhatTheBudgetAllows) {
  TestFolder dir;
  DescriptorBudget budget(3);
  KeptFiles kept(budget, /*capacity=*/2);
  std::vector<std::shared_ptr<const FileSource>> held;
  for (int i = 0; i < 5; ++i) {
    held.push_back(open(kept, dir.write("f" + std::to_string(i), "x")));
    ASSERT_TRUE(held.back());
  }
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_EQ(budget.in_use(), 2u);

  DescriptorBudget spent(0);
  KeptFiles none(spent);
  EXPECT_TRUE(open(none, dir.write("g", "y")));  // opened for the send, but not kept
  EXPECT_EQ(none.size(), 0u);
}

TEST(DescriptorBudget, LeavesAReserveAndNeverGivesMoreThanItHas) {
  EXPECT_EQ(DescriptorBudget::capacity_for_limit(1024), 768u);
  EXPECT_EQ(DescriptorBudget::capacity_for_limit(65536), 65280u);
  EXPECT_EQ(DescriptorBudget::capacity_for_limit(256), 128u);
  DescriptorBudget budget(5);
  BudgetLease a(budget, 2);
  BudgetLease b(budget, 2);
  BudgetLease c(budget, 2);
  EXPECT_TRUE(a.held() && b.held());
  EXPECT_FALSE(c.held());
  EXPECT_EQ(budget.in_use(), 4u);
  a.release();
  EXPECT_TRUE(BudgetLease(budget, 2).held());
  EXPECT_EQ(budget.in_use(), 2u);
}

}  // namespace
}  // namespace tollamo::server
