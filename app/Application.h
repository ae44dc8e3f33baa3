#pragma once

#include "app/HandlerGuard.h"
#include "platform/widgets/ErrorDisplay.h"

#include <QString>

#include <functional>
#include <memory>

namespace nelvo::app {

class TForm1;

// The application's title: the executable's file name without directory,
// cut before its first ".", every character after the first in lower case.
QString titleFromExeName(const QString& exePath);

// The application object: its title (the caption of every error box and of
// the task bar), the error display and the start of the main window.
class Application {
public:
    using FormFactory = std::function<std::unique_ptr<TForm1>(Application& application)>;

    Application(platform::IMessageBox& messageBox, QString exeName);
    // The error display reads the title through this object.
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    QString Title() const { return title_; }
    void setTitle(const QString& title) { title_ = title; }
    QString ExeName() const { return exeName_; }

    platform::ErrorDisplay& errors() { return errors_; }
    HandlerGuard& guard() { return guard_; }

    // Builds the window and loads its settings. A failure while building is
    // shown once and gives no window.
    std::unique_ptr<TForm1> CreateForm(const FormFactory& makeForm);

    // The whole life of the program after start-up: the window built, shown
    // and run until it closes. The exit code is 0 whether or not the window
    // could be built, as the error box has already told the user. `prepare`
    // runs on the built window, its settings loaded, before it shows.
    int Start(const FormFactory& makeForm, const std::function<void(TForm1&)>& prepare = {});

private:
    QString exeName_;
    QString title_;
    platform::ErrorDisplay errors_;
    HandlerGuard guard_;
};

} // namespace nelvo::app
