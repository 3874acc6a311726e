#include "watch/ignored_names.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace tollamo::watch {
namespace {

TEST(WatchIgnoredNames, LeavesOutHiddenDependencyAndEditorNames) {
  struct Case {
    std::string_view path;
    bool ignored;
  };
  const Case cases[] = {
      {"index.html", false},
      {"css/site.css", false},
      {"中文/页面.html", false},
      {"notes.txt", false},
      {"a~b.html", false},  // a tilde inside a name is an ordinary name
      {"#channel", false},  // a leading '#' alone is not emacs's auto-save name
      {"49130", false},
      {"tmp", false},
      {"swp.html", false},
      {".hidden", true},
      {".git/index", true},
      {"sub/.env", true},
      {".#index.html", true},  // emacs lock
      {"#index.html#", true},  // emacs auto-save
      {"index.html~", true},   // backup
      {"sub/.index.html.swp", true},
      {"index.html.swx", true},
      {"page.swo", true},
      {"upload.tmp", true},
      {"UPLOAD.TMP", true},
      {"4913", true},  // vim's probe of the folder
      {"sub/4913", true},
      {"node_modules", true},
      {"node_modules/lib/index.js", true},
      {"site/node_modules/x.js", true},
      {"page.html.kate-swp", true},
      {"index.html___jb_tmp___", true},
      {"index.html___jb_old___", true},
      {"~$report.docx", true},  // Office lock
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_ignored_path(c.path), c.ignored);
  }
}

}  // namespace
}  // namespace tollamo::watch
