#include "site/request_handler.hpp"

#include <gtest/gtest.h>

#include "site/test_folder.hpp"

namespace tollamo::site {
namespace {

using testing_support::TestFolder;

// A site folder "site" and, beside it, files that no request may reach.
class RequestHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.folder("site");
    dir_.write("secret.txt", "secret");
    dir_.write("outside-home.html", "outside");
    dir_.write("site/index.html", "root index");
    dir_.write("site/home.htm", "root home");
    dir_.write("site/a b.txt", "blank");
    dir_.write("site/a+b.txt", "plus");
    dir_.write("site/%zz", "percent zz");
    dir_.write("site/50%", "fifty");
    dir_.write("site/A", "capital a");
    dir_.write("site/sub/file.txt", "in sub");
    dir_.write("site/sub/index.htm", "sub index.htm");
    dir_.write("site/both/main.html", "main");
    dir_.write("site/both/default.html", "default");
    dir_.write("site/docs/readme.txt", "docs");
    dir_.write("site/nested/pages/home.html", "nested pages home");
    dir_.write("site/pages/home.html", "root pages home");
    dir_.write("site/secret.txt", "inside secret");
    dir_.folder("site/empty");
  }

  std::string relative(const Answer& answer) const {
    return answer.file.lexically_relative(dir_.path()).generic_string();
  }

  TestFolder dir_;
  std::filesystem::path root_;
};

TEST_F(RequestHandlerTest, ChoosesFileHomePageListingOrNotFound) {
  struct Case {
    std::string_view target;
    std::string_view index_file;
    bool spa = false;
    Answer::Kind kind;
    std::string_view file;  // below the test folder, for kind == file
  };
  const std::string outside_home = (dir_.path() / "outside-home.html").string();
  const Case cases[] = {
      {"/", "", false, Answer::Kind::file, "site/index.html"},
      {"/index.html?v=3", "", false, Answer::Kind::file, "site/index.html"},
      {"/a%20b.txt", "", false, Answer::Kind::file, "site/a b.txt"},
      {"/a+b.txt", "", false, Answer::Kind::file, "site/a+b.txt"},
      {"/%zz", "", false, Answer::Kind::file, "site/%zz"},
      {"/50%", "", false, Answer::Kind::file, "site/50%"},
      {"/%41", "", false, Answer::Kind::file, "site/A"},
      {"/sub%2Ffile.txt", "", false, Answer::Kind::file, "site/sub/file.txt"},
      // Folders: the first candidate that exists.
      {"/sub/", "", false, Answer::Kind::file, "site/sub/index.htm"},
      {"/sub//", "", false, Answer::Kind::file, "site/sub/index.htm"},
      {"/both/", "", false, Answer::Kind::file, "site/both/main.html"},
      {"/docs/", "", false, Answer::Kind::listing, ""},
      // A configured home page wins in every folder; elsewhere the defaults still apply.
      {"/", "home.htm", false, Answer::Kind::file, "site/home.htm"},
      {"/sub/", "home.htm", false, Answer::Kind::file, "site/sub/index.htm"},
      {"/nested/", "pages/home.html", false, Answer::Kind::file, "site/nested/pages/home.html"},
      {"/", "pages/home.html", false, Answer::Kind::file, "site/pages/home.html"},
      {"/docs/", outside_home, false, Answer::Kind::file, "outside-home.html"},
      {"/missing.png", outside_home, true, Answer::Kind::file, "outside-home.html"},
      // Traversal: never outside the root.
      {"/../secret.txt", "", false, Answer::Kind::file, "site/secret.txt"},
      {"/..%2F..%2Fsecret.txt", "", false, Answer::Kind::file, "site/secret.txt"},
      // On Windows "\" separates names too, and a piece that climbs or names a drive names
      // nothing; elsewhere these are single names that do not exist.
      {"/..%5C..%5Csecret.txt", "", false, Answer::Kind::not_found, ""},
      {"/a%5C..%5C..%5Csecret.txt", "", false, Answer::Kind::not_found, ""},
      {"/C:%5Cwindows%5Cwin.ini", "", false, Answer::Kind::not_found, ""},
      {"/C:%5Cwindows%5Cwin.ini/", "", false, Answer::Kind::not_found, ""},
#ifdef _WIN32
      // Names Windows forbids are missing, as any name that cannot exist: never the folder
      // the piece would have been left out of.
      {"/con", "", false, Answer::Kind::not_found, ""},
      {"/sub/con/", "", false, Answer::Kind::not_found, ""},
      {"/aux.html", "", false, Answer::Kind::not_found, ""},
      {"/index.html::$DATA", "", false, Answer::Kind::not_found, ""},
      {"/con", "", true, Answer::Kind::file, "site/index.html"},
#endif
      // Fallback: from the root, only for paths that are not folders.
      {"/missing.png", "", false, Answer::Kind::not_found, ""},
      {"/missing.png", "", true, Answer::Kind::file, "site/index.html"},
      {"/deep/route/x", "home.htm", true, Answer::Kind::file, "site/home.htm"},
      {"/empty/", "", true, Answer::Kind::listing, ""},
      {"/index.html%00.png", "", false, Answer::Kind::not_found, ""},
      {"/index.html%00.png", "", true, Answer::Kind::file, "site/index.html"},
      {"*", "", true, Answer::Kind::not_found, ""},
      // A configured name with a NUL is no name at all, not the part before the NUL.
      {"/", std::string_view("index.html\0.png", 15), false, Answer::Kind::file, "site/index.html"},
      {"/docs/", std::string_view("../secret.txt\0", 14), false, Answer::Kind::listing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " index=" + std::string(c.index_file) +
                 " spa=" + (c.spa ? "on" : "off"));
    const auto state = make_serve_state(root_.string(), std::string(c.index_file), c.spa);
    const Answer answer = handle_request(*state, c.target);
    EXPECT_EQ(answer.kind, c.kind);
    if (c.kind == Answer::Kind::file) {
      EXPECT_EQ(relative(answer), c.file);
    }
  }
}

