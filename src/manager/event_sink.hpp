// Where the manager's status events go: the application's event hub (every native listener
// and the page). Implementations must be callable from any thread and must not throw.
#pragma once

#include <string>
#include <string_view>

namespace tollamo::manager {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const std::string& payload_json) = 0;
};

}  // namespace tollamo::manager
