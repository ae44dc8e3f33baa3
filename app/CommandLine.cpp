#include "app/CommandLine.h"

#include "app/Form1.h"
#include "platform/files/FileName.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace nelvo::app {

namespace {

// QCommandLineParser's own help and errors are in English, and its French
// catalogue is only there once an application has loaded it: these texts are
// the program's own.
QString helpText(const QString& program)
{
    return QStringLiteral(
               "Usage : %1 [options] [hôte]\n"
               "Surveille un hôte par des ping répétés et tient les statistiques de ses réponses.\n"
               "\n"
               "Options :\n"
               "  -h, --help              Affiche cette aide et quitte.\n"
               "  -v, --version           Affiche la version et quitte.\n"
               "  -s, --start             Lance la surveillance dès que la fenêtre s'affiche.\n"
               "  -c, --config FICHIER    Fichier de réglages à utiliser à la place de celui\n"
               "                          de l'emplacement habituel.\n"
               "\n"
               "Arguments :\n"
               "  hôte                    Hôte à surveiller (nom ou adresse IPv4), à la place\n"
               "                          de celui des réglages.\n")
        .arg(program);
}

QString dashed(const QString& name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// Why the parser refused the arguments, in French. QCommandLineParser names
// the unknown options; the other refusals are a flag given a value and the
// one option that takes a value left without it.
QString refusal(const QCommandLineParser& parser, const QStringList& arguments, const QStringList& flags)
{
    if (!parser.unknownOptionNames().isEmpty())
        return QStringLiteral("option inconnue : ") + dashed(parser.unknownOptionNames().constFirst());
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QStringLiteral("--"))
            break;
        for (const QString& flag : flags)
            if (argument.startsWith(QStringLiteral("--") + flag + u'='))
                return QStringLiteral("l'option --%1 ne prend pas de valeur").arg(flag);
    }
    return QStringLiteral("l'option -c, --config attend un nom de fichier");
}

CommandLine usageError(const QString& program, const QString& why)
{
    CommandLine result;
    result.exitCode = UsageError;
    result.standardError = program + QStringLiteral(" : ") + why + u'\n' + helpText(program);
    return result;
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments, const QString& version)
{
    const QString program = arguments.isEmpty() ? QStringLiteral("nelvo") : QFileInfo(arguments.constFirst()).fileName();
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption showVersion(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption start(QStringList{QStringLiteral("s"), QStringLiteral("start")});
    const QCommandLineOption config(QStringList{QStringLiteral("c"), QStringLiteral("config")}, QString(), QStringLiteral("FICHIER"));
    QCommandLineParser parser;
    parser.addOptions({help, showVersion, start, config});
    parser.addPositionalArgument(QStringLiteral("hôte"), QString());

    if (!parser.parse(arguments))
        return usageError(program, refusal(parser, arguments, {QStringLiteral("help"), QStringLiteral("version"),
                                                                QStringLiteral("start")}));
    CommandLine result;
    if (parser.isSet(help)) {
        result.exitCode = 0;
        result.standardOutput = helpText(program);
        return result;
    }
    if (parser.isSet(showVersion)) {
        result.exitCode = 0;
        result.standardOutput = program + u' ' + version + u'\n';
        return result;
    }
    const QStringList hosts = parser.positionalArguments();
    if (hosts.size() > 1)
        return usageError(program, QStringLiteral("un seul hôte à la fois (reçu : %1)").arg(hosts.join(u' ')));
    if (parser.isSet(config) && parser.value(config).isEmpty())
        return usageError(program, QStringLiteral("l'option -c, --config attend un nom de fichier"));

    if (!hosts.isEmpty())
        result.options.host = hosts.constFirst();
    result.options.start = parser.isSet(start);
    if (parser.isSet(config))
        // QDir rather than QFileInfo, which would pass a relative name through
        // UTF-8 and lose the bytes of a name that is not.
        result.options.configFile = QDir::cleanPath(QDir::current().absoluteFilePath(parser.value(config)));
    return result;
}

QStringList argumentList(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << platform::decodeFileName(argv[i]); // a -c name keeps every byte
    return arguments;
}

void printCommandLineOutput(const CommandLine& commandLine)
{
    std::fputs(commandLine.standardOutput.toLocal8Bit().constData(), stdout);
    std::fputs(commandLine.standardError.toLocal8Bit().constData(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
}

void applyCommandLine(const CommandLineOptions& options, TForm1& form)
{
    if (options.host)
        form.setEdit1Text(*options.host);
    if (options.start)
        QTimer::singleShot(0, &form, [&form] { form.Button1->click(); });
}

} // namespace nelvo::app
