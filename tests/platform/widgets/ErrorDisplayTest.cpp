/*
 * Checks how error text reaches the user. errorText adds a closing full stop only when the message
 * ends in a character whose code is above the full stop's, and leaves every other message as it
 * is. ErrorDisplay passes exceptions and plain messages through that rule to an IMessageBox, under
 * a caption it asks for anew at each call.
 */
#include "platform/widgets/ErrorDisplay.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace nelvo::platform {
namespace {

struct Shown {
    QString caption;
    QString text;
};

// Stands in for the real message box: it keeps each caption and text it is asked to show, in call
// order, so the test can read them back.
class RecordingBox final : public IMessageBox {
public:
    void critical(const QString& caption, const QString& text) override { shown.push_back({caption, text}); }
    std::vector<Shown> shown;
};

TEST(ErrorTextTest, AppendsAFullStopOnlyAfterCharactersAboveIt)
{
    struct Row {
        const char* name;
        QString message;
        QString shown;
    };
    // The rule compares codes with the full stop's. For example, '/' is just above it and gets a
    // stop, while ',' and '-' are just below and get none. '!', ')' and the blank are below too,
    // and a final '.' is not above itself, so no stop is doubled; an empty message stays empty.
    const Row rows[] = {
        {"letter", "Unable to get ping handle", "Unable to get ping handle."},
        {"digit", "Erreur 11001", "Erreur 11001."},
        {"accented letter", "Impossible d'écrire dans é", "Impossible d'écrire dans é."},
        {"slash is above", "/tmp/", "/tmp/."},
        {"full stop", "Déjà fini.", "Déjà fini."},
        {"exclamation", "Attention !", "Attention !"},
        {"closing parenthesis", "Echec (11050)", "Echec (11050)"},
        {"comma is below", "a,", "a,"},
        {"hyphen is below", "a-", "a-"},
        {"blank", "fin ", "fin "},
        {"empty", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(errorText(row.message), row.shown);
    }
}

TEST(ErrorDisplayTest, ShowsTheExceptionUnderTheCurrentTitle)
{
    RecordingBox box;
    QString title = "Nelvo";
    // The caption lambda captures title by reference, so changing it between the two calls shows
    // the caption is read when each box is shown, not when the display is built.
    ErrorDisplay display(box, [&] { return title; });

    // The escaped bytes are compared with QString::fromUtf8 text below, which shows the
    // exception's what() bytes are read as UTF-8 before the full stop is added.
    display.showException(std::runtime_error("Impossible d'\xC3\xA9" "crire dans /x/nelvo.ini"));
    title = "127.0.0.1 - Nelvo";
    display.showMessage("Arr\u00eat");

    ASSERT_EQ(box.shown.size(), 2u);
    EXPECT_EQ(box.shown[0].caption, "Nelvo");
    EXPECT_EQ(box.shown[0].text, QString::fromUtf8("Impossible d'écrire dans /x/nelvo.ini."));
    EXPECT_EQ(box.shown[1].caption, "127.0.0.1 - Nelvo");
    EXPECT_EQ(box.shown[1].text, QString::fromUtf8("Arrêt."));
}

} // namespace
} // namespace nelvo::platform
