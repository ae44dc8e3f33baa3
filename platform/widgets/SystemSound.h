#pragma once

#include "platform/Sound.h"

namespace nelvo::platform {

// The desktop's default beep.
class SystemSound final : public ISound {
public:
    void beep() override;
};

} // namespace nelvo::platform
