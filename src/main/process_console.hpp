// The process's console: where the diagnostic lines go, and the working folder.
#pragma once

#include <string>

namespace tollamo::app {

// On Linux the program keeps the streams it was started with (terminal, pipe or file): standard
// output becomes line-buffered so every line reaches a pipe as soon as it is written, and a
// closed pipe no longer kills the process.
void attach_parent_console();

// The working folder, or "" when it cannot be read.
std::string current_directory();

}  // namespace tollamo::app
