#pragma once

#include <QString>

#include <exception>
#include <functional>

class QWidget;

namespace nelvo::platform {

// The message box the error display shows, injectable so that tests read
// what the user would have seen instead of blocking on a modal box.
class IMessageBox {
public:
    virtual ~IMessageBox() = default;
    // A critical icon, one OK button, `caption` as window title.
    virtual void critical(const QString& caption, const QString& text) = 0;
};

class QtMessageBox final : public IMessageBox {
public:
    void critical(const QString& caption, const QString& text) override;
};

// The text shown for an error message: a "." is appended when the last
// character's code lies above that of "." (letters and digits get one;
// ".", "!", ")" and a blank do not).
QString errorText(const QString& message);

// Shows errors with the application title as caption. The title is read at
// each display because a monitoring run rewrites it.
class ErrorDisplay {
public:
    ErrorDisplay(IMessageBox& box, std::function<QString()> title);

    void showMessage(const QString& message);
    // Exception messages are UTF-8.
    void showException(const std::exception& error);
    void showUnknownException();

private:
    IMessageBox& box_;
    std::function<QString()> title_;
};

} // namespace nelvo::platform
