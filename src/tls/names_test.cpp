// The letter-by-letter checks on what a server certificate may name, and the authority's name.
#include "tls/names.hpp"

#include <gtest/gtest.h>

namespace tollamo::tls {
namespace {

// Covers the range of a part, leading zeros, missing or empty parts, and stray text at either end.
TEST(Names, DottedQuadsAreStrict) {
  struct Case {
    const char* text;
    bool valid;
  };
  for (const Case& c : std::vector<Case>{{"10.0.0.1", true},
                                         {"255.255.255.255", true},
                                         {"0.0.0.0", true},
                                         {"256.0.0.1", false},
                                         {"010.0.0.1", false},
                                         {"10.0.0", false},
                                         {"10.0.0.1.", false},
                                         {"10.0.0.1 ", false},
                                         {"10..0.1", false},
                                         {"1234.0.0.1", false},
                                         {"+1.0.0.1", false},
                                         {"", false},
                                         {"10.0.0.1/8", false},
                                         {"::ffff:10.0.0.1", false}}) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_ipv4(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid);
    if (parsed) {
      // The strict form gives each address one spelling, so formatting the number must return the
      // very text that was parsed.
      EXPECT_EQ(format_ipv4(*parsed), c.text);
    }
  }
}

// For each block, its first and last address and the neighbours just outside, so a prefix one bit
// too long or too short fails. The last three are well-known addresses outside all four blocks.
TEST(Names, PermittedBlocksEndWhereTheConstraintEnds) {
  struct Case {
    const char* address;
    bool permitted;
  };
  for (const Case& c : std::vector<Case>{{"9.255.255.255", false},
                                         {"10.0.0.0", true},
                                         {"10.255.255.255", true},
                                         {"11.0.0.0", false},
                                         {"172.15.255.255", false},
                                         {"172.16.0.0", true},
                                         {"172.31.255.255", true},
                                         {"172.32.0.0", false},
                                         {"192.167.255.255", false},
                                         {"192.168.0.0", true},
                                         {"192.168.255.255", true},
                                         {"192.169.0.0", false},
                                         {"126.255.255.255", false},
                                         {"127.0.0.1", true},
                                         {"127.255.255.255", true},
                                         {"128.0.0.0", false},
                                         {"100.64.0.1", false},
                                         {"169.254.1.1", false},
                                         {"8.8.8.8", false}}) {
    SCOPED_TRACE(c.address);
    // The result of the parse is used unchecked, so an address added to this table must be a valid
    // quad.
    EXPECT_EQ(permitted_ipv4(*parse_ipv4(c.address)), c.permitted);
  }
}

TEST(Names, OnlyWellFormedLocalNamesAreSigned) {
  struct Case {
    const char* name;
    const char* signed_as;  // nullptr: dropped
  };
  // 63 and 64 characters, the longest label allowed and the first one refused.
  const std::string long_label(63, 'a');
  const std::string too_long_label(64, 'a');
  std::string too_long_name;
  // Ten characters are added per round up to 250, and "local" makes 255, over the limit of 253.
  // Each label is short and the ending is permitted, so only the total length can be the reason
  // for refusal.
  while (too_long_name.size() < 250) {
    too_long_name += "abcdefghi.";
  }
  too_long_name += "local";
  // The refused names fail for different reasons: a malformed label, a character outside the
  // allowed set (a newline, a comma, a star), or a well-formed name with the wrong ending.
  // "notlocal" shows that the dot before `local` counts, and "local.example.com" that `local` must
  // come last.
  const std::vector<Case> cases = {
      {"localhost", "localhost"},
      {"LocalHost", "localhost"},
      {"app.localhost", "app.localhost"},
      {"studio.local", "studio.local"},
      {"My-PC.Local", "my-pc.local"},
      {"a.b.local", "a.b.local"},
      {"local", nullptr},
      {".local", nullptr},
      {"studio.local.", nullptr},
      {"*.local", nullptr},
      {"bad_name.local", nullptr},
      {"-pc.local", nullptr},
      {"pc-.local", nullptr},
      {"pc..local", nullptr},
      {"stu dio.local", nullptr},
      {"工作室.local", nullptr},
      {"x.local\n.example.com", nullptr},
      {"a,DNS:example.com", nullptr},
      {"example.com", nullptr},
      {"local.example.com", nullptr},
      {"notlocal", nullptr},
      {"xlocal", nullptr},
      {"localhost.example.com", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = permitted_dns_name(c.name);
    // An ASSERT, so that a mismatch ends the test before a null `signed_as` could reach the
    // comparison below.
    ASSERT_EQ(got.has_value(), c.signed_as != nullptr);
    if (got) {
      EXPECT_EQ(*got, c.signed_as);
    }
  }
  // The longest label is accepted, so the two refusals after it come from the limits themselves.
  EXPECT_TRUE(permitted_dns_name(long_label + ".local"));
  EXPECT_FALSE(permitted_dns_name(too_long_label + ".local"));
  EXPECT_FALSE(permitted_dns_name(too_long_name));
}

// The host must be a single label: a dotted name is refused whole, not shortened to its first
// part, and an underscore is not replaced.
TEST(Names, HostNamesMakeALocalNameOnlyAsOneLabel) {
  struct Case {
    const char* host;
    const char* local;  // nullptr: none
  };
  for (const Case& c : std::vector<Case>{{"studio", "studio.local"},
                                         {"DESKTOP-AB12CD", "desktop-ab12cd.local"},
                                         {"my_pc", nullptr},
                                         {"我的电脑", nullptr},
                                         {"box.example.com", nullptr},
                                         {"", nullptr}}) {
    SCOPED_TRACE(c.host);
    const auto got = local_name_for_host(c.host);
    ASSERT_EQ(got.has_value(), c.local != nullptr);
    if (got) {
      EXPECT_EQ(*got, c.local);
    }
  }
}

// Counts the bytes that start a UTF-8 character, since `size()` would count a Chinese character as
// three. The comparison adds 0 or 1 per byte. Valid UTF-8 is assumed.
std::size_t characters(const std::string& utf8) {
  std::size_t n = 0;
  for (const char c : utf8) {
    n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }
  return n;
}

TEST(Names, TheAuthoritysNameFitsACommonName) {
  // Both names are short enough to be kept whole.
  EXPECT_EQ(authority_common_name("alice", "studio"), "Tollamo 本机证书 (alice@studio)");
  EXPECT_EQ(authority_common_name("小明", "书房"), "Tollamo 本机证书 (小明@书房)");
  // Cut at a character, never inside one, at the 64 characters a common name may hold.
  const std::string cut =
      authority_common_name(std::string(40, 'u'), "机机机机机机机机机机机机机机机机机机机机");
  // 49 characters are left for USER@HOST: the 40 letters, the `@` and 8 of the host's characters.
  // Exactly 64 also shows that no more was cut than needed.
  EXPECT_EQ(characters(cut), 64u) << cut;
  // The closing bracket is added after the cut, so it survives however long the names are.
  EXPECT_TRUE(cut.ends_with(")"));
  const std::string long_chinese =
      authority_common_name("用户用户用户用户用户用户用户用户用户用户用户用户用户",
                            "主机主机主机主机主机主机主机主机主机主机主机主机");
  EXPECT_EQ(characters(long_chinese), 64u);
  // A cut inside a three-byte character would leave a fragment before the bracket, and neither
  // ending would match.
  EXPECT_TRUE(long_chinese.ends_with("主)") || long_chinese.ends_with("机)")) << long_chinese;
  // A name that is not UTF-8 is made readable rather than stored broken.
  EXPECT_EQ(authority_common_name("a\xff", "h"), "Tollamo 本机证书 (a\xEF\xBF\xBD@h)");
}

}  // namespace
}  // namespace tollamo::tls
