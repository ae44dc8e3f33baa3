#pragma once

#include "platform/Notifier.h"
#include "support/PlatformFakes.h"

#include <vector>

namespace nelvo::test {

// Keeps every notification instead of showing it.
class RecordingNotifier final : public platform::INotifier {
public:
    void notify(const platform::Notification& notification) override { shown.push_back(notification); }
    std::vector<platform::Notification> shown;
};

} // namespace nelvo::test
