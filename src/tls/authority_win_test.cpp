// The authority's key on Windows: a DPAPI blob for the user, not the key in the clear, and one a
// fresh load decrypts again.
#include <gtest/gtest.h>

#include "tls/authority.hpp"
#include "tls/texts.hpp"
#include "tls/tls_test_support.hpp"

namespace tollamo::tls {
namespace {

TEST(AuthorityWin, TheKeyFileIsEncryptedForTheUserAndLoadsAgain) {
  test::TempFolder home;
  const std::filesystem::path folder = home.path() / "tls";
  const auto made = Authority::load_or_create(folder);
  ASSERT_TRUE(made.ok()) << made.error();
  const std::string stored = test::read_all(folder / "ca.key");
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.find("-----BEGIN"), std::string::npos);
  EXPECT_EQ(stored.find("PRIVATE KEY"), std::string::npos);

  const auto again = Authority::load_or_create(folder);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ((*again)->fingerprint(), (*made)->fingerprint());
  const auto leaf = (*again)->sign({{"127.0.0.1"}, {}}, std::chrono::system_clock::now());
  ASSERT_TRUE(leaf.ok()) << leaf.error();
  EXPECT_EQ(test::verify_leaf(**made, leaf->certificate_pem, "127.0.0.1"), X509_V_OK);

  // A blob altered by one byte is not decrypted, and is reported, not replaced.
  std::string altered = stored;
  altered[altered.size() / 2] ^= 0x55;
  test::write_all(folder / "ca.key", altered);
  const auto refused = Authority::load_or_create(folder);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with(texts::kKeyUndecryptable)) << refused.error();
  EXPECT_EQ(test::read_all(folder / "ca.key"), altered);
}

}  // namespace
}  // namespace tollamo::tls
