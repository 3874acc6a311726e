// The command bridge's table: name -> argument decoding -> handler -> JSON result or one error
// text. Commands marked on_delivery run on the calling (UI) thread; task commands run on the
// runtime and reply when done. Callable from tests without any window.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/result.hpp"
#include "config/server_config.hpp"

namespace tollamo::app {

class App;

enum class Runs { on_delivery, task };

// Called exactly once, from any thread: ok with a JSON text, or not ok with the error text.
using Responder = std::function<void(bool ok, std::string json_or_error)>;

class CommandTable {
 public:
  // Handlers get the decoded argument object; they answer through `respond`.
  using Handler = std::function<void(App& app, const config::Json& args, Responder respond)>;

  void add(std::string name, Runs runs, Handler handler);
  std::optional<Runs> runs(const std::string& name) const;

  // The two usual shapes: a function that answers at once (on delivery), and a coroutine run
  // on the runtime (task). Either gives a JSON value or the error text; a thrown exception
  // becomes an error text naming the command.
  using SyncHandler =
      std::function<config::Result<config::Json>(App& app, const config::Json& args)>;
  using TaskHandler = std::function<boost::asio::awaitable<config::Result<config::Json>>(
      App& app, config::Json args)>;
  void add_sync(std::string name, SyncHandler handler);
  void add_task(std::string name, TaskHandler handler);

  // Parses `args_json` strictly and runs the command (on this thread or as a task, by its
  // mark). Unknown names and malformed arguments are rejected without running anything.
  // `args_json` must be a JSON object text; the shell passes "{}" when the page sent none.
  void dispatch(App& app, const std::string& name, const std::string& args_json,
                Responder respond) const;

 private:
  struct Entry {
    Runs runs;
    Handler handler;
  };
  std::map<std::string, Entry, std::less<>> commands_;
};

// Argument readers for handlers, used before a command does anything. A missing key or a value
// of the wrong shape gives a sentence for the user that ends naming the command and the key.
config::Result<std::string> string_arg(std::string_view command, const config::Json& args,
                                       std::string_view key);
// Absent or null gives nothing.
config::Result<std::optional<std::string>> optional_string_arg(std::string_view command,
                                                               const config::Json& args,
                                                               std::string_view key);
config::Result<std::vector<std::string>> string_array_arg(std::string_view command,
                                                          const config::Json& args,
                                                          std::string_view key);
// A malformed record gives the record reader's text, which names the field as the editor does.
config::Result<config::ServerConfig> server_config_arg(std::string_view command,
                                                       const config::Json& args,
                                                       std::string_view key);

// The program's table is the four groups below.
void add_registry_commands(
    CommandTable& table);  // list, add, update, remove, reorder, start, stop, pickers
void add_utility_commands(CommandTable& table);  // open_url, reveal_dir, qr_svg, folder_hints
// certificate_info, regenerate_certificate, trust_on_desktop
void add_certificate_commands(CommandTable& table);
void add_selftest_commands(
    CommandTable& table);  // selftest_report, selftest_done, selftest_check_order

}  // namespace tollamo::app
