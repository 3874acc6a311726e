// The leaf cache of one server: what the first leaf covers, the context kept for addresses it
// covers, a new leaf for a new private address or near the end, and none for what the
// authority may not sign.
#include "tls/leaf_cache.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "tls/texts.hpp"
#include "tls/tls_test_support.hpp"

namespace tollamo::tls {
namespace {

using std::chrono::system_clock;
namespace ip = boost::asio::ip;

// The suite shares one authority, while gtest builds a fresh fixture object per test, so `lan_`
// and `now_` start anew each time. A test moves the machine to another network or shifts the clock
// by assigning these two members; the caches reach them through callbacks, so a cache already made
// sees the change.
class LeafCacheTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new test::TempFolder;
    auto made = Authority::load_or_create(home_->path() / "tls");
    ASSERT_TRUE(made.ok()) << made.error();
    // Held through a plain pointer, so the last reference goes in TearDownTestSuite, not at static
    // destruction.
    authority_ = new std::shared_ptr<const Authority>(*made);
  }
  // Reverse order of the set-up: the authority goes before the folder its files were made in.
  // Deleting a null pointer does nothing, so a set-up that stopped halfway is fine here.
  static void TearDownTestSuite() {
    delete authority_;
    delete home_;
  }

  // Both lambdas capture `this`, so a cache must not outlive its test. LeafCache holds a mutex and
  // can be neither copied nor moved; returning it as a temporary works because C++17 builds it
  // directly in the caller's variable.
  LeafCache make_cache(std::string host = "studio") {
    return LeafCache(
        *authority_, [this] { return lan_; }, std::move(host), [this] { return now_; });
  }

  // The server certificate a context greets clients with, as PEM.
  static std::string served(const ServerContext& context) {
    // The get0 call lends the context's own certificate: nothing is freed here, and the context
    // must stay alive during the conversion.
    return certificate_to_pem(SSL_CTX_get0_certificate(context.get()));
  }

  static test::TempFolder* home_;
  static std::shared_ptr<const Authority>* authority_;
  std::vector<std::string> lan_ = {"192.168.1.5"};
  // Read once per test and then frozen, so time passing during a run cannot bring on a renewal.
  system_clock::time_point now_ = system_clock::now();
};
test::TempFolder* LeafCacheTest::home_ = nullptr;
std::shared_ptr<const Authority>* LeafCacheTest::authority_ = nullptr;

TEST_F(LeafCacheTest, TheFirstLeafCoversTheLanLoopbackAndTheHostsLocalName) {
  lan_ = {"192.168.1.5", "10.0.0.3", "8.8.8.8"};  // a public address cannot be signed for
  // The capital letter checks the lower-casing: the leaf must name `studio.local`.
  LeafCache cache = make_cache("Studio");
  ASSERT_TRUE(cache.prepare().ok());
  const LeafNames names = cache.current_names();
  // Vector equality also fixes the order: LAN addresses as listed, then loopback.
  EXPECT_EQ(names.ipv4, (std::vector<std::string>{"192.168.1.5", "10.0.0.3", "127.0.0.1"}));
  EXPECT_EQ(names.dns, (std::vector<std::string>{"localhost", "studio.local"}));
  const ServerContext context = cache.context_for(ip::make_address("192.168.1.5"));
  ASSERT_TRUE(context);
  const std::string pem = served(context);
  for (const char* address : {"192.168.1.5", "10.0.0.3", "127.0.0.1"}) {
    EXPECT_EQ(test::verify_leaf(**authority_, pem, address), X509_V_OK) << address;
  }
  EXPECT_EQ(test::verify_leaf(**authority_, pem, "", "studio.local"), X509_V_OK);

  // A host name that is no DNS label gives no local name, and the leaf is made without it.
  LeafCache chinese = make_cache("我的电脑");
  ASSERT_TRUE(chinese.prepare().ok());
  EXPECT_EQ(chinese.current_names().dns, (std::vector<std::string>{"localhost"}));
}

TEST_F(LeafCacheTest, KeepsItsContextForCoveredAndUnsignableAddresses) {
  LeafCache cache = make_cache();
  ASSERT_TRUE(cache.prepare().ok());
  const ServerContext first = cache.context_for(ip::make_address("192.168.1.5"));
  ASSERT_TRUE(first);
  // Three kinds of address must leave the context alone: covered ones (also written as IPv4-mapped
  // IPv6), IPv6 ones with no IPv4 address inside, and IPv4 ones outside the permitted blocks, such
  // as 100.64.0.1.
  for (const char* local : {"192.168.1.5", "127.0.0.1", "::ffff:192.168.1.5", "::1", "8.8.8.8",
                            "100.64.0.1", "2001:db8::1", "fe80::1", "::ffff:8.8.8.8"}) {
    SCOPED_TRACE(local);
    // Compares shared pointers, so it asks for the very same context, not an equal one.
    EXPECT_EQ(cache.context_for(ip::make_address(local)), first);
  }
}

