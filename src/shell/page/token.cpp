// The platform-free half of the page host's token.
#include "shell/page/token.hpp"

namespace tollamo::shell {

bool same_token(std::string_view given, std::string_view expected) {
  // Every byte is compared whatever the earlier ones gave; only the length shows early, and
  // every token has the same one.
  if (given.size() != expected.size() || expected.empty()) {
    return false;
  }
  unsigned char diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return diff == 0;
}

}  // namespace tollamo::shell
