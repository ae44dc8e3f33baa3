#pragma once

#include <QDateTime>

#include <cstdint>

namespace nelvo::platform {

// Date and time, injected so that tests place a run's requests in time.
class IWallClock {
public:
    virtual ~IWallClock() = default;
    // Milliseconds since 1970-01-01 00:00 UTC.
    virtual std::int64_t msecsSinceEpoch() const = 0;
};

class SystemWallClock final : public IWallClock {
public:
    std::int64_t msecsSinceEpoch() const override { return QDateTime::currentMSecsSinceEpoch(); }
};

} // namespace nelvo::platform
