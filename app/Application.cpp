/*
 * Derives the title from the executable name and builds, prepares, shows and runs the main window,
 * a build failure being shown once through the guarded error display.
 */
#include "app/Application.h"

#include "app/Form1.h"

#include <QApplication>
#include <QFileInfo>

#include <utility>

namespace nelvo::app {

QString titleFromExeName(const QString& exePath)
{
    const QString fileName = QFileInfo(exePath).fileName();
    // With no dot indexOf gives -1 and left keeps the whole name; "PING.EXE" gives "PING", then
    // "Ping".
    const QString stem = fileName.left(fileName.indexOf(u'.'));
    if (stem.isEmpty())
        return stem;
    return stem.left(1) + stem.mid(1).toLower();
}

// The error display asks for title_ on each use, so a later setTitle changes every caption.
Application::Application(platform::IMessageBox& messageBox, QString exeName)
    : exeName_(std::move(exeName)),
      title_(titleFromExeName(exeName_)),
      errors_(messageBox, [this] { return title_; }),
      guard_(errors_)
{
}

std::unique_ptr<TForm1> Application::CreateForm(const FormFactory& makeForm)
{
    std::unique_ptr<TForm1> form;
    if (!guard_.run([&] { form = makeForm(*this); }))
        return nullptr;
    form->FormCreate();
    return form;
}

int Application::Start(const FormFactory& makeForm, const std::function<void(TForm1&)>& prepare)
{
    const std::unique_ptr<TForm1> form = CreateForm(makeForm);
    if (!form)
        return 0;
    if (prepare)
        prepare(*form);
    form->show();
    QApplication::exec();
    return 0;
}

} // namespace nelvo::app
