// The exit's watchdog in a child process whose normal exit is slow, as when
// Qt hands the clipboard over to a clipboard manager: it may cut that exit
// only when a name lookup may be holding it.
#include "app/ProcessEnd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace nelvo::test {
namespace {

using namespace std::chrono_literals;

constexpr int WatchdogCode = 7;
constexpr int NormalCode = 0;

int writeEnd = -1;

// The slow step of a normal exit: runs after main returns, as the
// destructors and handlers Qt registers do.
void slowExitStep()
{
    std::this_thread::sleep_for(4 * app::ExitDeadline);
    const char done = 'x';
    [[maybe_unused]] const ssize_t written = write(writeEnd, &done, 1);
}

struct EndCase {
    const char* name;
    bool lookupMayBeRunning;
    int exitCode;
    bool slowStepRan;
};

TEST(ProcessEnd, CutsAnExitOnlyWhenALookupMayHoldIt)
{
    const EndCase cases[] = {
        {"no lookup: the slow exit runs to its end", false, NormalCode, true},
        {"a lookup may run: ended at the deadline", true, WatchdogCode, false},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeEnds[0]);
            writeEnd = pipeEnds[1];
            std::atexit(slowExitStep);
            app::endProcessWithinDeadline(WatchdogCode, c.lookupMayBeRunning);
            std::exit(NormalCode);
        }
        close(pipeEnds[1]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        char done = 0;
        const bool slowStepRan = read(pipeEnds[0], &done, 1) == 1;
        close(pipeEnds[0]);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        EXPECT_EQ(slowStepRan, c.slowStepRan);
    }
}

} // namespace
} // namespace nelvo::test
