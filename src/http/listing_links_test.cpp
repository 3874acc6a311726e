// Following the links of a listing the way a browser does, over a real socket: every link must
// lead to the entry whose name it shows, whatever characters that name holds.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "http/http_test_client.hpp"
#include "site/serve_state.hpp"
#include "site/test_folder.hpp"

namespace tollamo::http {
namespace {

using testing_support::Client;
using testing_support::ServiceRunner;
using site::testing_support::TestFolder;

struct Link {
  std::string href;  // the attribute value, character references already resolved
  std::string text;
};

std::string html_unescape(std::string_view text) {
  static const std::pair<std::string_view, char> kReferences[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [reference, c] : kReferences) {
      if (text.substr(i).starts_with(reference)) {
        out.push_back(c);
        i += reference.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::vector<Link> links_of(std::string_view page) {
  constexpr std::string_view kOpen = "<a href=\"";
  std::vector<Link> links;
  for (std::size_t at = page.find(kOpen); at != std::string_view::npos; at = page.find(kOpen, at)) {
    at += kOpen.size();
    const std::size_t href_end = page.find("\">", at);
    const std::size_t text_end = page.find("</a>", href_end);
    if (href_end == std::string_view::npos || text_end == std::string_view::npos) {
      ADD_FAILURE() << "unterminated link in " << page;
      break;
    }
    links.push_back({html_unescape(page.substr(at, href_end - at)),
                     html_unescape(page.substr(href_end + 2, text_end - href_end - 2))});
    at = text_end;
  }
  return links;
}

// The request target a browser sends for `href` found on the page at `page_target`: resolved
// against that path, the fragment dropped, the bytes a URL path cannot hold percent-encoded,
// "\" read as "/", and "." and ".." segments applied.
std::string browser_target(std::string_view page_target, std::string_view href) {
  href = href.substr(0, href.find('#'));
  std::string_view query;
  if (const std::size_t q = href.find('?'); q != std::string_view::npos) {
    query = href.substr(q);
    href = href.substr(0, q);
  }
  std::string path;
  if (href.starts_with('/') || href.starts_with('\\')) {
    path = href;
  } else {
    const std::string_view page_path = page_target.substr(0, page_target.find('?'));
    path = std::string(page_path.substr(0, page_path.rfind('/') + 1)) + std::string(href);
  }
  std::string encoded;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      encoded.push_back('/');
    } else if (byte <= 0x20 || byte >= 0x7F ||
               std::string_view("\"#<>?`{}").find(c) != std::string_view::npos) {
      constexpr std::string_view kHex = "0123456789ABCDEF";
      encoded.append({'%', kHex[byte >> 4], kHex[byte & 0xF]});
    } else {
      encoded.push_back(c);
    }
  }
  std::vector<std::string> segments;
  std::size_t start = 1;
  while (start <= encoded.size()) {
    std::size_t end = encoded.find('/', start);
    if (end == std::string::npos) {
      end = encoded.size();
    }
    std::string segment = encoded.substr(start, end - start);
    for (char& c : segment) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const bool last = end == encoded.size();
    if (segment == ".." || segment == ".%2e" || segment == "%2e." || segment == "%2e%2e") {
      if (!segments.empty()) {
        segments.pop_back();
      }
      if (last) {
        segments.emplace_back();
      }
    } else if (segment == "." || segment == "%2e") {
      if (last) {
        segments.emplace_back();
      }
    } else {
      segments.push_back(encoded.substr(start, end - start));
    }
    start = end + 1;
  }
  std::string target;
  for (const std::string& segment : segments) {
    target += "/" + segment;
  }
  return (target.empty() ? "/" : target) + std::string(query);
}

TEST(BrowserTarget, ResolvesLikeABrowser) {
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"/", "/a.txt", "/a.txt"},           {"/docs/", "a.txt", "/docs/a.txt"},
      {"/docs", "a.txt", "/a.txt"},        {"/", "/a#b.txt", "/a"},
      {"/", "/what?.html", "/what?.html"}, {"/", "/a b/", "/a%20b/"},
      {"/", "/空", "/%E7%A9%BA"},          {"/", "/100%.png", "/100%.png"},
      {"/x/", "/x/../y/./z", "/y/z"},      {"/", "/a\\b", "/a/b"},
  };
  for (const auto& [page, href, target] : cases) {
    SCOPED_TRACE(std::string(page) + " + " + std::string(href));
    EXPECT_EQ(browser_target(page, href), target);
  }
}

class ListingLinks : public ::testing::Test {
 protected:
  // Every file holds its own path below the root, so an answer shows which file it came from.
  void add_file(const std::string& relative) {
    dir_.write("site/" + relative, "file " + relative);
    files_.insert(relative);
  }

  // Opens the listing at `target` (of the folder `relative`) and follows each of its links,
  // into subfolders as well; records every file reached.
  void follow(const std::string& target, const std::string& relative, int depth = 0) {
    ASSERT_LT(depth, 5) << "links lead round in circles at " << target;
    SCOPED_TRACE("listing " + target);
    const std::optional<testing_support::Response> listing = get(target);
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->status, 200);
    ASSERT_NE(listing->head.find("content-type: text/html; charset=utf-8"), std::string::npos);
    for (const Link& link : links_of(listing->body)) {
      const std::string next = browser_target(target, link.href);
      SCOPED_TRACE("link " + link.href + " -> " + next + " shown as " + link.text);
      if (link.text.ends_with('/')) {
        follow(next, relative + link.text, depth + 1);
        continue;
      }
      const std::optional<testing_support::Response> file = get(next);
      ASSERT_TRUE(file);
      EXPECT_EQ(file->status, 200);
      EXPECT_EQ(file->body, "file " + relative + link.text);
      reached_.insert(relative + link.text);
    }
  }

