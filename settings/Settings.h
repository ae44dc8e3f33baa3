#pragma once

#include <QString>
#include <QStringList>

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

// Where the settings live for an executable. An installed copy (see
// SettingsEnvironment::installedFolder) keeps them in the user's
// configuration folder, nelvo/<its name>.ini, whoever runs it, root included;
// any other copy (a build, a portable folder) keeps them beside itself,
// named after it with ".ini", unless it has no such file yet and its folder
// cannot be written.
QString settingsPath(const QString& exeName);

// What the choice of the settings location asks of the system.
struct SettingsEnvironment {
    std::function<bool(const QString& folder)> folderWritable;
    QString configHome; // $XDG_CONFIG_HOME; ignored unless absolute
    QString home;
    // Whether a program in this folder is installed: a system program
    // folder (/usr/bin, /usr/local/bin, ...), the folder the build installs
    // into, or a folder of another user's that the one running it cannot
    // write. Unset: never.
    std::function<bool(const QString& folder)> installedFolder = {};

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
    QStringList heldKeys_; // the optional keys the file held when it was read
};

} // namespace nelvo::settings
