// The process's descriptor limit. Every connection of every server costs a descriptor, and the
// usual soft limit (1024) is far below what the system allows the program.
#pragma once

namespace tollamo::app {

// Raises the soft limit on open descriptors to the hard limit. Called first thing at start,
// before any thread exists; a failure leaves the limit as it was.
void raise_descriptor_limit();

}  // namespace tollamo::app
