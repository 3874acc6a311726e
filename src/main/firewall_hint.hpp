// What this machine's firewall setup says, read without changing anything and without rights
// beyond the user's, for the QR dialog's list of likely causes. Linux only so far: on Windows
// the page gives its hint of where to allow the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tollamo::app {

#ifndef _WIN32
// "ufw" when ufw's own settings say it is enabled; nothing when no firewall can be seen
// (or it cannot be read), in which case the page gives its general hint.
std::optional<std::string> active_firewall();
#endif

// Whether ufw's settings file (/etc/ufw/ufw.conf) enables it: an ENABLED=yes line.
bool ufw_enabled(std::string_view conf);

}  // namespace tollamo::app
