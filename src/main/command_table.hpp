// The command bridge's table: name -> argument decoding -> handler -> JSON result or one error
// text. Commands marked on_delivery run on the calling (UI) thread; task commands run on the
// runtime and reply when done. Callable from tests without any window.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "config/server_config.hpp"

namespace tollamo::app {

class App;

enum class Runs { on_delivery, task };

// Called exactly once, from any thread: ok with a JSON text, or not ok with the error text.
using Reply = std::function<void(bool ok, std::string json_or_error)>;

class CommandTable {
 public:
  // Handlers get the decoded argument object; they reply through `reply`.
  using Handler = std::function<void(App& app, const config::Json& args, Reply reply)>;

  void add(std::string name, Runs runs, Handler handler);
  std::optional<Runs> runs(const std::string& name) const;

  // Parses `args_json` strictly and runs the command (on this thread or as a task, by its
  // mark). Unknown names and malformed arguments are rejected without running anything.
  void dispatch(App& app, const std::string& name, const std::string& args_json, Reply reply) const;

 private:
  struct Entry {
    Runs runs;
    Handler handler;
  };
  std::map<std::string, Entry, std::less<>> commands_;
};

// The program's table is the three groups below.
void add_registry_commands(CommandTable& table);  // list, add, update, remove, reorder, start, stop, pickers
void add_utility_commands(CommandTable& table);   // open_url, reveal_dir, qr_svg
void add_selftest_commands(CommandTable& table);  // selftest_report, selftest_done, selftest_check_order

}  // namespace tollamo::app
