#include "http/kept_files.hpp"

#include <gtest/gtest.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <string>

#include "site/test_folder.hpp"

namespace tollamo::http {
namespace {

using namespace std::chrono_literals;
using site::testing_support::TestFolder;

KeptFile open(KeptFiles& kept, const std::filesystem::path& path) {
  return kept.open(path, site::probe_path(path).identity);
}

std::string content_of(const KeptFile& kept) {
  std::string text(static_cast<std::size_t>(kept.size), '\0');
  const std::optional<std::size_t> got = kept.file->read_at(text, 0);
  return got ? text.substr(0, *got) : "(read failed)";
}

class KeptFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto probe = site::FileSource::open_regular(dir_.write("probe", "x"));
    ASSERT_TRUE(probe);
    if (!probe->may_stay_open()) {
      GTEST_SKIP() << "files in " << dir_.path() << " are never kept open (not a local disk)";
    }
  }

  boost::asio::io_context loop_;
  TestFolder dir_;
};

// Kept while the path names the same file, and read as that file now is: times are never
// asked whether it changed.
TEST_F(KeptFilesTest, ReusesTheFileItsPathStillNamesAndReadsItAsItNowIs) {
  const auto file = dir_.write("a.txt", "first");
  DescriptorBudget budget(10);
  KeptFiles kept(loop_.get_executor(), budget, /*capacity=*/8);
  const KeptFile first = open(kept, file);
  ASSERT_TRUE(first.file);
  EXPECT_EQ(content_of(first), "first");

  const std::filesystem::file_time_type times = std::filesystem::last_write_time(file);
  struct Case {
    std::string content;
    const char* what;
  };
  const Case rewrites[] = {
      {"FIRST", "in place, same size"}, {"second!", "longer"}, {"3", "shorter"}};
  for (const Case& c : rewrites) {
    SCOPED_TRACE(c.what);
    dir_.write("a.txt", c.content);
    std::filesystem::last_write_time(file, times);  // as if times did not move
    const KeptFile again = open(kept, file);
    EXPECT_EQ(again.file, first.file);
    EXPECT_EQ(content_of(again), c.content);
  }

  // Replaced by another file under the same name: that one is opened and kept instead.
  const auto other = dir_.write("b.txt", "other");
  std::filesystem::rename(other, file);
  const KeptFile replaced = open(kept, file);
  ASSERT_TRUE(replaced.file);
  EXPECT_NE(replaced.file, first.file);
  EXPECT_EQ(content_of(replaced), "other");
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_EQ(budget.in_use(), 1u);

  std::filesystem::remove(file);
  EXPECT_FALSE(open(kept, file).file);
  EXPECT_FALSE(open(kept, dir_.path()).file);
}

TEST_F(KeptFilesTest, KeepsAtMostItsCapacityAndWhatTheBudgetAllows) {
  DescriptorBudget budget(3);
  KeptFiles kept(loop_.get_executor(), budget, /*capacity=*/2);
  std::vector<KeptFile> held;
  for (int i = 0; i < 5; ++i) {
    held.push_back(open(kept, dir_.write("f" + std::to_string(i), "x")));
    ASSERT_TRUE(held.back().file);
  }
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_EQ(budget.in_use(), 2u);
  EXPECT_EQ(open(kept, dir_.path() / "f4").file, held[4].file);
  EXPECT_NE(open(kept, dir_.path() / "f2").file, held[2].file);  // the least recently used went

  DescriptorBudget spent(0);
  KeptFiles none(loop_.get_executor(), spent);
  EXPECT_TRUE(open(none, dir_.write("g", "y")).file);  // opened for the send, but not kept
  EXPECT_EQ(none.size(), 0u);
}

// Runs the loop until `kept` holds nothing, for at most `limit`.
bool runs_empty(boost::asio::io_context& loop, const KeptFiles& kept, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  loop.restart();
  while (kept.size() > 0 && std::chrono::steady_clock::now() < give_up) {
    loop.run_one_until(give_up);
  }
  return kept.size() == 0;
}

TEST_F(KeptFilesTest, ClosesFilesNoRequestAskedForLately) {
  DescriptorBudget budget(10);
  KeptFiles kept(loop_.get_executor(), budget, /*capacity=*/8, /*idle_close=*/50ms);
  const auto a = dir_.write("a.txt", "a");
  const KeptFile sending = open(kept, a);
  open(kept, dir_.write("b.txt", "b"));
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_TRUE(runs_empty(loop_, kept, 30s));
  EXPECT_EQ(budget.in_use(), 0u);
  EXPECT_EQ(content_of(sending), "a");  // a send under way keeps its file until it ends

  // Kept again when asked for again, and closed again.
  EXPECT_NE(open(kept, a).file, sending.file);
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_TRUE(runs_empty(loop_, kept, 30s));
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
}  // namespace tollamo::http
