#include "server/kept_files.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>

#include "server/test_folder.hpp"

namespace tollamo::server {
namespace {

using testing_support::TestFolder;

KeptFile open_kept(KeptFiles& kept, const std::filesystem::path& path) {
  return kept.open(path, probe_path(path).identity);
}

std::shared_ptr<const FileSource> open(KeptFiles& kept, const std::filesystem::path& path) {
  return open_kept(kept, path).file;
}

std::string start_of(const KeptFile& kept) {
  return kept.start ? *kept.start : "(none)";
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

// The kept first bytes are an optimisation with a staleness edge: a rewrite in place that keeps
// the size must never be answered from the old copy.
TEST(KeptFiles, KeepsTheStartOfASettledFileAndDropsItWithThatVersion) {
  TestFolder dir;
  const auto file = dir.write("a.txt", "0123456789");
  DescriptorBudget budget(10);
  KeptFiles kept(budget, /*capacity=*/8, /*start_bytes=*/4);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(start_of(open_kept(kept, file)), "(none)");  // asked for once: not copied
  EXPECT_EQ(start_of(open_kept(kept, file)), "0123");
  EXPECT_EQ(start_of(open_kept(kept, file)), "0123");

  std::filesystem::resize_file(file, 0);
  dir.write("a.txt", "abcdefghij");  // same name, same size
  const KeptFile rewritten = open_kept(kept, file);
  EXPECT_EQ(start_of(rewritten), "(none)");
  std::array<char, 4> text{};
  EXPECT_EQ(rewritten.file->read_at(text, 0), 4u);
  EXPECT_EQ(std::string_view(text.data(), 4), "abcd");
  // Changed less than a second ago: reopened, never copied, until it has settled.
  EXPECT_EQ(start_of(open_kept(kept, file)), "(none)");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  open_kept(kept, file);
  EXPECT_EQ(start_of(open_kept(kept, file)), "abcd");

  const auto small = dir.write("b.txt", "xy");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  open_kept(kept, small);
  EXPECT_EQ(start_of(open_kept(kept, small)), "xy");  // the whole of a small file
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
