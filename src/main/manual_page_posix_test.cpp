// The manual page against the program's option table: every option the program reads is shown
// in the page's SYNOPSIS and described under OPTIONS, with a value exactly when it takes one,
// and the page shows no option the program does not have. The page ships in the Linux package
// only, so the test is built there.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "main/launch_options.hpp"

namespace tollamo::app {
namespace {

constexpr const char* kPage = TOLLAMO_MANUAL_PAGE;
constexpr const char* kPageName = "packaging/tollamo.1.in";

// "\-" is how a page writes the minus of an option name.
std::string unescape(std::string text) {
  for (std::size_t at = 0; (at = text.find("\\-", at)) != std::string::npos; ++at) {
    text.erase(at, 1);
  }
  return text;
}

// The arguments of a macro line (".BI \-\-serve " 名称""), quotes removed.
std::vector<std::string> macro_arguments(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = line.find(' ');
  while (i != std::string::npos && i < line.size()) {
    while (i < line.size() && line[i] == ' ') {
      ++i;
    }
    if (i >= line.size()) {
      break;
    }
    std::string arg;
    if (line[i] == '"') {
      const std::size_t end = line.find('"', i + 1);
      arg = line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      i = end == std::string::npos ? end : end + 1;
    } else {
      const std::size_t end = line.find(' ', i);
      arg = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
      i = end;
    }
    args.push_back(unescape(arg));
  }
  return args;
}

struct Page {
  std::set<std::string> synopsis;             // every --name shown in SYNOPSIS
  std::map<std::string, bool> options;        // OPTIONS item tags: name -> shows a value
  std::vector<std::string> repeated_options;  // OPTIONS items given twice
};

void collect_names(const std::string& text, std::set<std::string>& into) {
  for (std::size_t at = 0; (at = text.find("--", at)) != std::string::npos;) {
    std::size_t end = at + 2;
    while (end < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-')) {
      ++end;
    }
    if (end > at + 2) {
      into.insert(text.substr(at, end - at));
    }
    at = end;
  }
}

Page read_page(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  Page page;
  std::string section;
  std::string line;
  bool tag_next = false;
  while (std::getline(in, line)) {
    if (line.rfind(".SH ", 0) == 0) {
      section = line.substr(4);
      tag_next = false;
      continue;
    }
    if (section == "SYNOPSIS" && line.rfind(".\\\"", 0) != 0) {
      collect_names(unescape(line), page.synopsis);
    }
    if (section != "OPTIONS") {
      continue;
    }
    if (line == ".TP") {
      tag_next = true;
      continue;
    }
    if (tag_next) {
      tag_next = false;
      const std::vector<std::string> args = macro_arguments(line);
      if (!args.empty() && args[0].rfind("--", 0) == 0) {
        if (!page.options.emplace(args[0], args.size() > 1).second) {
          page.repeated_options.push_back(args[0]);
        }
      }
    }
  }
  return page;
}

std::string escaped_name(std::string_view name) {
  std::string escaped;
  for (char c : name) {
    escaped += c == '-' ? std::string("\\-") : std::string(1, c);
  }
  return escaped;
}

// What the page's source would say for the option, to paste and complete.
std::string options_tag(const LaunchOption& option) {
  return option.takes_value ? ".BI " + escaped_name(option.name) + " \" 值\""
                            : ".B " + escaped_name(option.name);
}
std::string synopsis_part(const LaunchOption& option) {
  return option.takes_value ? ".RB [ " + escaped_name(option.name) + "\n.IR 值 ]"
                            : ".RB [ " + escaped_name(option.name) + " ]";
}

TEST(ManualPage, DescribesEveryOptionOfTheProgramAndNoOther) {
  const Page page = read_page(kPage);
  ASSERT_FALSE(page.options.empty())
      << kPageName << " has no OPTIONS items (.TP under .SH OPTIONS)";
  EXPECT_TRUE(page.repeated_options.empty())
      << kPageName << " describes " << page.repeated_options.front() << " twice under OPTIONS";

  std::set<std::string> known;
  for (const LaunchOption& option : launch_option_table()) {
    const std::string name(option.name);
    known.insert(name);
    const auto item = page.options.find(name);
    if (item == page.options.end()) {
      ADD_FAILURE() << kPageName << " does not describe " << name
                    << ", which the program reads. Add an item under .SH OPTIONS saying, in "
                       "Chinese, what it does and in which modes it counts:\n.TP\n"
                    << options_tag(option) << "\n…";
    } else if (item->second != option.takes_value) {
      ADD_FAILURE() << kPageName << ": " << name
                    << (option.takes_value ? " takes the next argument as its value"
                                           : " is a flag and takes no value")
                    << "; write its OPTIONS tag as\n"
                    << options_tag(option);
    }
    if (!page.synopsis.contains(name)) {
      ADD_FAILURE() << kPageName << " does not show " << name
                    << " in its SYNOPSIS. Add it to the line of the mode it belongs to:\n"
                    << synopsis_part(option);
    }
  }
  for (const auto& [name, shows_value] : page.options) {
    if (!known.contains(name)) {
      ADD_FAILURE() << kPageName << " describes " << name
                    << " under OPTIONS, which the program's option table "
                       "(src/main/launch_options.cpp) does not have";
    }
  }
  for (const std::string& name : page.synopsis) {
    if (!known.contains(name)) {
      ADD_FAILURE() << kPageName << " shows " << name
                    << " in its SYNOPSIS, which the program's option table "
                       "(src/main/launch_options.cpp) does not have";
    }
  }
}

}  // namespace
}  // namespace tollamo::app
