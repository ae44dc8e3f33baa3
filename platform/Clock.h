#pragma once

#include <QTime>

namespace nelvo::platform {

// Local time of day, injected so tests control the time text.
class IClock {
public:
    virtual ~IClock() = default;
    virtual QTime currentTime() const = 0;
};

class SystemClock final : public IClock {
public:
    QTime currentTime() const override { return QTime::currentTime(); }
};

} // namespace nelvo::platform
