// StatusEvent to and from its compact JSON form.
#include "manager/status_event.hpp"

#include <nlohmann/json.hpp>

namespace tollamo::manager {

std::string_view to_string(Status status) {
  switch (status) {
    case Status::starting:
      return "starting";
    case Status::running:
      return "running";
    case Status::error:
      return "error";
    case Status::stopped:
      return "stopped";
  }
  return "error";
}

std::string to_json(const StatusEvent& event) {
  nlohmann::ordered_json value;
  value["id"] = event.id;
  value["status"] = event.status;
  value["detail"] = event.detail;
  value["port"] = event.port;
  if (!event.watch.empty()) {
    value["watch"] = event.watch;
  }
  // An id read from a hand-edited file may hold bad UTF-8; replace it rather than throw.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<StatusEvent> status_event_from_json(std::string_view payload_json) {
  const auto value = nlohmann::json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) {
    return std::nullopt;
  }
  const auto id = value.find("id");
  const auto status = value.find("status");
  const auto detail = value.find("detail");
  const auto port = value.find("port");
  if (id == value.end() || !id->is_string() || status == value.end() || !status->is_string() ||
      detail == value.end() || !detail->is_string() || port == value.end() ||
      !port->is_number_unsigned() || port->get<std::uint64_t>() > 65535) {
    return std::nullopt;
  }
  StatusEvent event{id->get<std::string>(), status->get<std::string>(),
                    detail->get<std::string>(), port->get<std::uint16_t>()};
  if (const auto watch = value.find("watch"); watch != value.end() && watch->is_string()) {
    event.watch = watch->get<std::string>();
  }
  return event;
}

}  // namespace tollamo::manager
