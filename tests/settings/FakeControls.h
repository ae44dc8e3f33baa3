#pragma once

#include "settings/Settings.h"

#include <algorithm>
#include <functional>

namespace nelvo::settings::test {

// The window's controls as the settings see them: writes clamp to the
// spin edits' limits, reads hand back whatever is held, unclamped.
class FakeControls : public ISettingsControls {
public:
    QString edit1 = QStringLiteral("<adresse>");
    QString edit2 = QStringLiteral("Ping.log");
    int interval = 1;
    int threshold = 1;
    int size = 16;
    int alert = 1;
    std::function<void()> onReadEdit2; // lets a test change the disk halfway through a save

    QString edit1Text() const override { return edit1; }
    void setEdit1Text(const QString& text) override { edit1 = text; }
    QString edit2Text() const override
    {
        if (onReadEdit2)
            onReadEdit2();
        return edit2;
    }
    void setEdit2Text(const QString& text) override { edit2 = text; }
    int intervalValue() override { return interval; }
    void setIntervalValue(int value) override { interval = std::clamp(value, 0, 999); }
    int thresholdValue() override { return threshold; }
    void setThresholdValue(int value) override { threshold = std::clamp(value, 0, 9999); }
    int sizeValue() override { return size; }
    void setSizeValue(int value) override { size = std::clamp(value, 16, 1024); }
    int alertThreshold() override { return alert; }
    void setAlertThreshold(int value) override { alert = std::clamp(value, 0, 99); }
};

} // namespace nelvo::settings::test
