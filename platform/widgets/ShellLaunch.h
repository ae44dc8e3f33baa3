#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace nelvo::platform {

// Starting other programs, injectable so tests see what would be started.
// Results are reported but the window ignores them: a failed launch shows
// nothing.
class ILauncher {
public:
    virtual ~ILauncher() = default;
    virtual bool startDetached(const QString& program, const QStringList& arguments) = 0;
    virtual bool openUrl(const QUrl& url) = 0;
};

class SystemLauncher final : public ILauncher {
public:
    bool startDetached(const QString& program, const QStringList& arguments) override;
    bool openUrl(const QUrl& url) override;
};

struct Launch {
    QString program;
    QStringList arguments;
};

// Finds a program on the PATH; empty when absent.
using ExecutableFinder = std::function<QString(const QString& name)>;
QString findOnPath(const QString& name);

// The command that opens `fileName` in a graphical text editor, or nothing
// when no editor can be found.
//
// $VISUAL and $EDITOR usually name terminal editors, useless without a
// terminal, so the first known desktop text editor on the PATH is used: it
// takes a file that does not exist yet (the log before its first line) and
// starts with an empty document when given no file. Only when none is
// installed does xdg-open take over, which needs an existing file and so
// cannot open an empty name.
//
// The name is passed as typed, as one argument and never through a shell;
// a name starting with "-" gets "./" in front (the same file relative to the
// current directory) so that the editor does not read it as an option.
std::optional<Launch> editorLaunch(const QString& fileName, const ExecutableFinder& find);

} // namespace nelvo::platform
