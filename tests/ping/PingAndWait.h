#pragma once

#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace nelvo::test {

// Pings (a TICMP or a TPing) and runs the event loop until the outcome has
// been reported; returns the replies it counted.
template <typename Pinger>
std::int32_t pingAndWait(Pinger& pinger)
{
    bool ended = false;
    pinger.Ping([&ended] { ended = true; });
    EXPECT_TRUE(waitFor([&] { return ended; })) << "the outcome never came";
    return pinger.LastOutcome().replies;
}

} // namespace nelvo::test
