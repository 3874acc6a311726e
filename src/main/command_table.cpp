// The command bridge's table: lookup, argument checks, and where each command runs.
#include "main/command_table.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <iterator>
#include <memory>
#include <utility>

#include "main/app.hpp"
#include "main/command_texts.hpp"

namespace tollamo::app {
namespace {

namespace asio = boost::asio;
using config::Json;

std::string about(std::string_view head, std::string_view command, std::string_view middle,
                  std::string_view tail = {}) {
  std::string text(head);
  text.append(command).append(middle).append(tail);
  return text;
}

// "{sentence}（命令 {command} 的参数 {key}）", the sentence chosen by the key.
std::string refusal(std::string_view command, std::string_view key, bool missing) {
  std::string text;
  const auto* known =
      std::find_if(std::begin(texts::kArgumentTexts), std::end(texts::kArgumentTexts),
                   [&](const texts::ArgumentTexts& t) { return t.key == key; });
  if (known != std::end(texts::kArgumentTexts)) {
    text = missing ? known->missing : known->wrong;
  } else {
    text = missing ? texts::kMissingOther : texts::kWrongOther;
  }
  text.append(texts::kWhereHead).append(command).append(texts::kWhereMiddle).append(key);
  text.append(texts::kWhereTail);
  return text;
}

void answer(const Responder& respond, const config::Result<Json>& result) {
  if (result.ok()) {
    respond(true, config::dump_compact(result.value()));
  } else {
    respond(false, result.error());
  }
}

// Makes sure an answer goes out exactly once, whatever a handler does.
Responder once(Responder respond) {
  auto sent = std::make_shared<std::atomic<bool>>(false);
  return [respond = std::move(respond), sent](bool ok, std::string text) {
    if (!sent->exchange(true)) {
      respond(ok, std::move(text));
    }
  };
}

}  // namespace

void CommandTable::add(std::string name, Runs runs, Handler handler) {
  commands_.insert_or_assign(std::move(name), Entry{runs, std::move(handler)});
}

std::optional<Runs> CommandTable::runs(const std::string& name) const {
  const auto it = commands_.find(name);
  if (it == commands_.end()) {
    return std::nullopt;
  }
  return it->second.runs;
}

void CommandTable::add_sync(std::string name, SyncHandler handler) {
  add(name, Runs::on_delivery,
      [name, handler = std::move(handler)](App& app, const Json& args, Responder respond) {
        answer(respond, handler(app, args));
      });
}

void CommandTable::add_task(std::string name, TaskHandler handler) {
  add(name, Runs::task,
      [name, handler = std::move(handler)](App& app, const Json& args, Responder respond) {
        asio::co_spawn(
            app.runtime().executor(),
            [name, handler, &app, args, respond]() -> asio::awaitable<void> {
              std::optional<config::Result<Json>> result;
              try {
                result.emplace(co_await handler(app, args));
              } catch (const std::exception& e) {
                result.emplace(
                    config::Error{about(texts::kCommand, name, texts::kFailed, e.what())});
              }
              answer(respond, *result);
            },
            asio::detached);
      });
}

void CommandTable::dispatch(App& app, const std::string& name, const std::string& args_json,
                            Responder respond) const {
  respond = once(std::move(respond));
  const auto it = commands_.find(name);
  if (it == commands_.end()) {
    respond(false, std::string(texts::kUnknownCommand) + name);
    return;
  }
  auto args = config::parse_strict_json(args_json);
  if (!args) {
    respond(false, about(texts::kCommandHead, name, texts::kArgsUnreadable, args.error()));
    return;
  }
  if (!args->is_object()) {
    respond(false, about(texts::kCommandHead, name, texts::kArgsNotObject));
    return;
  }
  const Entry& entry = it->second;
  auto run = [name, handler = entry.handler, &app, args = std::move(args.value()), respond]() {
    try {
      handler(app, args, respond);
    } catch (const std::exception& e) {
      respond(false, about(texts::kCommand, name, texts::kFailed, e.what()));
    }
  };
  if (entry.runs == Runs::on_delivery) {
    run();
  } else {
    asio::post(app.runtime().executor(), std::move(run));
  }
}

config::Result<std::string> string_arg(std::string_view command, const Json& args,
                                       std::string_view key) {
  const auto it = args.find(key);
  if (it == args.end()) {
    return config::Error{refusal(command, key, true)};
  }
  if (!it->is_string()) {
    return config::Error{refusal(command, key, false)};
  }
  return it->get<std::string>();
}

config::Result<std::optional<std::string>> optional_string_arg(std::string_view command,
                                                               const Json& args,
                                                               std::string_view key) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) {
    return std::optional<std::string>();
  }
  if (!it->is_string()) {
    return config::Error{refusal(command, key, false)};
  }
  return std::optional<std::string>(it->get<std::string>());
}

config::Result<std::vector<std::string>> string_array_arg(std::string_view command,
                                                          const Json& args, std::string_view key) {
  const auto it = args.find(key);
  if (it == args.end()) {
    return config::Error{refusal(command, key, true)};
  }
  if (!it->is_array()) {
    return config::Error{refusal(command, key, false)};
  }
  std::vector<std::string> values;
  values.reserve(it->size());
  for (const auto& item : *it) {
    if (!item.is_string()) {
      return config::Error{refusal(command, key, false)};
    }
    values.push_back(item.get<std::string>());
  }
  return values;
}

config::Result<config::ServerConfig> server_config_arg(std::string_view command, const Json& args,
                                                       std::string_view key) {
  const auto it = args.find(key);
  if (it == args.end()) {
    return config::Error{refusal(command, key, true)};
  }
  // The reader names the faulty field as the editor does; its text is shown as it is.
  return config::server_config_from_json(*it);
}

}  // namespace tollamo::app
