#pragma once

#include "platform/AddressFamily.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace nelvo::app {

class TForm1;

// What the command line asks of a window that opens.
struct CommandLineOptions {
    std::optional<QString> host; // fills Edit1 in place of the saved host
    bool start = false;          // Start as soon as the window shows
    QString configFile;          // absolute; empty: the default location
    QString metrics;             // [ADDRESS:]PORT, checked; empty: as the settings say
    bool headless = false;       // no display and no window: the list on standard output
    platform::AddressFamily family = platform::AddressFamily::Any; // -4, -6: the host's addresses of one family
};

// The command line read: either options for the window, or texts to print
// and an exit code, for help, version and usage errors, with no window.
struct CommandLine {
    CommandLineOptions options;
    std::optional<int> exitCode;
    QString standardOutput;
    QString standardError;
};

// Exit code of a usage error: an unknown option, a missing value, a second
// host, -4 with -6.
inline constexpr int UsageError = 2;

// `nelvo [options] [host]`. Needs no application object, so that it can run
// before anything else of the program starts. Qt's own options (`-platform`,
// `-session <id>`, `-style`, …) are passed over, with their values, and left
// for the application object to read.
CommandLine parseCommandLine(const QStringList& arguments, const QString& version);

// The process's arguments, decoded as the system encodes file names.
QStringList argumentList(int argc, char** argv);

// Prints what a command line that ends the program has to say.
void printCommandLineOutput(const CommandLine& commandLine);

// Gives the window the host of the command line, and queues the start so that
// it runs once the window shows, as a click on "Lancer" would.
void applyCommandLine(const CommandLineOptions& options, TForm1& form);

} // namespace nelvo::app
