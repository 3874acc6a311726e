#include "http/file_answer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tollamo::http {
namespace {

RequestHead request(std::string_view method, std::string_view range = {}, bool if_range = false) {
  RequestHead head;
  head.is_get = method == "GET";
  head.is_head = method == "HEAD";
  if (!range.empty()) {
    head.range_fields = 1;
    head.range = std::string(range);
  }
  head.has_if_range = if_range;
  return head;
}

// The head is held back for the body only when body bytes follow the first write at once:
// held back with nothing to follow, it would wait for the system's timer.
TEST(PlanFileSend, SendsTheAskedBytesAndHoldsTheHeadOnlyForMore) {
  constexpr std::uint64_t kBig = 300 * 1024;
  struct Case {
    const char* name;
    RequestHead head;
    std::uint64_t size;
    FileSendPlan plan;
    bool more_follows;
  };
  const Case cases[] = {
      {"small GET", request("GET"), 100, {HeadKind::file, {}, 100, 0, 100, 100}, false},
      {"first part exactly",
       request("GET"),
       kFirstPart,
       {HeadKind::file, {}, kFirstPart, 0, kFirstPart, kFirstPart},
       false},
      {"just over the first part",
       request("GET"),
       kFirstPart + 1,
       {HeadKind::file, {}, kFirstPart + 1, 0, kFirstPart + 1, 0},
       true},
      {"large GET", request("GET"), kBig, {HeadKind::file, {}, kBig, 0, kBig, 0}, true},
      {"empty GET", request("GET"), 0, {HeadKind::file, {}, 0, 0, 0, 0}, false},
      {"small HEAD", request("HEAD"), 100, {HeadKind::file, {}, 100, 0, 0, 0}, false},
      {"large HEAD", request("HEAD"), kBig, {HeadKind::file, {}, kBig, 0, 0, 0}, false},
      {"part",
       request("GET", "bytes=10-19"),
       100,
       {HeadKind::file_part, {10, 19}, 10, 10, 10, 10},
       false},
      {"large part",
       request("GET", "bytes=1000-"),
       kBig,
       {HeadKind::file_part, {1000, kBig - 1}, kBig - 1000, 1000, kBig - 1000, 0},
       true},
      {"HEAD of a part",
       request("HEAD", "bytes=-10"),
       100,
       {HeadKind::file_part, {90, 99}, 10, 90, 0, 0},
       false},
      {"unsatisfiable",
       request("GET", "bytes=100-"),
       100,
       {HeadKind::range_not_satisfiable, {}, 0, 0, 0, 0},
       false},
      // Ranges only for GET and HEAD, and never against a validator this service never sent.
      {"POST ignores range",
       request("POST", "bytes=10-19"),
       100,
       {HeadKind::file, {}, 100, 0, 100, 100},
       false},
      {"if-range",
       request("GET", "bytes=10-19", true),
       100,
       {HeadKind::file, {}, 100, 0, 100, 100},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileSendPlan plan = plan_file_send(c.head, c.size);
    EXPECT_EQ(plan, c.plan);
    EXPECT_EQ(plan.more_follows(), c.more_follows);
  }
  RequestHead twice = request("GET", "bytes=0-1");
  twice.range_fields = 2;
  EXPECT_EQ(requested_range(twice, 100).kind, site::RangeChoice::Kind::whole);
}

TEST(PlanFileSend, AShrunkFileIsSentAsItNowIs) {
  const FileSendPlan whole = plan_file_send(request("GET"), kFirstPart);
  const std::optional<FileSendPlan> shrunk = after_short_read(whole, 10);
  ASSERT_TRUE(shrunk);
  EXPECT_EQ(*shrunk, (FileSendPlan{HeadKind::file, {}, 10, 0, 10, 10}));
  EXPECT_FALSE(shrunk->more_follows());
  EXPECT_EQ(after_short_read(whole, kFirstPart), whole);
  // A part that the file no longer holds cannot be promised.
  EXPECT_FALSE(after_short_read(plan_file_send(request("GET", "bytes=0-99"), 1000), 50));
}

}  // namespace
}  // namespace tollamo::http
