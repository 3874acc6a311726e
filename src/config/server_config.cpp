// JSON form of ServerConfig and of the stored document: strict reading (required keys, defaults,
// exact types and ranges, unknown keys dropped, the array form of a record) and writing.
#include "config/server_config.hpp"

#include <array>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "config/texts.hpp"

namespace tollamo::config {
namespace {

// Field order of a record: the key order when written and the value order of the array form.
constexpr std::array<const char*, 9> kFields = {"id",         "name",         "root_dir",
                                                "port",       "index_file",   "auto_start",
                                                "lan_access", "spa_fallback", "created_at"};
constexpr std::size_t kRequiredFields = 3;  // id, name, root_dir

// The optional switches, after the fields above in the key order. They exist only in the object
// form (the array form is positional and ends with created_at) and are written only when on.
struct OptionalFlag {
  const char* key;
  bool ServerConfig::*member;
};
constexpr std::array<OptionalFlag, 3> kOptionalFlags = {{
    {"live_reload", &ServerConfig::live_reload},
    {"cross_origin_isolation", &ServerConfig::cross_origin_isolation},
    {"https", &ServerConfig::https},
}};

// Invalid UTF-8 in a text that came from elsewhere than the reader becomes U+FFFD instead of
// an exception in the middle of a save or a command answer.
constexpr auto kOnBadUtf8 = Json::error_handler_t::replace;

static_assert(std::size(texts::kFieldInvalid) == kFields.size());
static_assert(std::size(texts::kFieldMissing) == kRequiredFields);
static_assert(std::size(texts::kOptionalFlagInvalid) == kOptionalFlags.size());

// A key of the stored document itself (version, servers).
Error bad_field(const char* key) {
  return Error{std::string(texts::kBadFieldPrefix) + key};
}

// A record field, by its position in kFields.
Error field_invalid(std::size_t index) {
  return Error{texts::kFieldInvalid[index]};
}

Error field_missing(std::size_t index) {
  return Error{texts::kFieldMissing[index]};
}

// An integer JSON number in 0..max, whatever its sign form ("-0" parses as a signed zero).
// Fractional numbers are refused even when their value is whole.
std::optional<std::uint64_t> unsigned_value(const Json& v, std::uint64_t max) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<Json::number_unsigned_t>();
    return n <= max ? std::optional<std::uint64_t>(n) : std::nullopt;
  }
  if (v.is_number_integer() && v.get<Json::number_integer_t>() == 0) {
    return 0;
  }
  return std::nullopt;
}

Result<void> read_text(const Json& v, std::size_t field, std::string& out) {
  if (!v.is_string()) {
    return field_invalid(field);
  }
  out = v.get_ref<const Json::string_t&>();
  return {};
}

Result<void> read_flag(const Json& v, std::size_t field, bool& out) {
  if (!v.is_boolean()) {
    return field_invalid(field);
  }
  out = v.get<bool>();
  return {};
}

Result<void> read_port(const Json& v, std::size_t field, std::uint16_t& out) {
  const auto port = unsigned_value(v, std::numeric_limits<std::uint16_t>::max());
  if (!port) {
    return field_invalid(field);
  }
  out = static_cast<std::uint16_t>(*port);
  return {};
}

// Stores one field's value into `cfg`; `index` is the field's position in kFields.
Result<void> set_field(ServerConfig& cfg, std::size_t index, const Json& v) {
  switch (index) {
    case 0:
      return read_text(v, index, cfg.id);
    case 1:
      return read_text(v, index, cfg.name);
    case 2:
      return read_text(v, index, cfg.root_dir);
    case 3:
      return read_port(v, index, cfg.port);
    case 4:
      return read_text(v, index, cfg.index_file);
    case 5:
      return read_flag(v, index, cfg.auto_start);
    case 6:
      return read_flag(v, index, cfg.lan_access);
    case 7:
      return read_flag(v, index, cfg.spa_fallback);
    default:
      return read_text(v, index, cfg.created_at);
  }
}

