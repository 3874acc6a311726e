#include "site/dir_listing.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "site/folder_reader.hpp"
#include "site/percent_decode.hpp"
#include "site/texts.hpp"

namespace tollamo::site {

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

// Whether a byte must be written as a character reference.
constexpr std::array<bool, 256> kEscaped = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : std::string_view("&<>\"'")) {
    table[c] = true;
  }
  return table;
}();

// Whether a byte may stand for itself in a link path: the characters a URL path allows as they
// are, which browsers send unchanged. Of these only & and ' then need a character reference.
constexpr std::array<bool, 256> kPathSafe = [] {
  std::array<bool, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) {
    table[c] = true;
  }
  for (int c = 'A'; c <= 'Z'; ++c) {
    table[c] = true;
  }
  for (int c = '0'; c <= '9'; ++c) {
    table[c] = true;
  }
  for (const unsigned char c : std::string_view("-._~!$&'()*+,;=:@/")) {
    table[c] = true;
  }
  return table;
}();

// Up to 8 bytes of `name` from `offset`, most significant first, zero-padded: comparing two
// keys orders the names like comparing those bytes (no name contains a zero byte).
std::uint64_t sort_key(const std::string& name, std::size_t offset) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::size_t at = offset + i;
    key = (key << 8) | (at < name.size() ? static_cast<unsigned char>(name[at]) : 0u);
  }
  return key;
}

}  // namespace

void sort_bytewise(std::vector<std::string>& names) {
  if (names.size() < 2) {
    return;
  }
  // Folder entries often share a long prefix (file-0001.txt, ...), which makes every string
  // comparison long; integer keys taken after the shared prefix decide almost all of them.
  std::size_t common = names.front().size();
  for (const std::string& name : names) {
    common = static_cast<std::size_t>(std::mismatch(name.begin(),
                                                    name.begin() + std::min(common, name.size()),
                                                    names.front().begin())
                                          .first -
                                      name.begin());
  }
  struct Keyed {
    std::uint64_t key;
    std::uint32_t index;
  };
  std::vector<Keyed> keyed(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    keyed[i] = {sort_key(names[i], common), static_cast<std::uint32_t>(i)};
  }
  std::sort(keyed.begin(), keyed.end(), [&names](const Keyed& a, const Keyed& b) {
    return a.key != b.key ? a.key < b.key : names[a.index] < names[b.index];
  });
  std::vector<std::string> sorted;
  sorted.reserve(names.size());
  for (const Keyed& k : keyed) {
    sorted.push_back(std::move(names[k.index]));
  }
  names = std::move(sorted);
}

std::vector<std::string> list_entry_names(const std::filesystem::path& folder) {
  std::vector<FolderEntry> entries = read_folder_entries(folder);
  std::vector<std::string> names;
  names.reserve(entries.size());
  bool all_text = true;
  for (FolderEntry& entry : entries) {
    all_text = all_text && is_valid_utf8(entry.name);
    if (entry.is_folder) {
      entry.name.push_back('/');
    }
    names.push_back(std::move(entry.name));
  }
  if (all_text) {
    sort_bytewise(names);
    return names;
  }
  // Rare: names that are no UTF-8 sort where their shown text does.
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  for (std::string& name : names) {
    keyed.emplace_back(to_lossy_utf8(name), std::move(name));
  }
  std::sort(keyed.begin(), keyed.end());
  names.clear();
  for (auto& [shown, name] : keyed) {
    names.push_back(std::move(name));
  }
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
    if (!kEscaped[static_cast<unsigned char>(text[i])]) {
      continue;
    }
    out.append(text.substr(done, i - done));
    switch (text[i]) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&quot;");
        break;
      default:
        out.append("&#39;");
    }
    done = i + 1;
  }
  out.append(text.substr(done));
}

void append_percent_encoded(std::string& out, std::string_view name) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (kPathSafe[byte]) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
}

std::string render_listing(const std::vector<std::string>& sorted_names, std::string_view page_path,
                           std::string_view raw_path) {
  const std::string_view base = listing_base(raw_path);
  std::string escaped_base;
  append_html_escaped(escaped_base, base);

  std::size_t estimate = 512 + 2 * page_path.size();
  for (const std::string& name : sorted_names) {
    estimate += 24 + escaped_base.size() + 3 * name.size();
  }
  std::string page;
  page.reserve(estimate);
  page.append(kPageStart).append(texts::kListingTitle);
  append_html_escaped(page, page_path);
  page.append(kPageStyle).append(texts::kListingHeading);
  append_html_escaped(page, page_path);
  page.append(kListStart);
  std::string link;
  for (const std::string& name : sorted_names) {
    page.append(kItemStart).append(escaped_base).push_back('/');
    link.clear();
    append_percent_encoded(link, name);
    append_html_escaped(page, link);
    page.append(kItemMiddle);
    if (is_valid_utf8(name)) {
      append_html_escaped(page, name);
    } else {
      append_html_escaped(page, to_lossy_utf8(name));
    }
    page.append(kItemEnd);
  }
  page.append(kPageEnd);
  return page;
}

}  // namespace tollamo::site
