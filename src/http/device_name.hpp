// The short name of a client's kind of device, for the QR dialog's sign that a phone arrived:
// read from the user-agent of a connection's first request, which is not kept.
#pragma once

#include <string_view>

namespace tollamo::http {

// "iPhone", "iPad", "Android", "Windows", "Mac" or "Linux"; empty when the field names none of
// them. A newer iPad's Safari presents itself as a Mac and is named so.
std::string_view device_name(std::string_view user_agent);

}  // namespace tollamo::http
