// The generated page for a folder without a home page: its entry names as links.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tollamo::site {

// The folder's entry names as stored (not necessarily valid UTF-8), "/" appended to folders
// that are not symbolic links, sorted byte-wise by the text they are shown as (invalid
// sequences replaced), then by their bytes. A folder that cannot be read gives no names; an
// entry that cannot be read is left out. Names only: no per-entry stat where the directory
// listing reports the type itself.
std::vector<std::string> list_entry_names(const std::filesystem::path& folder);

// Sorts by plain byte comparison (as unsigned), a prefix before its extensions.
void sort_bytewise(std::vector<std::string>& names);

// "/" -> "", "/docs/" and "/docs//" -> "/docs", "/docs" -> "/docs".
std::string_view listing_base(std::string_view raw_path);

// & < > " ' as character references; everything else unchanged.
void append_html_escaped(std::string& out, std::string_view text);

// An entry name as a link path: every byte outside the unreserved characters, the
// sub-delimiters, ":", "@" and "/" as %XX (upper-case hex), so "#", "?", "%", blanks, quotes
// and non-ASCII bytes reach the server as part of the name. A folder's trailing "/" stays.
void append_percent_encoded(std::string& out, std::string_view name);

// The complete page for `sorted_names`; `page_path` is the decoded request path shown in the
// title and heading, `raw_path` the request path as received (links keep its encoding and add
// each name's bytes percent-encoded; the link text shows the name as UTF-8 text, invalid
// sequences replaced).
std::string render_listing(const std::vector<std::string>& sorted_names, std::string_view page_path,
                           std::string_view raw_path);

}  // namespace tollamo::site
