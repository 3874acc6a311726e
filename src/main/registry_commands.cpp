// The commands that read and change the server list, start and stop servers, and open the
// native pickers. List changes are saved under the list lock; events and starts/stops happen
// only after the lock is released.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <string>
#include <memory>
#include <system_error>
#include <utility>

#include "config/config_store.hpp"
#include "console/console.hpp"
#include "config/server_list.hpp"
#include "config/utf8_path.hpp"
#include "main/app.hpp"
#include "main/command_table.hpp"
#include "main/command_texts.hpp"
#include "manager/status_event.hpp"

namespace tollamo::app {
namespace {

namespace asio = boost::asio;
using config::Error;
using config::Json;
using config::Result;
using config::ServerConfig;

Result<Json> err(std::string_view text) {
  return Error{std::string(text)};
}

// Follows links; a file, a missing path or an unreadable one all count as "no folder".
bool is_existing_dir(const std::string& path) {
  if (path.empty()) {
    return false;
  }
  std::error_code ec;
  return std::filesystem::is_directory(config::path_from_utf8(path), ec);
}

// Changes the list and saves the whole of it under one hold of the lock, then announces the
// change once the lock is released. A refused change saves nothing; a failed save keeps the
// change in memory (the next successful save writes it) and announces nothing.
template <typename Change>  // Result<void>(std::vector<ServerConfig>&)
Result<void> change_and_save(App& app, Change change) {
  AppState& state = app.state();
  {
    std::lock_guard lock(state.servers_mutex);
    if (auto changed = change(state.servers); !changed) {
      return changed;
    }
    if (auto saved = config::save_servers(config::config_file_path(), state.servers); !saved) {
      return saved;
    }
  }
  app.emit(manager::kConfigChanged, "null");
  return {};
}

// Shows a picker on the UI thread and resumes the calling task with its result.
asio::awaitable<shell::PickResult> pick(App& app, shell::PickRequest request) {
  auto fallback = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(shell::PickResult)>(
      [&app, fallback](auto handler, shell::PickRequest request) {
        auto executor = asio::get_associated_executor(handler, fallback);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        app.shell().post([&app, request = std::move(request), shared, executor]() mutable {
          app.shell().pick(std::move(request), [shared, executor](shell::PickResult result) {
            asio::post(executor, [shared, result = std::move(result)]() mutable {
              (*shared)(std::move(result));
            });
          });
        });
      },
      asio::use_awaitable, std::move(request));
}

Result<Json> pick_answer(const shell::PickResult& result) {
  if (result.error) {
    return Error{*result.error};
  }
  if (!result.path) {
    return Json(nullptr);
  }
  return Json(*result.path);
}

Result<Json> list_servers(App& app, const Json&) {
  const auto servers = app.state().copy_servers();
  console::err_line(std::string(texts::kFrontendHead) + std::to_string(servers.size()) +
                    std::string(texts::kFrontendTail));
  Json list = Json::array();
  for (const auto& cfg : servers) {
    list.push_back(config::to_json(cfg));
  }
  return list;
}

// The last status event of every server that has had one, in the status event's shape. A page
// that subscribes after servers were started (the automatic start at launch) asks for these
// right after subscribing; events it hears from then on are newer.
Result<Json> list_statuses(App& app, const Json&) {
  Json list = Json::array();
  for (const auto& event : app.manager().statuses()) {
    Json item;
    item["id"] = event.id;
    item["status"] = event.status;
    item["detail"] = event.detail;
    item["port"] = event.port;
    list.push_back(std::move(item));
  }
  return list;
}

asio::awaitable<Result<Json>> add_server(App& app, Json args) {
  auto read = server_config_arg("add_server", args, "cfg");
  if (!read) {
    co_return Error{read.error()};
  }
  ServerConfig cfg = std::move(read.value());
  if (config::trim_white_space(cfg.name).empty()) {
    co_return err(texts::kNameEmpty);
  }
  if (!is_existing_dir(cfg.root_dir)) {
    co_return err(texts::kDirMissing);
  }
  config::normalize_index_file(cfg);
  auto added = change_and_save(app, [&](std::vector<ServerConfig>& list) -> Result<void> {
    for (const auto& existing : list) {
      if (existing.id == cfg.id) {
        return Error{std::string(texts::kIdClash)};
      }
    }
    list.push_back(cfg);
    return {};
  });
  if (!added) {
    co_return Error{added.error()};
  }
  if (cfg.auto_start) {
    auto manager = app.state().manager;
    co_await manager->start(app, cfg);
  }
  co_return Json(nullptr);
}

asio::awaitable<Result<Json>> update_server(App& app, Json args) {
  auto read = server_config_arg("update_server", args, "cfg");
  if (!read) {
    co_return Error{read.error()};
  }
  ServerConfig cfg = std::move(read.value());
  if (!is_existing_dir(cfg.root_dir)) {
    co_return err(texts::kDirMissing);
  }
  config::normalize_index_file(cfg);
  auto manager = app.state().manager;
  // Taken before the stop: a server another caller starts meanwhile is left alone.
  const bool was_running = manager->running_port(cfg.id).has_value();
  if (was_running) {
    co_await manager->stop(app, cfg.id);
  }
  auto updated = change_and_save(app, [&](std::vector<ServerConfig>& list) -> Result<void> {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const ServerConfig& s) { return s.id == cfg.id; });
    if (it != list.end()) {
      *it = cfg;
    } else {
      list.push_back(cfg);
    }
    return {};
  });
  if (!updated) {
    co_return Error{updated.error()};
  }
  if (was_running) {
    co_await manager->start(app, cfg);
  }
  co_return Json(nullptr);
}

