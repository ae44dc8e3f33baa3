#include "app/CommandLine.h"

#include "app/Form1.h"
#include "metrics/MetricsEndpoint.h"
#include "platform/files/FileName.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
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
               "  -4                      N'utilise que les adresses IPv4 de l'hôte.\n"
               "  -6                      N'utilise que les adresses IPv6 de l'hôte.\n"
               "  -c, --config FICHIER    Fichier de réglages à utiliser à la place de celui\n"
               "                          de l'emplacement habituel.\n"
               "      --metrics [ADRESSE:]PORT\n"
               "                          Publie les métriques pour Prometheus sur ce port\n"
               "                          (127.0.0.1 seulement, sauf ADRESSE donnée).\n"
               "      --headless          Sans fenêtre ni écran : surveille l'hôte des réglages\n"
               "                          et écrit la liste sur la sortie standard jusqu'à\n"
               "                          SIGTERM ou SIGINT.\n"
               "\n"
               "Arguments :\n"
               "  hôte                    Hôte à surveiller (nom, adresse IPv4 ou IPv6), à la\n"
               "                          place de celui des réglages.\n")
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
    if (arguments.constLast() == QStringLiteral("--metrics"))
        return QStringLiteral("l'option --metrics attend [ADRESSE:]PORT");
    return QStringLiteral("l'option -c, --config attend un nom de fichier");
}

// Options that QGuiApplication, QApplication and the X platform take out of
// the command line themselves, with one dash or two. A session manager
// restarts the program with `-session <id>`, and users pass `-platform`,
// `-style` and the like as to any Qt program: they are Qt's, never a usage
// error of ours, and stay in argv for Qt.
struct QtOption {
    QLatin1StringView name;
    bool takesValue;
};
constexpr QtOption QtOptions[] = {
    {QLatin1StringView("platform"), true},     {QLatin1StringView("platformpluginpath"), true},
    {QLatin1StringView("platformtheme"), true}, {QLatin1StringView("plugin"), true},
    {QLatin1StringView("qwindowgeometry"), true}, {QLatin1StringView("geometry"), true},
    {QLatin1StringView("qwindowtitle"), true}, {QLatin1StringView("title"), true},
    {QLatin1StringView("qwindowicon"), true},  {QLatin1StringView("icon"), true},
    {QLatin1StringView("display"), true},      {QLatin1StringView("name"), true},
    {QLatin1StringView("visual"), true},       {QLatin1StringView("style"), true},
    {QLatin1StringView("stylesheet"), true},   {QLatin1StringView("session"), true},
    {QLatin1StringView("reverse"), false},     {QLatin1StringView("widgetcount"), false},
    {QLatin1StringView("sync"), false},        {QLatin1StringView("nograb"), false},
    {QLatin1StringView("dograb"), false},      {QLatin1StringView("testability"), false},
};

// How many arguments from `at` are one of Qt's options: 0 when it is not
// one, 2 for an option and its value. `-style=fusion`, `-stylesheet=…` and
// `-qmljsdebugger=…` carry theirs in the same argument, as Qt reads them.
qsizetype qtOptionLength(const QStringList& arguments, qsizetype at)
{
    QStringView argument = arguments.at(at);
    if (argument.startsWith(u"--"))
        argument = argument.mid(1);
    if (!argument.startsWith(u'-') || argument.size() < 2)
        return 0;
    argument = argument.mid(1);
    for (const char* joined : {"qmljsdebugger=", "style=", "stylesheet="})
        if (argument.startsWith(QLatin1StringView(joined)))
            return 1;
    for (const QtOption& option : QtOptions)
        if (argument == option.name)
            return option.takesValue ? std::min<qsizetype>(2, arguments.size() - at) : 1;
    return 0;
}

// The arguments without Qt's options, which Qt reads from argv later.
QStringList withoutQtOptions(const QStringList& arguments)
{
    QStringList ours;
    for (qsizetype i = 0; i < arguments.size();) {
        if (i > 0 && arguments.at(i) == QStringLiteral("--")) {
            ours += arguments.mid(i);
            break;
        }
        const qsizetype length = i > 0 ? qtOptionLength(arguments, i) : 0;
        if (length == 0)
            ours << arguments.at(i);
        i += std::max<qsizetype>(length, 1);
    }
    return ours;
}

CommandLine usageError(const QString& program, const QString& why)
{
    CommandLine result;
    result.exitCode = UsageError;
    result.standardError = program + QStringLiteral(" : ") + why + u'\n' + helpText(program);
    return result;
}

// A value the program cannot use: the line alone, the usage being right.
CommandLine valueError(const QString& program, const QString& why)
{
    CommandLine result;
    result.exitCode = UsageError;
    result.standardError = program + QStringLiteral(" : ") + why + u'\n';
    return result;
}

} // namespace

CommandLine parseCommandLine(const QStringList& allArguments, const QString& version)
{
    const QStringList arguments = withoutQtOptions(allArguments);
    const QString program = arguments.isEmpty() ? QStringLiteral("nelvo") : QFileInfo(arguments.constFirst()).fileName();
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption showVersion(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption start(QStringList{QStringLiteral("s"), QStringLiteral("start")});
    const QCommandLineOption config(QStringList{QStringLiteral("c"), QStringLiteral("config")}, QString(), QStringLiteral("FICHIER"));
    const QCommandLineOption metricsOption(QStringLiteral("metrics"), QString(), QStringLiteral("PORT"));
    const QCommandLineOption headless(QStringLiteral("headless"));
    const QCommandLineOption v4Only(QStringLiteral("4"));
    const QCommandLineOption v6Only(QStringLiteral("6"));
    QCommandLineParser parser;
    parser.addOptions({help, showVersion, start, config, metricsOption, headless, v4Only, v6Only});
    parser.addPositionalArgument(QStringLiteral("hôte"), QString());

    if (!parser.parse(arguments))
        return usageError(program, refusal(parser, arguments, {QStringLiteral("help"), QStringLiteral("version"),
                                                                QStringLiteral("start"), QStringLiteral("headless")}));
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
    if (parser.isSet(v4Only) && parser.isSet(v6Only))
        return usageError(program, QStringLiteral("-4 et -6 ne vont pas ensemble : une seule famille d'adresses"));
    if (parser.isSet(config) && parser.value(config).isEmpty())
        return usageError(program, QStringLiteral("l'option -c, --config attend un nom de fichier"));

    if (parser.isSet(metricsOption) && !metrics::parseMetricsEndpoint(parser.value(metricsOption)))
        return valueError(program, metrics::metricsValueRefusal(parser.value(metricsOption)));

    if (!hosts.isEmpty())
        result.options.host = hosts.constFirst();
    result.options.start = parser.isSet(start);
    if (parser.isSet(config))
        // QDir rather than QFileInfo, which would pass a relative name through
        // UTF-8 and lose the bytes of a name that is not.
        result.options.configFile = QDir::cleanPath(QDir::current().absoluteFilePath(parser.value(config)));
    result.options.metrics = parser.value(metricsOption);
    result.options.headless = parser.isSet(headless);
    if (parser.isSet(v4Only))
        result.options.family = platform::AddressFamily::V4Only;
    else if (parser.isSet(v6Only))
        result.options.family = platform::AddressFamily::V6Only;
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
