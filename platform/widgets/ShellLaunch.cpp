/*
 * Puts QProcess, QDesktopServices and QStandardPaths behind small functions. It builds an editor
 * command by asking the injected finder for each known editor in list order, then for xdg-open.
 */
#include "platform/widgets/ShellLaunch.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

#include <array>

namespace nelvo::platform {

bool SystemLauncher::startDetached(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

bool SystemLauncher::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

QString findOnPath(const QString& name)
{
    return QStandardPaths::findExecutable(name);
}

namespace {

// Order is preference: the first name the finder resolves wins.
constexpr std::array<const char*, 10> knownEditors = {
    "gnome-text-editor", "gedit", "kwrite", "kate", "mousepad",
    "xed", "pluma", "featherpad", "leafpad", "geany",
};

QString fileArgument(const QString& fileName)
{
    // "-x.log" becomes "./-x.log"; a name not starting with '-' passes unchanged.
    return fileName.startsWith(u'-') ? QStringLiteral("./") + fileName : fileName;
}

} // namespace

std::optional<Launch> editorLaunch(const QString& fileName, const ExecutableFinder& find)
{
    QStringList arguments;
    // With no name the editor gets no argument and opens an empty document.
    if (!fileName.isEmpty())
        arguments << fileArgument(fileName);
    for (const char* editor : knownEditors) {
        const QString program = find(QString::fromLatin1(editor));
        if (!program.isEmpty())
            return Launch{program, arguments};
    }
    const QString opener = find(QStringLiteral("xdg-open"));
    if (opener.isEmpty() || fileName.isEmpty())
        return std::nullopt;
    return Launch{opener, arguments};
}

} // namespace nelvo::platform
