#include "site/export_hints.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "config/utf8.hpp"
#include "site/file_source.hpp"
#include "site/folder_reader.hpp"
#include "site/media_type.hpp"
#include "site/name_bytes.hpp"

namespace tollamo::site {

namespace {

constexpr std::size_t kPageBytes = 256 * 1024;
constexpr std::size_t kMaxPages = 16;
constexpr std::array<std::string_view, 2> kIsolationWords = {"SharedArrayBuffer",
                                                             "crossOriginIsolated"};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

bool page_names_isolation(const std::filesystem::path& file) {
  std::optional<FileSource> source = FileSource::open_regular(file);
  if (!source) {
    return false;
  }
  std::string text(static_cast<std::size_t>(std::min<std::uint64_t>(source->size(), kPageBytes)),
                   '\0');
  const std::optional<std::size_t> got = source->read_at(text, 0);
  if (!got) {
    return false;
  }
  text.resize(*got);
  return std::any_of(kIsolationWords.begin(), kIsolationWords.end(),
                     [&](std::string_view word) { return text.find(word) != std::string::npos; });
}

}  // namespace

std::vector<std::string> isolation_evidence(const std::filesystem::path& folder) {
  std::vector<FolderEntry> entries = read_folder_entries(folder);
  // In name order, so the same folder always gives the same names.
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  std::optional<std::string> pack;
  std::optional<std::string> wasm;
  std::vector<const FolderEntry*> pages;
  for (const FolderEntry& entry : entries) {
    if (entry.is_folder) {
      continue;
    }
    const std::optional<std::string_view> ext = file_extension(entry.name);
    if (!ext) {
      continue;
    }
    const std::string kind = lower(*ext);
    if (kind == "pck" && !pack) {
      pack = entry.name;
    } else if (kind == "wasm" && !wasm) {
      wasm = entry.name;
    } else if ((kind == "html" || kind == "htm") && pages.size() < kMaxPages) {
      pages.push_back(&entry);
    }
  }
  if (pack && wasm) {
    return {config::to_lossy_utf8(*pack), config::to_lossy_utf8(*wasm)};
  }
  for (const FolderEntry* page : pages) {
    const std::optional<std::filesystem::path> name = path_from_name_bytes(page->name);
    if (name && page_names_isolation(folder / *name)) {
      return {config::to_lossy_utf8(page->name)};
    }
  }
  return {};
}

}  // namespace tollamo::site
