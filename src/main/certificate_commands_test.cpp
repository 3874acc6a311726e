#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "main/app_test_support.hpp"

namespace tollamo::app {
namespace {

using config::Json;
using config::ServerConfig;
using testing::AppHarness;
using testing::run_command;
using testing::TempHome;

const std::regex kFingerprint("([0-9A-F]{2}:){31}[0-9A-F]{2}");

// The answer of a certificate command: exactly the fingerprint and the name (and, for the
// desktop trust, the sentence), never anything key-like.
Json info_of(const testing::Answer& answer) {
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text.find("PRIVATE"), std::string::npos);
  EXPECT_EQ(answer.text.find("BEGIN"), std::string::npos);
  Json j = Json::parse(answer.ok ? answer.text : "{}");
  EXPECT_TRUE(std::regex_match(j.value("fingerprint", ""), kFingerprint)) << answer.text;
  EXPECT_TRUE(j.value("common_name", "").starts_with("Tollamo 本机证书")) << answer.text;
  return j;
}

TEST(CertificateCommands, InfoMakesTheAuthorityOnceAndReadsItBackFromDisk) {
  TempHome home;
  const std::filesystem::path folder = home.path() / ".httpserver-manager" / "tls";
  Json first;
  {
    AppHarness harness;
    EXPECT_EQ(harness.table().runs("certificate_info"), Runs::task);
    EXPECT_FALSE(std::filesystem::exists(folder));
    first = info_of(harness.call("certificate_info"));
    EXPECT_EQ(first.size(), 2u) << first;
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(info_of(harness.call("certificate_info")), first);
  }
  // Another run of the program finds the same authority.
  AppHarness again;
  EXPECT_EQ(info_of(again.call("certificate_info")), first);
}

// A new authority answers with its new fingerprint, which every later call sees; the running
// HTTPS server restarts, the plain one and the stopped HTTPS one are left as they are.
TEST(CertificateCommands, RegenerateMakesANewAuthorityAndRestartsRunningHttpsServers) {
  TempHome home;
  const std::filesystem::path site = home.path() / "site";
  std::filesystem::create_directories(site);
  auto server = [&](std::string id, bool https) {
    ServerConfig cfg;
    cfg.id = std::move(id);
    cfg.name = "站点 " + cfg.id;
    cfg.root_dir = site.string();
    cfg.https = https;
    cfg.created_at = "2024-01-01T00:00:00Z";
    return cfg;
  };
  AppHarness harness({server("secure", true), server("plain", false), server("idle", true)});
  const Json before = info_of(harness.call("certificate_info"));
  for (const char* id : {"secure", "plain"}) {
    ASSERT_TRUE(harness.call("start_server", std::string(R"({"id":")") + id + R"("})").ok);
  }
  harness.clear_log();
  EXPECT_EQ(harness.table().runs("regenerate_certificate"), Runs::task);
  const Json after = info_of(harness.call("regenerate_certificate"));
  EXPECT_NE(after["fingerprint"], before["fingerprint"]);
  EXPECT_EQ(info_of(harness.call("certificate_info")), after);

  std::vector<std::string> seen;
  for (const std::string& line : harness.log()) {
    seen.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"stopped secure", "starting secure", "running secure",
                                            "answer", "answer"}));
  EXPECT_TRUE(harness.app().manager().running_port("plain").has_value());
  EXPECT_FALSE(harness.app().manager().running_port("idle").has_value());
}

#ifndef _WIN32
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// With a real certutil into the temporary home's NSS database: made when missing, the authority
// listed as a trusted CA, a second click leaves one entry, and after a reset the new authority
// replaces the old one.
TEST(CertificateCommands, TrustOnDesktopAddsTheAuthorityToTheUsersNssDatabase) {
  if (!run_command("command -v certutil >/dev/null")) {
    GTEST_SKIP() << "certutil (libnss3-tools) is needed";
  }
  TempHome home;
  AppHarness harness;
  const std::string db = "sql:" + (home.path() / ".pki" / "nssdb").string();
  const Json trusted = info_of(harness.call("trust_on_desktop"));
  EXPECT_NE(trusted.value("message", "").find("~/.pki/nssdb"), std::string::npos) << trusted;
  const std::string name = trusted["common_name"];
  EXPECT_EQ(trusted["fingerprint"], info_of(harness.call("certificate_info"))["fingerprint"]);

  auto listing = run_command("certutil -L -d '" + db + "'");
  ASSERT_TRUE(listing.has_value());
  EXPECT_TRUE(std::regex_search(*listing, std::regex(std::regex_replace(
                                              name, std::regex(R"([()])"), R"(\$&)") +
                                          R"(\s+C,,)")))
      << *listing;
  const auto fingerprint_in_store = [&] {
    auto one = run_command("certutil -L -d '" + db + "' -n '" + name + "'");
    std::smatch m;
    const std::regex sha256(R"(Fingerprint \(SHA-256\):\s+(\S+))");
    return one && std::regex_search(*one, m, sha256) ? m[1].str() : std::string();
  };
  EXPECT_EQ(fingerprint_in_store(), trusted["fingerprint"]);

  info_of(harness.call("trust_on_desktop"));
  listing = run_command("certutil -L -d '" + db + "'");
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(count(*listing, name), 1u) << *listing;

  const Json renewed = info_of(harness.call("regenerate_certificate"));
  info_of(harness.call("trust_on_desktop"));
  listing = run_command("certutil -L -d '" + db + "'");
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(count(*listing, name), 1u) << *listing;
  EXPECT_EQ(fingerprint_in_store(), renewed["fingerprint"]);
}

TEST(CertificateCommands, TrustOnDesktopSaysWhyWhenCertutilIsMissingOrFails) {
  TempHome home;
  AppHarness harness;
  const std::filesystem::path nssdb = home.path() / ".pki" / "nssdb";
  {
    // No certutil on the way: the user is told which package gives it; nothing is made.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const std::filesystem::path empty = home.path() / "empty-bin";
    std::filesystem::create_directories(empty);
    setenv("PATH", empty.c_str(), 1);
    const auto answer = harness.call("trust_on_desktop");
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.text.find("libnss3-tools"), std::string::npos) << answer.text;
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".pki"));
  }
  if (!run_command("command -v certutil >/dev/null")) {
    GTEST_SKIP() << "certutil (libnss3-tools) is needed";
  }
  // A damaged database: certutil's own reason comes back as the error, not a success.
  std::filesystem::create_directories(nssdb);
  std::ofstream(nssdb / "cert9.db") << "not a database";
  const auto answer = harness.call("trust_on_desktop");
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.text.starts_with("certutil 未能把证书加入")) << answer.text;
  EXPECT_EQ(answer.text.find("PRIVATE"), std::string::npos);
}
#endif

}  // namespace
}  // namespace tollamo::app
