// What a second window-mode launch on Windows tells the running instance, and the names both
// find each other by. Pure rules; the named objects and messages are in
// single_instance.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollamo::shell {

// Tags the hand-over among other WM_COPYDATA messages ("TLHO").
inline constexpr std::uint32_t kHandOverTag = 0x4F484C54;
// A hand-over longer than this is refused unread.
inline constexpr std::size_t kMaxHandOverBytes = 64 * 1024;

struct LaunchHandOver {
  std::vector<std::string> args;
  std::string cwd;

  bool operator==(const LaunchHandOver&) const = default;
};

// UTF-8 JSON: {"args": [...], "cwd": "..."}. Texts that are not UTF-8 are replaced, never
// refused.
std::string encode_hand_over(const LaunchHandOver& hand_over);
// Nothing for anything but an object of that shape within kMaxHandOverBytes.
std::optional<LaunchHandOver> decode_hand_over(std::string_view bytes);

// The user's SID in string form ("S-1-5-21-…") keys every name, so two users of one machine
// (fast user switching, a terminal server) each get their own instance. Characters a kernel
// object name may not hold ('\\') are replaced.
// "Local\<app id>.<sid>": the object whose first creator in the session is the instance.
std::string instance_object_name(std::string_view app_id, std::string_view user_sid);
// The window class of the running instance's message-only window, which takes hand-overs.
std::string instance_window_class(std::string_view app_id, std::string_view user_sid);

}  // namespace tollamo::shell