// The page of a folder asked for without "/" would resolve its relative links one level too
// high; the folder's own address ends in "/".
TEST_F(RequestHandlerTest, SendsFoldersAskedForWithoutSlashToTheirAddress) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/sub", "/sub/"},
      {"/docs", "/docs/"},
      {"/empty?v=1&w=%20", "/empty/?v=1&w=%20"},
      {"/sub#top", "/sub/"},
      {"/nested/pages", "/nested/pages/"},
      {"/my%20docs", "/my%20docs/"},
      {"/sub%2F", "/sub%2F/"},
      {"http://127.0.0.1:8080/sub?x", "/sub/?x"},
      // Never an address on another host.
      {"//sub", "/sub/"},
      {"/%2Fsub", "/%2Fsub/"},
  };
  dir_.write("site/my docs/x.txt", "");
  for (const bool spa : {false, true}) {
    const auto state = make_serve_state(root_.string(), "", spa);
    for (const auto& [target, location] : cases) {
      SCOPED_TRACE(target);
      const Answer answer = handle_request(*state, target);
      EXPECT_EQ(answer.kind, Answer::Kind::redirect);
      EXPECT_EQ(answer.location, location);
    }
  }
  // Files and missing names are answered where they were asked for.
  const auto state = make_serve_state(root_.string(), "", true);
  EXPECT_EQ(handle_request(*state, "/sub/file.txt").kind, Answer::Kind::file);
  EXPECT_EQ(relative(handle_request(*state, "/nowhere")), "site/index.html");
}

#ifndef _WIN32
// Names from elsewhere need not be UTF-8 (an archive from a system with another code page):
// the bytes a request decodes to reach the file of exactly those bytes.
TEST_F(RequestHandlerTest, ReachesNamesThatAreNoUtf8ByTheirBytes) {
  dir_.write("site/lat\xE9.txt", "latin");
  dir_.write("site/\xB0\xA1/x.txt", "in gbk folder");
  dir_.write("site/\xEF\xBF\xBD.txt", "replacement character");
  const auto state = make_serve_state(root_.string(), "", false);
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/lat%E9.txt", "site/lat\xE9.txt"},
      {"/%B0%A1/x.txt", "site/\xB0\xA1/x.txt"},
      {"/%EF%BF%BD.txt", "site/\xEF\xBF\xBD.txt"},
  };
  for (const auto& [target, file] : cases) {
    SCOPED_TRACE(target);
    const Answer answer = handle_request(*state, target);
    EXPECT_EQ(answer.kind, Answer::Kind::file);
    EXPECT_EQ(relative(answer), file);
  }
  EXPECT_EQ(handle_request(*state, "/lat%EF%BF%BD.txt").kind, Answer::Kind::not_found);
  // The listing still shows the folder's path as text.
  const Answer listing = handle_request(*state, "/%B0%A1/");
  ASSERT_EQ(listing.kind, Answer::Kind::listing);
  EXPECT_NE(listing.listing->find("<title>目录列表 /\xEF\xBF\xBD\xEF\xBF\xBD/</title>"),
            std::string::npos);
}
#endif

TEST_F(RequestHandlerTest, ListingShowsTheDecodedPathAndRawLinks) {
  dir_.write("site/my docs/x&y.txt", "");
  const auto state = make_serve_state(root_.string(), "", false);
  const Answer answer = handle_request(*state, "/my%20docs/");
  ASSERT_EQ(answer.kind, Answer::Kind::listing);
  EXPECT_NE(answer.listing->find("<title>目录列表 /my docs/</title>"), std::string::npos);
  EXPECT_NE(answer.listing->find("<li><a href=\"/my%20docs/x&amp;y.txt\">x&amp;y.txt</a></li>"),
            std::string::npos);
}

