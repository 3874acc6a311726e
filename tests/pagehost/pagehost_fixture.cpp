// The page host as the Windows program runs it, for the browser tests: the real page (gzip
// table of ui/), the program's command table and App over a shell whose page side is the host,
// in the profile folder that HOME (or the test profile override) names.
//
// Standard output, one line each, flushed: "url <window address>" first, then "call <name>" for
// every command the page sends, "dialog alert|confirm <text>" (confirmations are answered yes),
// "presence true|false". A line "farewell" on standard input says goodbye to the page as the
// program does when it quits, then prints "farewell done". The program ends when standard input
// closes.
//
// Test use only: it prints the window address with its token, which the real program never does.
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "main/app.hpp"
#include "main/command_table.hpp"
#include "main/runtime.hpp"
#include "shell/page/host.hpp"
#include "shell/page/host_test_support.hpp"
#include "shell/page/test_shell.hpp"

namespace {

std::mutex out_mutex;

void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  using namespace tollamo;
  shell::testing::UiThread ui;
  shell::PageHostConfig c;
  c.assets = shell::embedded_assets();
  c.post_to_ui = ui.poster();
  std::string error;
  std::unique_ptr<shell::PageHost> host = shell::PageHost::start(std::move(c), &error);
  if (!host) {
    std::fprintf(stderr, "page host: %s\n", error.c_str());
    return 1;
  }
  shell::testing::PageTestShell page_shell(*host, ui);
  app::Runtime runtime(2);
  app::App app(page_shell, runtime, {});
  app::CommandTable table;
  app::add_registry_commands(table);
  app::add_utility_commands(table);
  host->set_command_handler(
      [&](const std::string& name, const std::string& args, shell::BridgeReply reply) {
        say("call " + name);
        table.dispatch(app, name, args, std::move(reply));
      });
  host->set_dialog_handler([](shell::PageDialog kind, std::string text,
                              std::function<void(bool)> answer) {
    say(std::string("dialog ") + (kind == shell::PageDialog::alert ? "alert " : "confirm ") + text);
    answer(true);
  });
  host->set_presence_handler(
      [](bool present) { say(std::string("presence ") + (present ? "true" : "false")); });
  say("url " + host->window_url());

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "farewell") {
      host->farewell(std::chrono::seconds(10));
      say("farewell done");
    }
  }
  host->set_command_handler(nullptr);
  std::promise<void> stopped;
  table.dispatch(app, "stop_all", "{}", [&](bool, std::string) { stopped.set_value(); });
  stopped.get_future().wait_for(std::chrono::seconds(10));
  host.reset();
  runtime.stop();
  return 0;
}
