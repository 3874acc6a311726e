// The page's command bridge as the shells carry it: one call in, exactly one reply out.
#pragma once

#include <functional>
#include <string>

namespace tollamo::shell {

// Called exactly once, from any thread: ok with a JSON text, or not ok with the error text.
using BridgeReply = std::function<void(bool ok, std::string json_or_error)>;
// One page call: the command name and its argument object as JSON text. UI thread.
using CommandHandler =
    std::function<void(const std::string& name, const std::string& args_json, BridgeReply reply)>;

}  // namespace tollamo::shell
