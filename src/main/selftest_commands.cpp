// The self-test's commands: the page's scripts report findings, compare the stored order, and
// end the run.
#include "config/config_store.hpp"
#include "main/app.hpp"
#include "main/command_table.hpp"
#include "main/diag_console.hpp"
#include "main/selftest.hpp"

namespace tollamo::app {

void add_selftest_commands(CommandTable& table) {
  table.add_sync("selftest_report",
                 [](App&, const config::Json& args) -> config::Result<config::Json> {
                   auto line = string_arg("selftest_report", args, "line");
                   if (!line) {
                     return config::Error{line.error()};
                   }
                   stdout_line("[selftest] " + *line);
                   return config::Json(nullptr);
                 });

  // Replies before quitting, so the page's call settles while the loop still runs.
  table.add("selftest_done", Runs::on_delivery,
            [](App& app, const config::Json&, Responder respond) {
              stdout_line("[selftest] === 自检结束 ===");
              respond(true, "null");
              app.shell().quit(0);
            });

  table.add_sync("selftest_check_order",
                 [](App&, const config::Json& args) -> config::Result<config::Json> {
                   auto ids = string_array_arg("selftest_check_order", args, "ids");
                   if (!ids) {
                     return config::Error{ids.error()};
                   }
                   return config::Json(check_order_text(config::config_file_path(), *ids));
                 });
}

}  // namespace tollamo::app
