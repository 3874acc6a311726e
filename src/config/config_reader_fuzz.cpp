// Fuzzes the strict reader of the config file. Properties: nothing crashes; whatever the strict
// parser accepts the library's own parser accepts too, with the same value (the strict layer
// only refuses, it never changes what is read); and every accepted document writes back to text
// that reads as the same list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/server_config.hpp"

using tollamo::config::Json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto parsed = tollamo::config::parse_strict_json(text)) {
    const Json loose = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (loose.is_discarded() || loose != *parsed) {
      std::abort();
    }
  }

  const auto first = tollamo::config::read_config_file(text);
  if (!first) {
    return 0;
  }
  if (!tollamo::config::parse_strict_json(text)) {
    std::abort();  // a document that is not even strict JSON was accepted
  }
  const std::string written = tollamo::config::write_config_file(*first);
  const auto second = tollamo::config::read_config_file(written);
  if (!second || *second != *first || tollamo::config::write_config_file(*second) != written) {
    std::abort();
  }
  return 0;
}
