// StatusEvent: the payload of "status-changed", compact JSON with id, status, detail, port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tollamo::manager {

inline constexpr std::string_view kStatusChanged = "status-changed";
inline constexpr std::string_view kConfigChanged = "config-changed";

enum class Status { starting, running, error, stopped };
std::string_view to_string(Status status);

struct StatusEvent {
  std::string id;
  std::string status;
  std::string detail;
  std::uint16_t port = 0;

  bool operator==(const StatusEvent&) const = default;
};

std::string to_json(const StatusEvent& event);  // {"id":…,"status":…,"detail":…,"port":…}
std::optional<StatusEvent> status_event_from_json(std::string_view payload_json);

}  // namespace tollamo::manager