asio::awaitable<Result<Json>> remove_server(App& app, Json args) {
  auto id = string_arg("remove_server", args, "id");
  if (!id) {
    co_return Error{id.error()};
  }
  auto manager = app.state().manager;
  co_await manager->stop(app, *id);
  auto removed = change_and_save(app, [&](std::vector<ServerConfig>& list) -> Result<void> {
    std::erase_if(list, [&](const ServerConfig& s) { return s.id == *id; });
    return {};
  });
  // Gone from the list even when the save failed, so its last status goes too.
  manager->forget_status(*id);
  if (!removed) {
    co_return Error{removed.error()};
  }
  co_return Json(nullptr);
}

Result<Json> reorder_servers(App& app, const Json& args) {
  auto ids = string_array_arg("reorder_servers", args, "ids");
  if (!ids) {
    return Error{ids.error()};
  }
  auto reordered = change_and_save(app, [&](std::vector<ServerConfig>& list) -> Result<void> {
    config::apply_order(list, *ids);
    return {};
  });
  if (!reordered) {
    return Error{reordered.error()};
  }
  return Json(nullptr);
}

asio::awaitable<Result<Json>> start_server(App& app, Json args) {
  auto id = string_arg("start_server", args, "id");
  if (!id) {
    co_return Error{id.error()};
  }
  std::optional<ServerConfig> cfg;
  {
    AppState& state = app.state();
    std::lock_guard lock(state.servers_mutex);
    for (const auto& s : state.servers) {
      if (s.id == *id) {
        cfg = s;
        break;
      }
    }
  }
  if (!cfg) {
    co_return err(texts::kServerMissing);
  }
  if (!is_existing_dir(cfg->root_dir)) {
    co_return err(texts::kDirMissing);
  }
  auto manager = app.state().manager;
  co_await manager->start(app, std::move(*cfg));
  co_return Json(nullptr);
}

asio::awaitable<Result<Json>> stop_server(App& app, Json args) {
  auto id = string_arg("stop_server", args, "id");
  if (!id) {
    co_return Error{id.error()};
  }
  auto manager = app.state().manager;
  co_await manager->stop(app, std::move(*id));
  co_return Json(nullptr);
}

asio::awaitable<Result<Json>> stop_all(App& app, Json) {
  auto manager = app.state().manager;
  co_await manager->stop_all(app);
  co_return Json(nullptr);
}

asio::awaitable<Result<Json>> pick_dir(App& app, Json) {
  shell::PickRequest request;
  request.folder = true;
  request.title = texts::kPickDirTitle;
  co_return pick_answer(co_await pick(app, std::move(request)));
}

asio::awaitable<Result<Json>> pick_file(App& app, Json args) {
  auto start_dir = optional_string_arg("pick_file", args, "startDir");
  if (!start_dir) {
    co_return Error{start_dir.error()};
  }
  shell::PickRequest request;
  request.folder = false;
  request.title = texts::kPickFileTitle;
  request.filter =
      shell::FileFilter{std::string(texts::kPageFilesFilter), {"html", "htm", "xhtml"}};
  // A blank folder means "where the platform likes"; a real one is passed as typed.
  if (start_dir->has_value() && !config::trim_white_space(**start_dir).empty()) {
    request.start_dir = **start_dir;
  }
  co_return pick_answer(co_await pick(app, std::move(request)));
}

}  // namespace

void add_registry_commands(CommandTable& table) {
  table.add_sync("list_servers", list_servers);
  table.add_sync("list_statuses", list_statuses);
  table.add_task("add_server", add_server);
  table.add_task("update_server", update_server);
  table.add_task("remove_server", remove_server);
  table.add_sync("reorder_servers", reorder_servers);
  table.add_task("start_server", start_server);
  table.add_task("stop_server", stop_server);
  table.add_task("stop_all", stop_all);
  table.add_task("pick_dir", pick_dir);
  table.add_task("pick_file", pick_file);
}

}  // namespace tollamo::app
