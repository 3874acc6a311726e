// Live reload as the site serves it: the two reserved paths, the line appended to HTML answers,
// and the client script that listens for changes of the folder and reloads the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tollamo::site {

// Reserved only while a server has live reload on; otherwise they are ordinary paths.
inline constexpr std::string_view kLiveScriptPath = "/.tollamo/live.js";
inline constexpr std::string_view kLiveSocketPath = "/.tollamo/live";

// Appended after the bytes of each HTML answer: the parser puts a script after the end of the
// document into the body, so no tag needs to be found, and a "script-src 'self'" policy allows
// it. It carries the change counter as the page was read, so a save between the page and its
// script is not missed: the script would only know the counter as it was later.
std::string live_script_line(std::uint64_t counter);

// The client script, with the change counter it starts from: the page reloads when the server's
// counter is found to differ from the one it last saw.
std::string live_client_script(std::uint64_t counter);

// Whether answers of this media type get the line.
bool takes_live_script(std::string_view content_type);

}  // namespace tollamo::site
