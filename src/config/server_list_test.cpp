/*
 * Checks the list helpers: making a home page path relative to its root folder, reordering records
 * by id, and trimming white space. Each test runs a table of inputs through one helper; the first
 * two helpers change their argument in place, so every case starts from a freshly built record or
 * list.
 */
#include "config/server_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tollamo::config {
namespace {

TEST(NormalizeIndexFile, MakesPathsUnderTheRootRelative) {
  struct Case {
    const char* root;
    const char* index;
    const char* expected;
  };
  // Slashes at the end of the root are ignored, so a root of "/" becomes empty and nothing is
  // changed. The root itself stays as it is, while the root plus a slash leaves an empty
  // index_file. Backslash paths and relative roots are left alone.
  const Case cases[] = {
      {"/srv/site/", "/srv/site/docs/index.html", "docs/index.html"},
      {"/srv/site", "/srv/site/index.html", "index.html"},
      {"/srv/site//", "/srv/site/a.html", "a.html"},
      {"/srv/site", "/srv/sitex/index.html", "/srv/sitex/index.html"},
      {"/srv/site", "/srv/site", "/srv/site"},
      {"/srv/site", "/srv/site/", ""},
      {R"(D:\site)", R"(D:\site\index.html)", R"(D:\site\index.html)"},
      {"/", "/index.html", "/index.html"},
      {"", "/index.html", "/index.html"},
      {"srv/site", "srv/site/index.html", "srv/site/index.html"},
      {"/srv/site", "index.html", "index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " | " + c.index);
    ServerConfig cfg;
    cfg.root_dir = c.root;
    cfg.index_file = c.index;
    normalize_index_file(cfg);
    EXPECT_EQ(cfg.index_file, c.expected);
    // The slashes are dropped for the comparison, never from the stored root.
    EXPECT_EQ(cfg.root_dir, c.root);
  }
}

std::vector<ServerConfig> records(const std::vector<std::string>& ids) {
  std::vector<ServerConfig> list;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ServerConfig cfg;
    cfg.id = ids[i];
    // The name records the starting position, which tells records with equal ids apart after a
    // move.
    cfg.name = "n" + std::to_string(i);
    list.push_back(cfg);
  }
  return list;
}

TEST(ApplyOrder, PutsNamedRecordsFirstAndKeepsTheRest) {
  struct Case {
    std::vector<std::string> list;
    std::vector<std::string> ids;
    std::vector<std::string> expected;
  };
  // In the first case x matches nothing and the second "c" finds its record already taken. With
  // two "a" records, each "a" in ids takes the next one.
  const Case cases[] = {
      {{"a", "b", "c"}, {"c", "x", "c"}, {"c", "a", "b"}},
      {{"a", "b", "c"}, {}, {"a", "b", "c"}},
      {{"a", "b", "c"}, {"b"}, {"b", "a", "c"}},
      {{"a", "b", "c"}, {"c", "b", "a"}, {"c", "b", "a"}},
      {{}, {"a"}, {}},
      {{"a", "b", "a"}, {"a"}, {"a", "b", "a"}},
      {{"a", "b", "a"}, {"a", "a"}, {"a", "a", "b"}},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& id : c.ids) {
      trace += id + ",";
    }
    SCOPED_TRACE(trace);
    auto list = records(c.list);
    apply_order(list, c.ids);
    std::vector<std::string> got;
    for (const auto& cfg : list) {
      got.push_back(cfg.id);
    }
    EXPECT_EQ(got, c.expected);
  }
  // Records move whole: the second "a" keeps its own name.
  auto list = records({"a", "b", "a"});
  // The names start as n0, n1, n2 and must end as n1, n0, n2.
  apply_order(list, {"b", "a", "a"});
  EXPECT_EQ(list[1].name, "n0");
  EXPECT_EQ(list[2].name, "n2");
}

TEST(TrimWhiteSpace, StripsUnicodeWhiteSpaceAtBothEnds) {
  // A lone C2 begins the encodings of U+0085 and U+00A0 but matches neither, since whole
  // characters are compared.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  名称  ", "名称"},
      {"\u3000\u3000", ""},
      {"\u3000a b\u3000", "a b"},
      {"\t\n\v\f\r x \u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not white space
      {"\xC2", "\xC2"},                    // a cut character is left alone
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(trim_white_space(in), out);
  }
}

}  // namespace
}  // namespace tollamo::config
