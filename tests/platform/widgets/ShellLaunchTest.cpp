/*
 * Checks editorLaunch, which looks up an editor through a finder callback and builds a program
 * path plus an argument list that is handed over without a shell. pathWith fakes that finder, so
 * each test decides which programs exist. An empty result means nothing can be started.
 */
#include "platform/widgets/ShellLaunch.h"

#include <gtest/gtest.h>

#include <set>

namespace nelvo::platform {
namespace {

// A PATH that holds exactly the given programs, under /usr/bin.
ExecutableFinder pathWith(std::set<QString> programs)
{
    // The set is captured by value, so the finder stays valid after pathWith returns; an empty
    // QString stands for a program not on the PATH.
    return [programs](const QString& name) {
        return programs.count(name) ? QStringLiteral("/usr/bin/") + name : QString();
    };
}

TEST(EditorLaunchTest, PassesTheNameAsOneArgumentOutsideAnyShell)
{
    struct Row {
        const char* name;
        QString fileName;
        QStringList arguments;
    };
    // Only a leading dash is rewritten, to "./-n.log", so the editor cannot take the name as an
    // option. Blanks and shell characters pass unchanged as one argument, and an empty name gives
    // an empty argument list.
    const Row rows[] = {
        {"plain", "nelvo.log", {"nelvo.log"}},
        {"blanks kept", "  mon journal .log ", {"  mon journal .log "}},
        {"shell characters stay text", "a;rm -rf ~ $(x).log", {"a;rm -rf ~ $(x).log"}},
        {"leading dash is not an option", "-n.log", {"./-n.log"}},
        {"absolute", "/var/log/nelvo.log", {"/var/log/nelvo.log"}},
        {"empty opens the editor alone", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto launch = editorLaunch(row.fileName, pathWith({"mousepad", "xdg-open"}));
        ASSERT_TRUE(launch);
        EXPECT_EQ(launch->program, "/usr/bin/mousepad");
        EXPECT_EQ(launch->arguments, row.arguments);
    }
}

TEST(EditorLaunchTest, PrefersADesktopEditorAndFallsBackToXdgOpen)
{
    EXPECT_EQ(editorLaunch("a.log", pathWith({"kate", "gedit"}))->program, "/usr/bin/gedit");

    // With no editor found the generic opener is used, and it gets the file name as its only
    // argument.
    const auto opener = editorLaunch("a.log", pathWith({"xdg-open"}));
    ASSERT_TRUE(opener);
    EXPECT_EQ(opener->program, "/usr/bin/xdg-open");
    EXPECT_EQ(opener->arguments, QStringList{"a.log"});

    // xdg-open needs a file: with no name and no editor nothing is started.
    EXPECT_FALSE(editorLaunch("", pathWith({"xdg-open"})));
    // With no program found at all the result is empty, rather than a launch of an empty path.
    EXPECT_FALSE(editorLaunch("a.log", pathWith({})));
}

} // namespace
} // namespace nelvo::platform
