#pragma once

#include <chrono>

namespace nelvo::app {

// How long the process may take to end once its window has closed, when a
// name lookup holds it.
inline constexpr std::chrono::milliseconds ExitDeadline{300};

// Called once the window has closed and its settings are saved. The process
// ends the normal way (destructors, Qt handing the clipboard over to a
// clipboard manager, the leak check under the sanitizers), however long that
// takes, unless `lookupMayBeRunning`: Qt's exit then waits for the name
// lookups still running in its pool, against a resolver that never answers
// the resolver's whole time-out, seconds per lookup, during which a second
// copy started by the user would share the settings file with this one. In
// that case only, the process ends with `exitCode` once ExitDeadline has
// passed. Nothing of ours is left to save by then: the log is closed after
// each line and the settings file after its save.
void endProcessWithinDeadline(int exitCode, bool lookupMayBeRunning);

} // namespace nelvo::app
