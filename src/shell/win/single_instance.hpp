// One window-mode process per user session on Windows. A named mutex in the session's own
// namespace ("Local"), keyed by the application id and the user's SID, decides the first
// instance; a later launch hands its arguments to that instance's message-only window
// (WM_COPYDATA), after checking that the window's process runs as the same user. Included only
// where Windows is the platform (the Windows shell, desktop_win.cpp).
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

#include "shell/win/instance_hand_over.hpp"

namespace tollamo::shell {

// This process's user as a SID string; nothing when the token cannot be read.
std::optional<std::string> current_user_sid();
// Whether the process that owns `hwnd` runs as the user `sid`.
bool window_belongs_to_user(HWND hwnd, const std::string& sid);

struct WinInstanceClaim {
  enum class Kind {
    primary,      // this process is the instance: create the window class below and call ready
    handed_over,  // another instance of this user has the arguments (or did not answer)
    unguarded,    // no user SID or the name cannot be used: run without the guard
  };
  Kind kind = Kind::unguarded;
  bool acknowledged = false;  // handed_over: the running instance answered
  std::string window_class;   // primary: the class of the window that takes hand-overs
};

// Takes the instance name, or hands `hand_over` to the running instance, waiting at most
// `timeout` for it to be ready and to answer. The name is held until the process ends.
WinInstanceClaim claim_instance(const std::string& app_id, const LaunchHandOver& hand_over,
                                std::chrono::milliseconds timeout);

// Tells later launches that the primary's hand-over window exists.
void instance_ready(const std::string& app_id);

// The hand-over carried by a WM_COPYDATA, or nothing when it is not one.
std::optional<LaunchHandOver> read_hand_over(const COPYDATASTRUCT* data);

}  // namespace tollamo::shell
