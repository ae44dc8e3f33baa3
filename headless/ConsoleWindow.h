#pragma once

#include "monitor/MonitorWindow.h"
#include "settings/Settings.h"

#include <QObject>
#include <QStringList>

#include <array>
#include <cstdio>

class QTimer;

namespace nelvo::headless {

// The window's stand-in when there is no display: it keeps what the
// monitoring logic and the settings reader expect of the controls, with the
// spin edits' limits and the check boxes as the window starts, and writes
// each new line of the result list to standard output, in UTF-8. The blink
// of the last reply line is a change of a line already written, and stays
// out of the output.
class ConsoleWindow final : public QObject, public monitor::IMonitorWindow, public settings::ISettingsControls {
    Q_OBJECT
public:
    explicit ConsoleWindow(std::FILE* output, QObject* parent = nullptr);

    QTimer& timer1() { return *timer1_; }

    void setButton1Enabled(bool enabled) override { button1Enabled_ = enabled; }
    void setEdit1Enabled(bool) override {}
    QString edit1Text() const override { return edit1_; }
    void setEdit1Text(const QString& text) override { edit1_ = text; }
    QString edit2Text() const override { return edit2_; }
    void setEdit2Text(const QString& text) override { edit2_ = text; }
    QString caption() const override { return caption_; }
    void setCaption(const QString& caption) override { caption_ = caption; }
    void setApplicationTitle(const QString&) override {}
    QString labelCaption(monitor::StatLabel label) const override;
    void setLabelCaption(monitor::StatLabel label, const QString& caption) override;
    void setDepassShowHint(bool) override {}

    void memoClear() override { lines_.clear(); }
    int memoAdd(const QString& line) override;
    void memoReplace(int index, const QString& line) override;
    void memoDelete(int index) override;
    QString memoLine(int index) const override { return lines_.value(index); }
    int memoCount() const override { return static_cast<int>(lines_.size()); }

    int intervalValue() override { return interval_; }
    void setIntervalValue(int value) override;
    int thresholdValue() override { return threshold_; }
    void setThresholdValue(int value) override;
    int sizeValue() override { return size_; }
    void setSizeValue(int value) override;
    int alertThreshold() override { return alert_; }
    void setAlertThreshold(int value) override;

    bool checkBox1Checked() const override { return false; }
    bool checkBox2Checked() const override { return true; }
    void setTimer1Enabled(bool enabled) override;

    // Whether Start is offered again: the run has ended.
    bool button1Enabled() const { return button1Enabled_; }

private:
    std::FILE* output_;
    QTimer* timer1_;
    QStringList lines_;
    std::array<QString, 7> labels_;
    QString edit1_;
    QString edit2_;
    QString caption_;
    int interval_ = 5;
    int threshold_ = 50;
    int size_ = 16;
    int alert_ = 3;
    bool button1Enabled_ = true;
};

} // namespace nelvo::headless
