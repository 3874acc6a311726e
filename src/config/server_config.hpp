// ServerConfig and ConfigFile: the server record and the stored document, and their strict
// JSON forms (reading with every rule, compact writing for the bridge, the pretty file layout).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "config/result.hpp"

namespace tollamo::config {

// Key order is insertion order everywhere the program writes JSON.
using Json = nlohmann::ordered_json;

struct ServerConfig {
  std::string id;
  std::string name;
  std::string root_dir;
  std::uint16_t port = 0;
  std::string index_file;
  bool auto_start = false;
  bool lan_access = false;
  bool spa_fallback = false;
  std::string created_at;
  // Optional switches, off by default. Each is written only when on, so a list that uses none
  // is saved as before, and older versions read the file (they drop what they do not know).
  bool live_reload = false;
  bool cross_origin_isolation = false;
  // HTTPS beside plain HTTP on the same port, with a certificate of the user's own authority.
  bool https = false;

  bool operator==(const ServerConfig&) const = default;
};

// Parses one JSON text strictly: exactly one value followed only by space, tab, CR or LF;
// a key repeated within one object is an error; nesting deeper than 128 levels is an error.
Result<Json> parse_strict_json(std::string_view text);

// Reads a record from a parsed object (or the array form). Unknown keys are dropped; id, name
// and root_dir are required; types and ranges are strict.
Result<ServerConfig> server_config_from_json(const Json& value);

// Compact JSON object, keys in declaration order (bridge results).
Json to_json(const ServerConfig& cfg);
std::string to_compact_json(const ServerConfig& cfg);

// Compact text of any value, for bridge results. Invalid UTF-8 in a string becomes U+FFFD
// instead of an exception.
std::string dump_compact(const Json& value);

// Reads the stored document (a ConfigFile) from its text; the version is checked and dropped.
Result<std::vector<ServerConfig>> read_config_file(std::string_view text);

// The stored document, version 1, in the pretty two-space layout with no final newline.
// Invalid UTF-8 in a text is written as U+FFFD.
std::string write_config_file(const std::vector<ServerConfig>& servers);

}  // namespace tollamo::config