  std::optional<testing_support::Response> get(const std::string& target) {
    Client client(runner_->port());
    if (!client.connected() ||
        !client.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
      return std::nullopt;
    }
    return client.read_response();
  }

  void serve() {
    runner_ = std::make_unique<ServiceRunner>(
        site::make_serve_state(config::path_to_utf8(dir_.path() / "site"), "", false));
  }

  TestFolder dir_;
  std::set<std::string> files_;
  std::set<std::string> reached_;
  std::unique_ptr<ServiceRunner> runner_;
};

TEST_F(ListingLinks, EveryLinkLeadsToTheEntryItShows) {
  // "A.txt" is where an undecoded "%41.txt" link would land. Folders: their links end in a real
  // "/" and their own listings keep the encoded base.
#ifdef _WIN32
  // Windows names hold no ? " < > \ or tab and end in no dot.
  const char* const names[] = {"a#b.txt",
                               "what{}.html",
                               "100%.png",
                               "%41.txt",
                               "A.txt",
                               "x&y.txt",
                               "空 格.txt",
                               "q'uo'te.txt",
                               "semi;colon+plus=.txt",
                               "#start",
                               "a b/c#d.txt",
                               "a b/中文.txt",
                               "a b/x#y/deep%20.txt",
                               "50%/e.txt"};
#else
  const char* const names[] = {"a#b.txt",       "what?.html",
                               "100%.png",      "%41.txt",
                               "A.txt",         "x&y.txt",
                               "空 格.txt",     "q\"uo'te.txt",
                               "<b>.txt",       "semi;colon+plus=.txt",
                               "#start",        "?",
                               "tab\there.txt", "back\\slash.txt",
                               "...",           "a b/c#d.txt",
                               "a b/中文.txt",  "a b/x?y/deep%20.txt",
                               "50%/e.txt"};
#endif
  for (const char* name : names) {
    add_file(name);
  }
  serve();
  follow("/", "");
  EXPECT_EQ(reached_, files_);
}

#ifndef _WIN32
// A name that is no UTF-8 is shown with replacement characters, and its link carries its real
// bytes, so the link still leads to it.
TEST_F(ListingLinks, NamesThatAreNoUtf8AreShownReplacedAndStillReached) {
  dir_.write("site/lat\xE9.txt", "latin");
  dir_.write("site/\xB0\xA1/x.txt", "in gbk folder");
  serve();
  std::map<std::string, std::string> reached;  // shown name -> body
  const std::optional<testing_support::Response> root = get("/");
  ASSERT_TRUE(root);
  for (const Link& link : links_of(root->body)) {
    std::string next = browser_target("/", link.href);
    if (link.text.ends_with('/')) {
      const std::optional<testing_support::Response> folder = get(next);
      ASSERT_TRUE(folder);
      const std::vector<Link> inner = links_of(folder->body);
      ASSERT_EQ(inner.size(), 1u);
      next = browser_target(next, inner[0].href);
    }
    const std::optional<testing_support::Response> file = get(next);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200) << next;
    reached[link.text] = file->body;
  }
  const std::map<std::string, std::string> expected = {
      {"lat\xEF\xBF\xBD.txt", "latin"},
      {"\xEF\xBF\xBD\xEF\xBF\xBD/", "in gbk folder"},
  };
  EXPECT_EQ(reached, expected);
}
#endif

// A folder's page asked for without its "/" would resolve its relative links one level up; the
// browser is sent to the folder's own address, where they resolve inside it.
TEST_F(ListingLinks, AFolderWithoutSlashIsSentToItsAddressAndItsPageFindsItsFiles) {
  dir_.write("site/site2/index.html", "<link href=\"style.css\"><a href=\"page.html\">x</a>");
  dir_.write("site/site2/style.css", "body{}");
  dir_.write("site/site2/page.html", "page");
  dir_.write("site/style.css", "the root's own");
  serve();
  for (const std::string method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    Client client(runner_->port());
    ASSERT_TRUE(client.send(method + " /site2?v=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const std::optional<testing_support::Response> moved = client.read_response(method == "HEAD");
    ASSERT_TRUE(moved);
    EXPECT_EQ(testing_support::without_date(moved->head),
              "HTTP/1.1 301 Moved Permanently\r\nlocation: /site2/?v=1\r\n"
              "cache-control: no-store\r\ncontent-length: 0\r\ndate: <date>\r\n\r\n");
  }
  const std::optional<testing_support::Response> page = get("/site2/?v=1");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  std::vector<std::string> found;
  for (const std::string_view href : {"style.css", "page.html"}) {
    const std::optional<testing_support::Response> linked =
        get(browser_target("/site2/?v=1", href));
    ASSERT_TRUE(linked);
    found.push_back(std::to_string(linked->status) + " " + linked->body);
  }
  EXPECT_EQ(found, (std::vector<std::string>{"200 body{}", "200 page"}));
}

}  // namespace
}  // namespace tollamo::http
