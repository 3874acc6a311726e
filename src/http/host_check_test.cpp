#include "http/host_check.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tollamo::http {
namespace {

TEST(HostAllowed, AcceptsOnlyNamesThatLeadHere) {
  const std::pair<std::string_view, bool> cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:8080", true},
      {"192.168.1.23:80", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"[::1]", true},
      {"[::1]:8080", true},
      {"[fe80::1:2]:1", true},
      {"localhost", true},
      {"LocalHost:3000", true},
      {"localhost.", true},
      {"app.localhost", true},
      {"a.b.LOCALHOST:9", true},
      {"workbench", true},
      {"WorkBench:8000", true},
      {"workbench.local", true},
      {"workbench.LOCAL:8000", true},
      {"workbench.local.", true},
      // Names anyone can point at 127.0.0.1.
      {"evil.example", false},
      {"evil.example:8080", false},
      {"127.0.0.1.nip.io", false},
      {"localhost.evil.example", false},
      {"evillocalhost", false},
      {".localhost", false},
      {"workbench.evil.example", false},
      {"workbenchx", false},
      {"xworkbench.local", false},
      {"workbench.localx", false},
      // Not literals, or not well formed.
      {"", false},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {"256.1.1.1", false},
      {"1.2.3.1234", false},
      {"1..2.3", false},
      {"1.2.3.", false},
      {".1.2.3", false},
      {"1.2.3.4.", false},
      {"1.2.3.256", false},
      {"0000.1.1.1", false},
      {"1.2.3.4x", false},
      {"001.002.003.004", true},
      {"::1", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[::1]:", false},
      {"[zz::1]", false},
      {"[127.0.0.1]", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:http", false},
      {"127.0.0.1:123456", false},
      {"127.0.0.1:80:80", false},
      {"localhost:-1", false},
  };
  for (const auto& [host, allowed] : cases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(host_allowed(host, "workbench"), allowed);
  }
  // Without a known machine name, only literals and localhost names pass.
  EXPECT_FALSE(host_allowed("", ""));
  EXPECT_FALSE(host_allowed(".local", ""));
  EXPECT_TRUE(host_allowed("localhost", ""));
}

TEST(CheckHost, NeedsExactlyOneHostOnHttp11) {
  struct Case {
    int version;
    int fields;
    std::string_view host;
    HostVerdict verdict;
  };
  const Case cases[] = {
      {11, 1, "127.0.0.1:80", HostVerdict::allowed},
      {11, 1, "evil.example", HostVerdict::forbidden},
      {11, 0, "", HostVerdict::bad_request},
      {11, 2, "127.0.0.1", HostVerdict::bad_request},
      {10, 0, "", HostVerdict::allowed},
      {10, 1, "localhost", HostVerdict::allowed},
      {10, 1, "evil.example", HostVerdict::forbidden},
      {10, 2, "localhost", HostVerdict::bad_request},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.fields) + " " +
                 std::string(c.host));
    EXPECT_EQ(check_host(c.version, c.fields, c.host, "workbench"), c.verdict);
  }
}

}  // namespace
}  // namespace tollamo::http
