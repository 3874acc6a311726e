// StatusEvent: the payload of "status-changed", compact JSON with id, status, detail, port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tollamo::manager {

inline constexpr std::string_view kStatusChanged = "status-changed";
inline constexpr std::string_view kConfigChanged = "config-changed";
// A client from another machine reached a running server: {"id": ..., "address": ...,
// "device": "iPhone" or another short name, or ""}.
inline constexpr std::string_view kClientArrived = "client-arrived";

enum class Status { starting, running, error, stopped };
std::string_view to_string(Status status);

struct StatusEvent {
  StatusEvent() = default;
  StatusEvent(std::string id_, std::string status_, std::string detail_, std::uint16_t port_,
              std::string watch_ = {})
      : id(std::move(id_)),
        status(std::move(status_)),
        detail(std::move(detail_)),
        port(port_),
        watch(std::move(watch_)) {}

  std::string id;
  std::string status;
  std::string detail;
  std::uint16_t port = 0;
  // A running server with live reload: how its folder is watched ("live" or "polling"). Sent
  // only when set, so every other event is as before.
  std::string watch;

  bool operator==(const StatusEvent&) const = default;
};

// {"id":…,"status":…,"detail":…,"port":…}, then "watch":… when set.
std::string to_json(const StatusEvent& event);
std::optional<StatusEvent> status_event_from_json(std::string_view payload_json);

}  // namespace tollamo::manager
