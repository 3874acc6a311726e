#include "http/file_answer.hpp"

#include <algorithm>

namespace tollamo::http {

site::RangeChoice requested_range(const RequestHead& head, std::uint64_t size) {
  if (!(head.is_get || head.is_head) || head.range_fields != 1 || head.has_if_range) {
    return {};
  }
  return site::choose_range(head.range, size);
}

FileSendPlan plan_file_send(const RequestHead& head, std::uint64_t size, bool whole_only) {
  FileSendPlan plan;
  const site::RangeChoice range = whole_only ? site::RangeChoice{} : requested_range(head, size);
  switch (range.kind) {
    case site::RangeChoice::Kind::whole:
      plan.content_length = size;
      break;
    case site::RangeChoice::Kind::part:
      plan.kind = HeadKind::file_part;
      plan.part = range.range;
      plan.body_offset = range.range.first;
      plan.content_length = range.range.length();
      break;
    case site::RangeChoice::Kind::unsatisfiable:
      plan.kind = HeadKind::range_not_satisfiable;
      return plan;
  }
  if (!head.is_head) {
    plan.body_bytes = plan.content_length;
    plan.with_head = plan.body_bytes <= kFirstPart ? plan.body_bytes : 0;
  }
  return plan;
}

std::optional<FileSendPlan> after_short_read(FileSendPlan plan, std::uint64_t got) {
  if (got >= plan.with_head) {
    return plan;
  }
  if (plan.kind != HeadKind::file) {
    return std::nullopt;
  }
  plan.content_length = plan.body_bytes = plan.with_head = got;
  return plan;
}

}  // namespace tollamo::http