TEST_F(LeafCacheTest, MintsAnewForANewPrivateAddress) {
  LeafCache cache = make_cache();
  ASSERT_TRUE(cache.prepare().ok());
  const ServerContext first = cache.context_for(ip::make_address("192.168.1.5"));
  // The machine moved to another network; a client reaches the new address.
  for (const char* local : {"10.1.2.3", "::ffff:10.1.2.3"}) {
    SCOPED_TRACE(local);
    LeafCache moved = make_cache();
    lan_ = {"192.168.1.5"};
    ASSERT_TRUE(moved.prepare().ok());
    const ServerContext before = moved.context_for(ip::make_address("192.168.1.5"));
    lan_ = {"10.1.2.3"};
    const ServerContext after = moved.context_for(ip::make_address(local));
    ASSERT_TRUE(after);
    // `before` still holds the old context, so its memory cannot be reused and unequal pointers do
    // mean a new context.
    EXPECT_NE(after, before);
    EXPECT_EQ(moved.current_names().ipv4, (std::vector<std::string>{"10.1.2.3", "127.0.0.1"}));
    EXPECT_EQ(test::verify_leaf(**authority_, served(after), "10.1.2.3"), X509_V_OK);
    // A second connection to the same address gets the leaf just made rather than another one.
    EXPECT_EQ(moved.context_for(ip::make_address(local)), after);
  }
  // An address the LAN list does not name (a second interface) is covered beside it.
  const ServerContext extra = cache.context_for(ip::make_address("172.20.0.9"));
  ASSERT_TRUE(extra);
  EXPECT_NE(extra, first);
  EXPECT_EQ(cache.current_names().ipv4,
            (std::vector<std::string>{"10.1.2.3", "127.0.0.1", "172.20.0.9"}));
  EXPECT_EQ(cache.context_for(ip::make_address("172.20.0.9")), extra);
}

TEST_F(LeafCacheTest, MintsAnewWithinThirtyDaysOfTheLeafsEnd) {
  LeafCache cache = make_cache();
  ASSERT_TRUE(cache.prepare().ok());
  const ServerContext first = cache.context_for(ip::make_address("127.0.0.1"));
  const X509Ptr leaf = certificate_from_pem(served(first));
  const system_clock::time_point end = to_time_point(X509_get0_notAfter(leaf.get()));
  // 31 and 29 days lie on either side of the 30-day limit: the first must keep the leaf, the
  // second must replace it.
  now_ = end - std::chrono::hours(24 * 31);
  EXPECT_EQ(cache.context_for(ip::make_address("127.0.0.1")), first);
  now_ = end - std::chrono::hours(24 * 29);
  const ServerContext renewed = cache.context_for(ip::make_address("127.0.0.1"));
  ASSERT_TRUE(renewed);
  EXPECT_NE(renewed, first);
  const X509Ptr next = certificate_from_pem(served(renewed));
  EXPECT_GT(to_time_point(X509_get0_notAfter(next.get())), end);
  EXPECT_EQ(cache.context_for(ip::make_address("127.0.0.1")), renewed);
}

TEST_F(LeafCacheTest, ALeafCutShortByTheAuthoritysEndIsNotMintedAgainAndAgain) {
  // No leaf may outlast the authority, so one made here has at most 10 days and is inside the
  // 30-day window from birth. Renewing on that window alone would mint for every connection.
  now_ = (*authority_)->not_after() - std::chrono::hours(24 * 10);
  LeafCache cache = make_cache();
  ASSERT_TRUE(cache.prepare().ok());
  const ServerContext first = cache.context_for(ip::make_address("127.0.0.1"));
  ASSERT_TRUE(first);
  EXPECT_EQ(cache.context_for(ip::make_address("127.0.0.1")), first);
  // Nine days are left now; a new leaf would end no later, so the old one stays.
  now_ += std::chrono::hours(24);
  EXPECT_EQ(cache.context_for(ip::make_address("127.0.0.1")), first);
}

TEST_F(LeafCacheTest, GivesNoContextWhenNoLeafCanBeMade) {
  // Past the authority's end nothing can be signed, and as `prepare` fails there is no earlier
  // context to fall back on.
  now_ = (*authority_)->not_after() + std::chrono::hours(1);
  LeafCache cache = make_cache();
  const auto prepared = cache.prepare();
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error(), texts::kAuthorityEnded);
  EXPECT_EQ(cache.context_for(ip::make_address("127.0.0.1")), nullptr);
}

}  // namespace
}  // namespace tollamo::tls
