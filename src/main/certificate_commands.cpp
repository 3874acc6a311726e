// The page's commands for HTTPS on the LAN: the user's authority as the page shows it (its
// fingerprint and name, never its key), making a new one, and trusting it on this desktop.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "main/app.hpp"
#include "main/command_table.hpp"
#include "main/desktop_trust.hpp"
#include "tls/authority.hpp"

namespace tollamo::app {
namespace {

namespace asio = boost::asio;
using config::Error;
using config::Json;
using config::Result;

Json info(const tls::Authority& authority) {
  Json answer = Json::object();
  answer["fingerprint"] = authority.fingerprint();
  answer["common_name"] = authority.common_name();
  return answer;
}

// Makes the authority on first need, so it runs as a task (a key is generated, files written).
asio::awaitable<Result<Json>> certificate_info(App&, Json) {
  auto authority = tls::Authority::load_or_create(tls::authority_folder());
  if (!authority) {
    co_return Error{authority.error()};
  }
  co_return info(**authority);
}

// A new authority; the running HTTPS servers restart so that they present leaves it signed.
asio::awaitable<Result<Json>> regenerate_certificate(App& app, Json) {
  auto authority = tls::Authority::recreate(tls::authority_folder());
  if (!authority) {
    co_return Error{authority.error()};
  }
  auto manager = app.state().manager;
  for (const config::ServerConfig& cfg : app.state().copy_servers()) {
    // Looked at just before its stop: a server stopped meanwhile is left stopped.
    if (cfg.https && manager->running_port(cfg.id)) {
      co_await manager->stop(app, cfg.id);
      co_await manager->start(app, cfg);
    }
  }
  co_return info(**authority);
}

asio::awaitable<Result<Json>> trust_on_desktop(App&, Json) {
  auto authority = tls::Authority::load_or_create(tls::authority_folder());
  if (!authority) {
    co_return Error{authority.error()};
  }
  const tls::Authority& a = **authority;
  auto done = trust_on_this_desktop({a.certificate_der(), a.certificate_pem(), a.common_name()});
  if (!done) {
    co_return Error{done.error()};
  }
  Json answer = info(a);
  answer["message"] = std::move(done.value());
  co_return answer;
}

}  // namespace

void add_certificate_commands(CommandTable& table) {
  table.add_task("certificate_info", certificate_info);
  table.add_task("regenerate_certificate", regenerate_certificate);
  table.add_task("trust_on_desktop", trust_on_desktop);
}

}  // namespace tollamo::app
