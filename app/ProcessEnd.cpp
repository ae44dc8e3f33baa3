#include "app/ProcessEnd.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace nelvo::app {

void endProcessWithinDeadline(int exitCode, bool lookupMayBeRunning)
{
    if (!lookupMayBeRunning)
        return;
    // A normal exit ends this thread with the others; otherwise it ends the
    // process. _Exit runs no destructors, which may be the very thing still
    // waiting, so the standard streams are flushed here first.
    std::thread([exitCode] {
        std::this_thread::sleep_for(ExitDeadline);
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }).detach();
}

} // namespace nelvo::app
