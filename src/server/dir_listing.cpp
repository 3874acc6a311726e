#include "server/dir_listing.hpp"

#include <algorithm>

#include "server/folder_reader.hpp"
#include "server/percent_decode.hpp"
#include "server/texts.hpp"

namespace tollamo::server {

namespace {

constexpr std::string_view kPageStart =
    "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>";
constexpr std::string_view kPageStyle =
    "</title><style>body{font-family:-apple-system,sans-serif;max-width:640px;margin:48px "
    "auto;}li{line-height:1.9}</style></head><body><h2>";
constexpr std::string_view kListStart = "</h2><ul>";
constexpr std::string_view kPageEnd = "</ul></body></html>";
constexpr std::string_view kItemStart = "<li><a href=\"";
constexpr std::string_view kItemMiddle = "\">";
constexpr std::string_view kItemEnd = "</a></li>";

}  // namespace

std::vector<std::string> list_entry_names(const std::filesystem::path& folder) {
  std::vector<FolderEntry> entries = read_folder_entries(folder);
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (FolderEntry& entry : entries) {
    std::string name =
        is_valid_utf8(entry.name) ? std::move(entry.name) : to_lossy_utf8(entry.name);
    if (entry.is_folder) {
      name.push_back('/');
    }
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned
  return names;
}

std::string_view listing_base(std::string_view raw_path) {
  while (!raw_path.empty() && raw_path.back() == '/') {
    raw_path.remove_suffix(1);
  }
  return raw_path;
}

void append_html_escaped(std::string& out, std::string_view text) {
  std::size_t done = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view reference;
    switch (text[i]) {
      case '&':
        reference = "&amp;";
        break;
      case '<':
        reference = "&lt;";
        break;
      case '>':
        reference = "&gt;";
        break;
      case '"':
        reference = "&quot;";
        break;
      case '\'':
        reference = "&#39;";
        break;
      default:
        continue;
    }
    out.append(text.substr(done, i - done)).append(reference);
    done = i + 1;
  }
  out.append(text.substr(done));
}

std::string render_listing(const std::vector<std::string>& sorted_names, std::string_view page_path,
                           std::string_view raw_path) {
  const std::string_view base = listing_base(raw_path);
  std::string escaped_base;
  append_html_escaped(escaped_base, base);

  std::size_t estimate = 512 + 2 * page_path.size();
  for (const std::string& name : sorted_names) {
    estimate += 24 + escaped_base.size() + 2 * name.size();
  }
  std::string page;
  page.reserve(estimate);
  page.append(kPageStart).append(texts::kListingTitle);
  append_html_escaped(page, page_path);
  page.append(kPageStyle).append(texts::kListingHeading);
  append_html_escaped(page, page_path);
  page.append(kListStart);
  for (const std::string& name : sorted_names) {
    page.append(kItemStart).append(escaped_base).push_back('/');
    append_html_escaped(page, name);
    page.append(kItemMiddle);
    append_html_escaped(page, name);
    page.append(kItemEnd);
  }
  page.append(kPageEnd);
  return page;
}

}  // namespace tollamo::server