TEST_F(RequestHandlerTest, MissingRootAnswersNotFoundEvenWithFallback) {
  for (const bool spa : {false, true}) {
    const auto state = make_serve_state((dir_.path() / "gone").string(), "", spa);
    for (const std::string_view target : {"/", "/index.html", "/x/y"}) {
      SCOPED_TRACE(target);
      EXPECT_EQ(handle_request(*state, target).kind, Answer::Kind::not_found);
    }
  }
}

// The trust paths are the server's own only while it offers trust; otherwise, and for every
// other name below /.tollamo, the folder's files answer as always.
TEST_F(RequestHandlerTest, AnswersTheTrustPathsOnlyWhileTrustIsOffered) {
  dir_.write("site/.tollamo/trust", "own trust");
  dir_.write("site/.tollamo/ca.crt", "own crt");
  dir_.write("site/.tollamo/ca.mobileconfig", "own profile");
  dir_.write("site/.tollamo/ca.key", "own key");
  auto offer = std::make_shared<TrustOffer>();
  offer->certificate_der = std::string("\x30\x82\x00\x00\r\n\xff", 7) + std::string(3, '\0');
  offer->fingerprint = "AB:CD:EF:01";
  offer->common_name = "Tollamo 本机证书 (a@b)";
  const std::shared_ptr<const std::atomic<std::uint64_t>> counter =
      std::make_shared<std::atomic<std::uint64_t>>(7);
  struct Case {
    std::string_view target;
    std::string_view type;  // empty: the folder's file answers
  };
  const Case cases[] = {
      {"/.tollamo/trust", kTrustPageType},
      {"/.tollamo/trust?from=qr", kTrustPageType},
      {"/.tollamo/%74rust", kTrustPageType},
      {"/.tollamo/ca.crt", kTrustCertificateType},
      {"/.tollamo/ca.mobileconfig", kTrustProfileType},
      {"/.tollamo/ca.key", ""},
      {"/.tollamo/trust/", ""},
      {"/.tollamo/ca.crt.", ""},
  };
  for (const bool live : {false, true}) {
    const auto off =
        make_serve_state(root_.string(), "", true, {}, false, live ? counter : nullptr);
    const auto on =
        make_serve_state(root_.string(), "", true, {}, false, live ? counter : nullptr, offer);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.target) + (live ? " live" : ""));
      const Answer plain = handle_request(*off, c.target);
      EXPECT_EQ(plain.kind, Answer::Kind::file);
      const Answer answer = handle_request(*on, c.target);
      if (c.type.empty()) {
        EXPECT_EQ(answer.kind, Answer::Kind::file);
        EXPECT_EQ(relative(answer), relative(plain));
        continue;
      }
      ASSERT_EQ(answer.kind, Answer::Kind::script);
      EXPECT_EQ(answer.content_type, c.type);
      ASSERT_TRUE(answer.listing);
      EXPECT_TRUE(answer.trailer.empty());
      if (c.type == kTrustCertificateType) {
        EXPECT_EQ(*answer.listing, offer->certificate_der);
      } else if (c.type == kTrustPageType) {
        // The page as it is, without the live reload line.
        EXPECT_EQ(*answer.listing, trust_page(*offer));
      } else {
        EXPECT_EQ(*answer.listing, trust_profile(*offer));
      }
    }
    // Live reload keeps its own paths beside them.
    EXPECT_EQ(handle_request(*on, "/.tollamo/live.js").kind == Answer::Kind::script, live);
  }
  // The certificate outlives the state that answered it.
  Answer certificate;
  {
    auto offer_copy = std::make_shared<TrustOffer>(*offer);
    certificate = handle_request(
        *make_serve_state(root_.string(), "", false, {}, false, nullptr, std::move(offer_copy)),
        "/.tollamo/ca.crt");
  }
  ASSERT_TRUE(certificate.listing);
  EXPECT_EQ(*certificate.listing, offer->certificate_der);
}

TEST(ServeState, ListsTheConfiguredHomePageFirst) {
  const auto state = make_serve_state("/srv/site", " index.html", true);
  EXPECT_EQ(state->root, std::filesystem::path("/srv/site"));
  const std::vector<std::string> expected = {" index.html", "index.html", "index.htm",
                                             "main.html",   "main.htm",   "default.html"};
  EXPECT_EQ(state->index_candidates, expected);
  EXPECT_TRUE(state->spa_fallback);
  EXPECT_EQ(make_serve_state("x", "", false)->index_candidates.size(), 5u);
}

}  // namespace
}  // namespace tollamo::site
