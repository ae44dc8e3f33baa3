#pragma once

#include <chrono>

namespace nelvo::app {

// How long the process may take to end once its window has closed.
inline constexpr std::chrono::milliseconds ExitDeadline{300};

// Called once the window has closed and its settings are saved: lets the
// process end the normal way (destructors, Qt handing the clipboard over),
// but ends it with `exitCode` regardless when that takes longer than
// ExitDeadline. What can take longer is Qt's wait for name lookups still
// running in its lookup threads: against a resolver that never answers that
// is the resolver's whole time-out, seconds per lookup, during which a second
// copy started by the user would share the settings file with this one.
// Nothing of ours is left to save by then: the log is closed after each line
// and the settings file after its save.
void endProcessWithinDeadline(int exitCode);

} // namespace nelvo::app
