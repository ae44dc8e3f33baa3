#pragma once

namespace nelvo::platform {

// The system's default beep, behind an interface so tests can count beeps.
class ISound {
public:
    virtual ~ISound() = default;
    virtual void beep() = 0;
};

} // namespace nelvo::platform
