// shell/page: the page host and its bridge over a WebSocket, portable and built everywhere.
// Of the shell, builds on its top only; knows no window and no toolkit (neither gtk/ nor win/):
// the shell that opens a window asks it for the window's address.
//
// PageHost: the page served to a browser window from the program itself, on 127.0.0.1 at a port
// the system picks, with the command bridge over one WebSocket. Used where no webview can be
// embedded. Only the window the program opens holds the token that the socket must present;
// every request that does anything must come from the page's own origin.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "shell/asset_table.hpp"
#include "shell/bridge.hpp"

namespace tollamo::shell {

struct PageHostConfig {
  std::span<const Asset> assets;
  std::string start_path = "/index.html";
  // Runs a task on the UI thread. Commands, dialogs and presence changes arrive through it.
  std::function<void(std::function<void()>)> post_to_ui;
  // How long a closed page socket may stay closed (a reload) before the window counts as gone.
  std::chrono::milliseconds reconnect_grace{1500};
};

enum class PageDialog { alert, confirm };

class PageHost {
 public:
  // Binds 127.0.0.1 on a system-chosen port and serves on threads of its own. On failure
  // returns null and sets `error`.
  static std::unique_ptr<PageHost> start(PageHostConfig config, std::string* error);
  virtual ~PageHost() = default;  // stops serving and joins its threads

  virtual std::uint16_t port() const = 0;
  // The address that the window opens, token included (in the fragment, so it is never sent
  // in a request). A secret: never logged, stored or passed where other users can read it.
  virtual std::string window_url() const = 0;

  // Page calls, on the UI thread. Until a handler is set, every call is rejected.
  virtual void set_command_handler(CommandHandler handler) = 0;
  // The page's alert (answer ignored; the page does not wait) and confirm, on the UI thread.
  virtual void set_dialog_handler(
      std::function<void(PageDialog kind, std::string text, std::function<void(bool)> answer)>
          handler) = 0;
  // On the UI thread: true when an authenticated page connects while none was present; false
  // when the page's socket closed and no page reconnected within the grace period.
  virtual void set_presence_handler(std::function<void(bool present)> handler) = 0;
  // Whether an authenticated page is connected now (or within its grace period). Any thread.
  virtual bool present() const = 0;

  // To the connected page, in call order. Any thread. Nothing is queued while no page is
  // connected: a page that loads later asks for the state itself.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;
  // Runs script in the connected page; fire and forget. Any thread.
  virtual void eval(const std::string& script) = 0;

  // The program is ending: the connected page is told so for good (a "closing" message, then
  // its socket closes with kPageCloseEnded), and so is any page that connects after this. Waits
  // at most `limit` for the page's socket to close. Any thread but the host's own.
  virtual void farewell(std::chrono::milliseconds limit) = 0;
};

}  // namespace tollamo::shell
