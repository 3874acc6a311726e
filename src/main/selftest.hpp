// The three self-test tasks: each waits for the page, checks that the window "main" exists,
// prints its start line and injects its script into the page. The scripts report through the
// selftest_* commands; the bridge and drag scripts end the process with selftest_done.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "main/diag_console.hpp"

namespace tollamo::app {

class App;

// The selftest_check_order answer: the ids stored in `config_file` (read afresh; a missing or
// unreadable file counts as empty) against `ids`, as "一致 ✓（磁盘顺序=[…]）" or
// "不一致 ✗（磁盘=[…]，期望=[…]）".
std::string check_order_text(const std::filesystem::path& config_file,
                             const std::vector<std::string>& ids);

struct SelftestTiming {
  std::chrono::milliseconds bridge_delay{2500};  // before the bridge self-test looks for the window
  std::chrono::milliseconds page_delay{2000};    // before the picker and drag tests do
  // A script evaluated before the page's document has committed is lost with the old
  // document, so the script is evaluated again this often (it runs once per document).
  std::chrono::milliseconds reinject_every{2000};
  int injections = 5;
};

// Bridge self-test ("--selftest", "--selftest-write" with `write`). No main window: prints
// "[selftest] 未找到主窗口，无法自检" and quits with status 1.
boost::asio::awaitable<void> selftest_bridge_task(App& app, bool write, SelftestTiming timing = {},
                                                  LineSink out = stdout_line);
// Folder-picker test ("--selftest-dialog"): the page calls pick_dir; the process keeps running.
boost::asio::awaitable<void> selftest_dialog_task(App& app, SelftestTiming timing = {},
                                                  LineSink out = stdout_line);
// Drag test ("--selftest-dnd"): reorders rows with synthetic pointer events, saving nothing.
boost::asio::awaitable<void> selftest_dnd_task(App& app, SelftestTiming timing = {},
                                               LineSink out = stdout_line);

}  // namespace tollamo::app
