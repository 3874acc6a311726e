#include "manager/status_event.hpp"

#include <gtest/gtest.h>

namespace tollamo::manager {
namespace {

TEST(StatusEvent, CompactJsonInMemberOrderAndBack) {
  const StatusEvent event{"srv-1", "error", "端口 8080 已被其他进程占用", 8080};
  const std::string json = to_json(event);
  EXPECT_EQ(json,
            R"({"id":"srv-1","status":"error","detail":"端口 8080 已被其他进程占用","port":8080})");
  EXPECT_EQ(status_event_from_json(json), event);
  const StatusEvent watched{"srv-2", "running", "http://127.0.0.1:8000/", 8000, "polling"};
  EXPECT_EQ(to_json(watched),
            R"({"id":"srv-2","status":"running","detail":"http://127.0.0.1:8000/","port":8000,"watch":"polling"})");
  EXPECT_EQ(status_event_from_json(to_json(watched)), watched);
  EXPECT_EQ(to_string(Status::starting), "starting");
  EXPECT_EQ(to_string(Status::stopped), "stopped");
}

TEST(StatusEvent, ReadingRejectsPayloadsOfAnotherShape) {
  const char* cases[] = {
      "null",
      "[]",
      R"({"id":"a","status":"running","detail":"x"})",
      R"({"id":1,"status":"running","detail":"x","port":1})",
      R"({"id":"a","status":"running","detail":"x","port":65536})",
      R"({"id":"a","status":"running","detail":"x","port":-1})",
      R"({"id":"a","status":"running","detail":"x","port":1.5})",
      "{",
  };
  for (const char* payload : cases) {
    SCOPED_TRACE(payload);
    EXPECT_FALSE(status_event_from_json(payload).has_value());
  }
}

}  // namespace
}  // namespace tollamo::manager
