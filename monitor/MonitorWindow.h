#pragma once

#include <QString>

namespace nelvo::monitor {

// The labels that the monitoring logic writes.
enum class StatLabel { LblRTTmoy, LblEcartType, LblRTTmin, LblRTTmax, LblNbPing, LblEchecs, LblDepass };

// Everything the monitoring logic needs of the main window. The real window
// implements it over its controls; tests use a substitute window.
class IMonitorWindow {
public:
    virtual ~IMonitorWindow() = default;

    virtual void setButton1Enabled(bool enabled) = 0;
    virtual void setEdit1Enabled(bool enabled) = 0;
    virtual QString edit1Text() const = 0;
    virtual QString edit2Text() const = 0;

    virtual QString caption() const = 0;
    virtual void setCaption(const QString& caption) = 0;
    virtual void setApplicationTitle(const QString& title) = 0;

    virtual QString labelCaption(StatLabel label) const = 0;
    virtual void setLabelCaption(StatLabel label, const QString& caption) = 0;
    virtual void setDepassShowHint(bool show) = 0;

    // Memo1: lines are indexed from 0; TABs and trailing blanks are kept.
    virtual void memoClear() = 0;
    virtual int memoAdd(const QString& line) = 0;          // index of the new line
    virtual void memoReplace(int index, const QString& line) = 0; // past the end: nothing
    virtual void memoDelete(int index) = 0;
    virtual QString memoLine(int index) const = 0;
    virtual int memoCount() const = 0;

    // Spin edit reads follow the number rule: never clamped, a text that is not
    // a number reads as the control's minimum (which the control then shows).
    virtual int intervalValue() = 0;   // CSpinEdit1
    virtual int thresholdValue() = 0;  // CSpinEdit2
    virtual int sizeValue() = 0;       // CSpinEditSize

    virtual bool checkBox1Checked() const = 0;
    virtual bool checkBox2Checked() const = 0;

    // Switching on starts a fresh one-second period; same value changes nothing.
    virtual void setTimer1Enabled(bool enabled) = 0;
};

} // namespace nelvo::monitor
