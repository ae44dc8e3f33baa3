#pragma once

#include "platform/Clock.h"
#include "platform/Sound.h"

#include <QTime>

namespace nelvo::test {

// Counts beeps instead of making them.
class CountingSound final : public platform::ISound {
public:
    void beep() override { ++beeps; }
    int beeps = 0;
};

// A clock that shows the time a test sets (14:03:27 unless told otherwise).
class FixedClock final : public platform::IClock {
public:
    QTime currentTime() const override { return time; }
    QTime time{14, 3, 27};
};

} // namespace nelvo::test
