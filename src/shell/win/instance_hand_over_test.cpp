#include "shell/win/instance_hand_over.hpp"

#include <gtest/gtest.h>

namespace tollamo::shell {
namespace {

TEST(HandOver, RoundTripsArgumentsAndFolderWhateverTheyHold) {
  const LaunchHandOver cases[] = {
      {{}, ""},
      {{R"(C:\Program Files\Tollamo\tollamo.exe)"}, R"(C:\Users\王小明\桌面)"},
      {{"tollamo.exe", "--serve", "演示 \"站点\"", "", "a\\b\\"}, R"(D:\)"},
      {{"x", std::string("nul\0inside", 10)}, "tab\tand\nnewline"},
  };
  for (const LaunchHandOver& c : cases) {
    SCOPED_TRACE(c.cwd);
    EXPECT_EQ(decode_hand_over(encode_hand_over(c)), c);
  }
}

TEST(HandOver, InvalidUtf8IsReplacedNotRefused) {
  const std::optional<LaunchHandOver> got =
      decode_hand_over(encode_hand_over({{"a\xff"}, "\xc3"}));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, std::vector<std::string>{"a\xEF\xBF\xBD"});
  EXPECT_EQ(got->cwd, "\xEF\xBF\xBD");
}

TEST(HandOver, RefusesAnythingElse) {
  const std::string too_long =
      R"({"args":[")" + std::string(kMaxHandOverBytes, 'a') + R"("],"cwd":""})";
  const std::string inputs[] = {
      "",
      "not json",
      "[]",
      R"({"args":["a"]})",
      R"({"cwd":"x"})",
      R"({"args":"a","cwd":"x"})",
      R"({"args":[1],"cwd":"x"})",
      R"({"args":[],"cwd":3})",
      R"({"args":[],"cwd":"x")",
      too_long,
  };
  for (const std::string& in : inputs) {
    SCOPED_TRACE(in.substr(0, 40));
    EXPECT_FALSE(decode_hand_over(in));
  }
}

TEST(InstanceNames, AreKeyedByApplicationAndUserAndStayInTheSessionNamespace) {
  const std::string a = "S-1-5-21-1004336348-1177238915-682003330-1001";
  const std::string b = "S-1-5-21-1004336348-1177238915-682003330-1002";
  EXPECT_EQ(instance_object_name("com.tollamo.desktop", a),
            "Local\\com.tollamo.desktop." + a);
  EXPECT_NE(instance_object_name("com.tollamo.desktop", a),
            instance_object_name("com.tollamo.desktop", b));
  EXPECT_NE(instance_object_name("com.tollamo.desktop", a),
            instance_object_name("com.other.app", a));
  EXPECT_NE(instance_window_class("com.tollamo.desktop", a),
            instance_window_class("com.tollamo.desktop", b));
  // A backslash would leave the session's namespace ("Local\a\..\Global\x").
  const std::string odd = instance_object_name("app\\..\\Global", "S-1\\x");
  EXPECT_EQ(odd.find('\\', 6), std::string::npos);
  EXPECT_EQ(odd.rfind("Local\\", 0), 0u);
}

}  // namespace
}  // namespace tollamo::shell
