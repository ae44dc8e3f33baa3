#pragma once

#include "app/KeyActions.h"
#include "monitor/MonitorWindow.h"
#include "platform/widgets/ShellLaunch.h"
#include "settings/Settings.h"

#include <QPoint>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace nelvo::monitor {
class Monitor;
}
namespace nelvo::ping {
class TPing;
}
namespace nelvo::platform {
class IClock;
class IDateClock;
class INotifier;
class ISound;
class RegionalFormats;
class TCSpinEdit;
} // namespace nelvo::platform

namespace nelvo::app {

class Alerts;
class HandlerGuard;
class MemoMenu;

// What the window itself is given rather than reaching for it.
struct WindowServices {
    platform::ISound& sound; // the spin edits' beep
    platform::ILauncher& launcher;
    platform::ExecutableFinder findExecutable;
    HandlerGuard& guard;
    std::function<void(const QString&)> setApplicationTitle;
    QString settingsPath;
};

// The main window. Its controls keep their designed names, positions and
// tab order; the monitoring logic reaches them through IMonitorWindow and the
// settings file through ISettingsControls.
//
// Geometry is designed for a frame that adds 8 x 34 pixels to the client
// area. The window manager's real frame is unknown to us, so the resize rule
// and the minimum size are applied to the client area with that designed
// frame added back.
class TForm1 final : public QWidget, public monitor::IMonitorWindow, public settings::ISettingsControls {
    Q_OBJECT
public:
    static constexpr QSize DesignedClient{538, 444};
    static constexpr QSize DesignedFrame{8, 34};
    static constexpr QSize MinimumOuter{546, 250};
    static constexpr QPoint InitialPosition{663, 106};

    // The controls alone; the composition root (Composition.h) attaches the
    // ping component, the monitor and the alerts.
    explicit TForm1(WindowServices services, QWidget* parent = nullptr);
    ~TForm1() override;

    // Takes the parts that the window's handlers drive, and binds them.
    // `ping` must have this window as its owner.
    void attach(std::unique_ptr<ping::TPing> ping, std::unique_ptr<monitor::Monitor> monitor,
                std::unique_ptr<Alerts> alerts);

    // Loads the settings into the controls; run once before the window shows.
    void FormCreate();

    // IMonitorWindow and ISettingsControls.
    void setButton1Enabled(bool enabled) override;
    void setEdit1Enabled(bool enabled) override;
    QString edit1Text() const override;
    void setEdit1Text(const QString& text) override;
    QString edit2Text() const override;
    void setEdit2Text(const QString& text) override;
    QString caption() const override;
    void setCaption(const QString& caption) override;
    void setApplicationTitle(const QString& title) override;
    QString labelCaption(monitor::StatLabel label) const override;
    void setLabelCaption(monitor::StatLabel label, const QString& caption) override;
    void setDepassShowHint(bool show) override;
    void memoClear() override;
    int memoAdd(const QString& line) override;
    void memoReplace(int index, const QString& line) override;
    void memoDelete(int index) override;
    QString memoLine(int index) const override;
    int memoCount() const override;
    int intervalValue() override;
    void setIntervalValue(int value) override;
    int thresholdValue() override;
    void setThresholdValue(int value) override;
    int sizeValue() override;
    void setSizeValue(int value) override;
    int alertThreshold() override;
    void setAlertThreshold(int value) override;
    bool checkBox1Checked() const override;
    bool checkBox2Checked() const override;
    void setTimer1Enabled(bool enabled) override;

    // The window's own handlers.
    void FormResize();
    void Edit2DblClick();
    void Image1Click();

    QLineEdit* Edit1 = nullptr;
    platform::TCSpinEdit* CSpinEdit1 = nullptr;
    platform::TCSpinEdit* CSpinEditSize = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    platform::TCSpinEdit* CSpinEdit2 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QFrame* Panel1 = nullptr;

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* LblNbPing = nullptr;
    QLabel* LblEchecs = nullptr;
    QLabel* LblDepass = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* LblRTTmin = nullptr;
    QLabel* LblRTTmax = nullptr;
    QLabel* LblRTTmoy = nullptr;
    QLabel* LblEcartType = nullptr;

    QTimer* Timer1 = nullptr;
    std::unique_ptr<ping::TPing> Ping1;

    monitor::Monitor& monitor() { return *monitor_; }
    // Memo1's context menu, where additions beyond the designed window go.
    MemoMenu& memoMenu() { return *memoMenu_; }
    Alerts& alerts() { return *alerts_; }
    // Where the settings file asks for the metrics to be served; empty: nowhere.
    const QString& metricsSetting() const { return settings_.metricsSetting(); }
    // Keys beyond the designed ones, offered each key FormKeyDown leaves.
    KeyActions& keyActions() { return keyActions_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Anchored {
        QWidget* widget;
        QPoint designed;
    };

    static void fitWidthToText(QLabel* label);
    void buildControls();
    void buildTopControls();
    void buildBottomControls();
    void buildPanel();
    QLabel* addLabel(QWidget* parent, const char* name, const QString& caption, const QRect& geometry);
    void anchorBottom(QWidget* widget);
    void setTabOrder();
    void applyFont();
    void watchKeys();
    void bindHandlers();

    bool previewKey(QObject* watched, QKeyEvent* event);
    bool holdStartKey(const QKeyEvent& event);
    bool holdClickOnLockedStart(QObject* watched, const QMouseEvent& event);
    bool defaultButtonTakesEnter() const;
    void showDefaultButton(const QObject* focused);
    void setLockable(QWidget* control, bool enabled);
    QLabel* statLabel(monitor::StatLabel label) const;
    bool handle(const std::function<void()>& handler);

    WindowServices services_;
    settings::Settings settings_;
    std::vector<Anchored> bottomAnchored_;
    QString depassHint_;
    bool memoEmpty_ = true;
    std::unique_ptr<Alerts> alerts_; // outlives the monitor that calls it
    std::unique_ptr<monitor::Monitor> monitor_;
    MemoMenu* memoMenu_ = nullptr; // owned by Memo1
    KeyActions keyActions_;
};

} // namespace nelvo::app
