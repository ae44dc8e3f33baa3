#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

namespace nelvo::settings {

// The controls whose contents persist between starts.
class ISettingsControls {
public:
    virtual ~ISettingsControls() = default;
    virtual QString edit1Text() const = 0;
    virtual void setEdit1Text(const QString& text) = 0;
    virtual QString edit2Text() const = 0;
    virtual void setEdit2Text(const QString& text) = 0;
    // Reads never clamp; writes clamp to the control's limits.
    virtual int intervalValue() = 0;
    virtual void setIntervalValue(int value) = 0;
    virtual int thresholdValue() = 0;
    virtual void setThresholdValue(int value) = 0;
    virtual int sizeValue() = 0;
    virtual void setSizeValue(int value) = 0;
    // Failed requests in a row before the desktop hears that the host is
    // down; 0 = never. Writes clamp to 0..99.
    virtual int alertThreshold() = 0;
    virtual void setAlertThreshold(int value) = 0;
};

// Raised when the system refuses a write: "Impossible d'écrire dans <path>".
class EIniFileException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error; // message in UTF-8
};

// Where the settings live for an executable: beside it, named after it with
// ".ini"; for an installed copy whose folder cannot be written and that has
// no such file yet, the user's configuration folder (nelvo/<same name>).
QString settingsPath(const QString& exeName);

// What the choice of the settings location asks of the system.
struct SettingsEnvironment {
    std::function<bool(const QString& folder)> folderWritable;
    QString configHome; // $XDG_CONFIG_HOME; ignored unless absolute
    QString home;

    static SettingsEnvironment system();
};
QString settingsPath(const QString& exeName, const SettingsEnvironment& environment);

// The window's settings: loaded by FormCreate, saved by FormClose.
class Settings {
public:
    explicit Settings(QString section);
    ~Settings();

    void FormCreate(ISettingsControls& controls, const QString& path);
    // Throws EIniFileException when the file refuses the write (none of the
    // keys is then written); the object then stays open so that the next
    // close saves again from the first key.
    void FormClose(ISettingsControls& controls);

    bool isOpen() const;

    // Where to serve the metrics, as the file's key Metriques holds it;
    // empty (the default) for none. Read with the other keys. Nothing in
    // the program changes it, so it is never written: a line the user put
    // in the file stays as it is.
    const QString& metricsSetting() const { return metrics_; }

private:
    class SettingsFile;
    QString section_;
    std::unique_ptr<SettingsFile> file_;
    QString metrics_;
};

} // namespace nelvo::settings
