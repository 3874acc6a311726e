// The page host's secret: 128 bits from the system's random source, as 32 lower-case hex
// digits. The system call lives in the platform file.
#pragma once

#include <string>
#include <string_view>

#include "config/result.hpp"

namespace tollamo::shell {

// A fresh token, or the Chinese text of why the system gave no random bytes. Any thread.
config::Result<std::string> make_page_token();

// Whether `given` equals `expected`, in a time that does not depend on where they differ.
bool same_token(std::string_view given, std::string_view expected);

}  // namespace tollamo::shell
