// For tests: a Shell whose page side is a PageHost (as in the Windows program), with a UI thread
// of the test's, no tray and pickers that are always cancelled. It records what it opens and the
// quit status.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "shell/page/host.hpp"
#include "shell/page/host_test_support.hpp"
#include "shell/shell.hpp"

namespace tollamo::shell::testing {

class PageTestShell final : public Shell {
 public:
  PageTestShell(PageHost& host, UiThread& ui) : host_(host), ui_(ui) {}

  void emit_to_page(const std::string& event, const std::string& payload_json) override {
    host_.emit(event, payload_json);
  }
  void post(std::function<void()> task) override { ui_.post(std::move(task)); }
  bool has_main_window() override { return host_.present(); }
  void present_main_window() override {}
  void eval_in_page(const std::string& script) override { host_.eval(script); }
  void pick(PickRequest, std::function<void(PickResult)> done) override {
    ui_.post([done = std::move(done)] { done({}); });
  }
  void set_tray_menu(std::vector<MenuEntry>) override {}
  void open_default(const std::string& target) override { opened_.add(target); }
  void quit(int status) override { quits_.add(status); }

  Recorder<std::string>& opened() { return opened_; }
  Recorder<int>& quits() { return quits_; }

 private:
  PageHost& host_;
  UiThread& ui_;
  Recorder<std::string> opened_;
  Recorder<int> quits_;
};

}  // namespace tollamo::shell::testing
