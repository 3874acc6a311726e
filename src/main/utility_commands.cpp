// Commands that do not touch the server list: open an address or a folder with the desktop's
// default handler, draw an address as a QR code, tell what a folder looks like it needs, and
// the system's start-at-login entry.
#include <cctype>
#include <optional>

#include "config/utf8_path.hpp"
#include "main/app.hpp"
#include "main/command_table.hpp"
#include "main/firewall_hint.hpp"
#include "main/login_start.hpp"
#include "manager/lan_address.hpp"

#include <boost/asio/ip/host_name.hpp>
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

// The host's name as a single DNS label, or nothing when it cannot be one ("my pc", a dotted
// name already, non-ASCII text that a phone's resolver would not ask for).
std::optional<std::string> local_host_name() {
  boost::system::error_code ec;
  std::string name = boost::asio::ip::host_name(ec);
  if (ec || name.empty() || name.size() > 63) {
    return std::nullopt;
  }
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '-') {
      return std::nullopt;
    }
  }
  return name + ".local";
}

// Every address a phone might reach this machine by, best first, and the host's .local name.
Result<Json> lan_addresses_command(App&, const Json&) {
  Json list = Json::array();
  for (const manager::LanCandidate& c : manager::lan_candidates()) {
    Json item = Json::object();
    item["address"] = c.address;
    item["label"] = c.label;
    item["kind"] = manager::adapter_kind_name(c.kind);
    item["interface"] = c.interface_name;
    list.push_back(std::move(item));
  }
  Json answer = Json::object();
  answer["addresses"] = std::move(list);
  const std::optional<std::string> host = local_host_name();
  answer["host"] = host ? Json(*host) : Json(nullptr);
#ifndef _WIN32
  const std::optional<std::string> firewall = active_firewall();
  answer["firewall"] = firewall ? Json(*firewall) : Json(nullptr);
#endif
  return answer;
}

#ifdef _WIN32
// The firewall's causes for the QR dialog, read when it has waited for a phone in vain: COM
// calls that walk every firewall rule, so it runs as a task.
boost::asio::awaitable<Result<Json>> firewall_causes(App&, Json) {
  Json causes = Json::array();
  for (std::string& cause : windows_firewall_causes(read_windows_firewall())) {
    causes.push_back(std::move(cause));
  }
  Json answer = Json::object();
  answer["causes"] = std::move(causes);
  co_return answer;
}
#endif

Result<Json> login_start_command(App&, const Json&) {
  auto state = read_login_start();
  if (!state) {
    return Error{state.error()};
  }
  return login_start_json(*state);
}

Result<Json> set_login_start_command(App&, const Json& args) {
  const auto on = args.find("on");
  if (on == args.end() || !on->is_boolean()) {
    return Error{"参数错误：set_login_start 需要布尔值 on"};
  }
  auto state = write_login_start(on->get<bool>());
  if (!state) {
    return Error{state.error()};
  }
  return login_start_json(*state);
}

}  // namespace

void add_utility_commands(CommandTable& table) {
  table.add_sync("open_url", open_url);
  table.add_sync("reveal_dir", reveal_dir);
  table.add_sync("qr_svg", qr_svg_command);
  table.add_task("folder_hints", folder_hints);
  table.add_sync("lan_addresses", lan_addresses_command);
#ifdef _WIN32
  table.add_task("firewall_causes", firewall_causes);
#endif
  table.add_sync("login_start", login_start_command);
  table.add_sync("set_login_start", set_login_start_command);
}

}  // namespace tollamo::app