Result<ServerConfig> from_object(const Json& object) {
  ServerConfig cfg;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    const auto it = object.find(kFields[i]);
    if (it == object.end()) {
      if (i < kRequiredFields) {
        return field_missing(i);
      }
      continue;
    }
    if (auto r = set_field(cfg, i, *it); !r) {
      return Error{r.error()};
    }
  }
  for (std::size_t i = 0; i < kOptionalFlags.size(); ++i) {
    const auto it = object.find(kOptionalFlags[i].key);
    if (it == object.end()) {
      continue;
    }
    if (!it->is_boolean()) {
      return Error{texts::kOptionalFlagInvalid[i]};
    }
    cfg.*kOptionalFlags[i].member = it->get<bool>();
  }
  return cfg;
}

Result<ServerConfig> from_array(const Json& array) {
  if (array.size() > kFields.size()) {
    return Error{texts::kRecordTooLong};
  }
  if (array.size() < kRequiredFields) {
    return field_missing(array.size());
  }
  ServerConfig cfg;
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (auto r = set_field(cfg, i, array[i]); !r) {
      return Error{r.error()};
    }
  }
  return cfg;
}

}  // namespace

Result<ServerConfig> server_config_from_json(const Json& value) {
  if (value.is_object()) {
    return from_object(value);
  }
  if (value.is_array()) {
    return from_array(value);
  }
  return Error{texts::kRecordShape};
}

Json to_json(const ServerConfig& cfg) {
  Json j = Json::object();
  j["id"] = cfg.id;
  j["name"] = cfg.name;
  j["root_dir"] = cfg.root_dir;
  j["port"] = cfg.port;
  j["index_file"] = cfg.index_file;
  j["auto_start"] = cfg.auto_start;
  j["lan_access"] = cfg.lan_access;
  j["spa_fallback"] = cfg.spa_fallback;
  j["created_at"] = cfg.created_at;
  for (const OptionalFlag& flag : kOptionalFlags) {
    if (cfg.*flag.member) {
      j[flag.key] = true;
    }
  }
  return j;
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, kOnBadUtf8);
}

std::string to_compact_json(const ServerConfig& cfg) {
  return dump_compact(to_json(cfg));
}

Result<std::vector<ServerConfig>> read_config_file(std::string_view text) {
  auto parsed = parse_strict_json(text);
  if (!parsed) {
    return Error{parsed.error()};
  }
  const Json& doc = *parsed;
  if (!doc.is_object()) {
    return Error{texts::kDocumentShape};
  }
  const auto version = doc.find("version");
  if (version == doc.end()) {
    return Error{std::string(texts::kMissingFieldPrefix) + "version"};
  }
  // Any version is accepted and then forgotten; only its type and range are checked.
  if (!unsigned_value(*version, std::numeric_limits<std::uint32_t>::max())) {
    return bad_field("version");
  }
  const auto servers = doc.find("servers");
  if (servers == doc.end()) {
    return Error{std::string(texts::kMissingFieldPrefix) + "servers"};
  }
  if (!servers->is_array()) {
    return bad_field("servers");
  }
  std::vector<ServerConfig> list;
  list.reserve(servers->size());
  for (const Json& record : *servers) {
    auto cfg = server_config_from_json(record);
    if (!cfg) {
      return Error{cfg.error()};
    }
    list.push_back(std::move(*cfg));
  }
  return list;
}

std::string write_config_file(const std::vector<ServerConfig>& servers) {
  Json records = Json::array();
  for (const ServerConfig& cfg : servers) {
    records.push_back(to_json(cfg));
  }
  Json doc = Json::object();
  doc["version"] = 1;
  doc["servers"] = std::move(records);
  return doc.dump(2, ' ', false, kOnBadUtf8);
}

}  // namespace tollamo::config
