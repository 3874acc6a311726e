// Commands that do not touch the server list: open an address or a folder with the desktop's
// default handler, draw an address as a QR code, and tell what a folder looks like it needs.
#include "config/utf8_path.hpp"
#include "main/app.hpp"
#include "main/command_table.hpp"
#include "main/qr_svg.hpp"
#include "site/export_hints.hpp"

namespace tollamo::app {
namespace {

using config::Error;
using config::Json;
using config::Result;

// The text goes out unchanged; whatever the open action makes of it is not reported.
Result<Json> open_with_default(App& app, const Json& args, std::string_view command,
                               std::string_view key) {
  auto target = string_arg(command, args, key);
  if (!target) {
    return Error{target.error()};
  }
  app.shell().open_default(*target);
  return Json(nullptr);
}

Result<Json> open_url(App& app, const Json& args) {
  return open_with_default(app, args, "open_url", "url");
}

Result<Json> reveal_dir(App& app, const Json& args) {
  return open_with_default(app, args, "reveal_dir", "path");
}

Result<Json> qr_svg_command(App&, const Json& args) {
  auto url = string_arg("qr_svg", args, "url");
  if (!url) {
    return Error{url.error()};
  }
  auto svg = qr_svg(*url);
  if (!svg) {
    return Error{svg.error()};
  }
  return Json(std::move(svg.value()));
}

// {"isolation": [names]}: what shows that the folder is an export that needs cross-origin
// isolation (site/export_hints.hpp), empty when nothing does. Reads the disk, so it runs as a
// task; a folder that cannot be read simply shows nothing.
boost::asio::awaitable<Result<Json>> folder_hints(App&, Json args) {
  auto path = string_arg("folder_hints", args, "path");
  if (!path) {
    co_return Error{path.error()};
  }
  Json isolation = Json::array();
  for (std::string& name : site::isolation_evidence(config::path_from_utf8(*path))) {
    isolation.push_back(std::move(name));
  }
  Json answer = Json::object();
  answer["isolation"] = std::move(isolation);
  co_return answer;
}

}  // namespace

void add_utility_commands(CommandTable& table) {
  table.add_sync("open_url", open_url);
  table.add_sync("reveal_dir", reveal_dir);
  table.add_sync("qr_svg", qr_svg_command);
  table.add_task("folder_hints", folder_hints);
}

}  // namespace tollamo::app
