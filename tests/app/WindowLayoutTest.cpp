/*
 * Checks the main window as the fixture builds it: its starting geometry, captions and their fit
 * in the resolved fonts, tab order, hints, spin limits, memo list and timer. Two tables drive most
 * tests: `designed` gives the fixed rectangle of each control, and `captions` gives the starting
 * text and width of each captioned control. `bottomAnchored` marks the controls that follow the
 * bottom edge when the window is resized. Each test works on the fixture's `form` and finds
 * widgets by object name, so a renamed control shows up as a null rectangle or a failed ASSERT
 * with the name in the trace.
 */
#include "WindowFixture.h"

#include "app/HintStyle.h"
#include "platform/widgets/SpinEdit.h"

#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>

#include <map>

namespace nelvo::test {
namespace {

// Searches all of the form's descendants by object name. A missing name gives an empty QRect, so
// the comparison fails with the control's name in the trace instead of crashing.
QRect geometryOf(app::TForm1& form, const char* name)
{
    auto* widget = form.findChild<QWidget*>(QString::fromLatin1(name));
    return widget ? widget->geometry() : QRect();
}

// Designed left, top, width, height of every control whose size is fixed.
const std::map<const char*, QRect> designed = {
    {"Edit1", {8, 5, 273, 21}},        {"CSpinEdit1", {353, 5, 41, 22}},
    {"CSpinEditSize", {353, 31, 41, 22}}, {"Button1", {460, 5, 70, 20}},
    {"Button2", {460, 32, 70, 20}},    {"Memo1", {4, 58, 526, 290}},
    {"CSpinEdit2", {150, 384, 47, 22}}, {"CheckBox1", {8, 416, 177, 17}},
    {"Edit2", {184, 414, 121, 21}},    {"CheckBox2", {311, 417, 209, 17}},
    {"Panel1", {4, 352, 526, 24}},     {"Label1", {302, 8, 49, 13}},
    {"Label2", {395, 8, 46, 13}},      {"LblEchecs", {89, 36, 97, 13}},
    {"LblDepass", {192, 36, 119, 13}}, {"Label5", {320, 34, 31, 13}},
    {"Label6", {395, 34, 29, 13}},     {"Label3", {6, 387, 140, 13}},
    {"Label4", {199, 387, 96, 13}},    {"Image1", {498, 384, 32, 32}},
    {"LblEcartType", {380, 5, 109, 13}},
};
// When the client height changes by d, each of these moves down by d. Memo1 grows by d, and every
// other control in `designed` stays where it is.
const char* const bottomAnchored[] = {"CSpinEdit2", "CheckBox1", "Edit2", "CheckBox2",
                                      "Panel1", "Label3", "Label4", "Image1"};

// Compares by content, because the keys of `designed` are separate literals from these, and
// pointer equality need not hold between them.
bool isBottomAnchored(const char* name)
{
    return std::any_of(std::begin(bottomAnchored), std::end(bottomAnchored),
                       [&](const char* anchored) { return QByteArray(anchored) == name; });
}

TEST_F(WindowTest, StartsWithItsDesignedLookAndPlace)
{
    EXPECT_EQ(form->objectName(), "Form1");
    // NELVO_VERSION is pasted into the literal at compile time, so the expected title follows the
    // project's version.
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Nelvo - V " NELVO_VERSION)) << "the project's version";
    EXPECT_EQ(form->size(), app::TForm1::DesignedClient);
    // This minimum keeps the designed width and leaves the memo 62 pixels high: 290 - (444 - 216)
    // = 62, the same value the resize test checks in its "minimum" row.
    EXPECT_EQ(form->minimumSize(), QSize(538, 216));
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_FALSE(form->windowIcon().isNull());
    EXPECT_EQ(form->Image1->pixmap().size(), QSize(32, 32));
    // The map is ordered by pointer value, not by name, so failures come in no particular order;
    // SCOPED_TRACE names the control in each one.
    for (const auto& [name, rect] : designed) {
        SCOPED_TRACE(name);
        EXPECT_EQ(geometryOf(*form, name), rect);
    }
    // Nothing runs at start: Timer1 waits for Lancer, and its 1000 ms period is the tick that the
    // request tests count on.
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(form->Timer1->interval(), 1000);
    EXPECT_EQ(form->Timer1->timerType(), Qt::PreciseTimer);
    EXPECT_EQ(form->Ping1->size(), 16);
    EXPECT_EQ(form->Ping1->timeout(), 1000);
    EXPECT_EQ(form->Ping1->ttl(), 64);
    EXPECT_EQ(form->Ping1->flags(), 0);
}

// Every caption at start, with the width its control has in the window
// (labels that size themselves included: their text fitted it there).
struct Caption {
    const char* name;
    QString text;
    int designedWidth;
};
// LblEchecs and LblDepass start blank, so they need zero width and always fit; their rows still
// check that they start empty.
const Caption captions[] = {
    {"Button1", "&Lancer", 70},
    {"Button2", "&Arrêter", 70},
    {"CheckBox1", "&Ecrire les résultats dans le fichier", 177},
    {"CheckBox2", "&Uniquement en cas de dépassement", 209},
    {"Label1", "&Intervalle :", 49},
    {"Label2", "secondes", 46},
    {"LblNbPing", "Nb. ping :", 46},
    {"LblEchecs", "", 97},
    {"LblDepass", "", 119},
    {"Label5", "&Taille :", 31},
    {"Label6", "octets", 29},
    {"Label3", "&Quand le RTT est supérieur à", 140},
    {"Label4", "ms, émettre un beep", 96},
    {"LblRTTmin", "RTT min :", 47},
    {"LblRTTmax", "RTT max :", 50},
    {"LblRTTmoy", "RTT moyen :", 62},
    {"LblEcartType", "Ecart-type :", 109},
};

// Only QLabel and QAbstractButton texts count. Any other widget yields a marker that no entry in
// `captions` equals, so the caption test fails for it.
QString captionOf(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    return QStringLiteral("<no caption>");
}

// The room the style leaves for the caption in a control of the designed
// width: a button's or check box's contents, a label's whole width.
int roomForCaption(const QWidget* widget, int designedWidth)
{
    // Keeps the current height but uses the designed width, so the measured room does not depend
    // on how wide the control happens to be now.
    const QRect designed(0, 0, designedWidth, widget->height());
    if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.rect = designed;
        // Set as on the window's push buttons, with DefaultButton added for the default one.
        // Styles can reserve margin for these features, which narrows the contents rectangle that
        // the caption must fit.
        option.features = QStyleOptionButton::AutoDefaultButton;
        if (button->isDefault())
            option.features |= QStyleOptionButton::DefaultButton;
        return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
    }
    if (const auto* box = qobject_cast<const QCheckBox*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.rect = designed;
        return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width();
    }
    const auto* label = qobject_cast<const QLabel*>(widget);
    // Push buttons and check boxes return above, so any other control reaches this branch. Its
    // room is the designed width less the label's margin on both sides.
    return designedWidth - 2 * label->margin();
}

TEST_F(WindowTest, EveryControlShowsItsDesignedCaption)
{
    for (const Caption& caption : captions) {
        SCOPED_TRACE(caption.name);
        const auto* widget = form->findChild<QWidget*>(QString::fromLatin1(caption.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(captionOf(widget), caption.text);
    }
}

// Measured with the font the system actually resolved for each control, so a
// missing or wider font shows up here as a clipped caption.
TEST_F(WindowTest, EveryCaptionFitsItsDesignedWidthInTheResolvedFont)
{
    for (const Caption& caption : captions) {
        SCOPED_TRACE(caption.name);
        const auto* widget = form->findChild<QWidget*>(QString::fromLatin1(caption.name));
        ASSERT_NE(widget, nullptr);
        // TextShowMnemonic measures "&Lancer" as "Lancer", without the ampersand, which matches
        // what is drawn.
        const int needed = widget->fontMetrics().size(Qt::TextShowMnemonic, captionOf(widget)).width();
        // The message names the family and pixel size that were actually resolved, which shows
        // which system font clipped the caption.
        EXPECT_LE(needed, roomForCaption(widget, caption.designedWidth))
            << "in " << QFontInfo(widget->font()).family().toStdString() << " "
            << QFontInfo(widget->font()).pixelSize() << " px";
    }
}

TEST_F(WindowTest, OpensWhereDesignedWithItsListAndHintsAsDesigned)
{
    EXPECT_EQ(form->pos(), QPoint(663, 106));
    EXPECT_EQ(form->Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(form->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(form->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The style the program installs, as the window's controls see it.
    app::installHintStyle();
    // One button, one line edit and one spin edit each ask their own style. Each must report the
    // 500 ms tooltip delay from the style that was just installed.
    for (const QWidget* control : std::initializer_list<const QWidget*>{form->Button1, form->Edit1, form->CSpinEdit2}) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_EQ(control->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, control), 500);
    }
    // Being the default affects the DefaultButton feature that roomForCaption adds when it
    // measures this button's caption.
    EXPECT_TRUE(form->Button1->isDefault());
}

TEST_F(WindowTest, ResizeKeepsMemoAndBottomControlsInPlace)
{
    struct Row {
        const char* name;
        QSize client;
        QSize memo;
    };
    // The 300 x 100 row is refused: the window stays at its 538 x 216 minimum, so the memo ends
    // the same as in the "minimum" row.
    const Row rows[] = {
        {"designed", {538, 444}, {526, 290}},
        {"minimum", {538, 216}, {526, 62}},
        {"100 wider", {638, 444}, {626, 290}},
        {"100 taller", {538, 544}, {526, 390}},
        {"below the minimum is refused", {300, 100}, {526, 62}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        form->resize(row.client);
        // The layout may settle only after the resize is handled, so the test polls until Memo1
        // has the expected size before it checks anything else.
        ASSERT_TRUE(waitFor([&] { return form->Memo1->size() == row.memo; }));
        // Example: the "100 taller" row gives 544 - 444 = 100, so Label3 moves from y 387 to 487
        // while Memo1 grows from 290 to 390 high. The "minimum" row gives a drop of -228.
        const int drop = form->height() - 444;
        for (const auto& [name, rect] : designed) {
            SCOPED_TRACE(name);
            if (QByteArray(name) == "Memo1")
                EXPECT_EQ(geometryOf(*form, name), QRect(QPoint(4, 58), row.memo));
            else
                EXPECT_EQ(geometryOf(*form, name), rect.translated(0, isBottomAnchored(name) ? drop : 0));
        }
    }
}

TEST_F(WindowTest, TabVisitsTheControlsInDesignedOrder)
{
    // Focus arrives only once the window is active, so the test polls for it. Edit1 starts with
    // all of its text selected.
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == form->Edit1; }));
    EXPECT_EQ(form->Edit1->selectedText(), form->Edit1->text());
    // Ten Tab presses that start in Edit1. The last entry checks that the chain wraps from
    // CheckBox2 back to Edit1, skipping the labels, Panel1 and Image1.
    QWidget* const order[] = {form->CSpinEdit1, form->CSpinEditSize, form->Button1, form->Button2,
                              form->Memo1, form->CSpinEdit2, form->CheckBox1, form->Edit2,
                              form->CheckBox2, form->Edit1};
    for (QWidget* next : order) {
        SCOPED_TRACE(next->objectName().toStdString());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
}

TEST_F(WindowTest, HintsOnlyWhereDesignedAndTheDepassHintSwitches)
{
    // Keys are const char*, so the loop below compares names by content instead of looking them up
    // in the map by pointer.
    const std::map<const char*, QString> hints = {
        {"Button2", "Raccourci clavier : <Alt>A ou <Ctrl>C"},
        {"Edit2", "Double-cliquer pour ouvrir"},
        {"LblDepass", "Pourcentage des ping dépassant la limite ci-dessous"},
        {"Image1", NELVO_TEST_WEB_ADDRESS},
    };
    // Every descendant is checked, not only the named ones: any widget outside the map must have
    // an empty tooltip.
    for (QWidget* widget : form->findChildren<QWidget*>()) {
        const auto hint = std::find_if(hints.begin(), hints.end(), [&](const auto& entry) {
            return widget->objectName() == QLatin1String(entry.first);
        });
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_EQ(widget->toolTip(), hint == hints.end() ? QString() : hint->second);
        if (hint != hints.end()) {
            EXPECT_EQ(widget->toolTipDuration(), 2500);
        }
    }
    // Switching the hint off empties LblDepass's tooltip, and switching it back on restores the
    // same text.
    form->setDepassShowHint(false);
    EXPECT_EQ(form->LblDepass->toolTip(), QString());
    form->setDepassShowHint(true);
    EXPECT_EQ(form->LblDepass->toolTip(), hints.at("LblDepass"));
}

TEST_F(WindowTest, SpinEditsCarryTheirLimitsAndSettingsDefaults)
{
    struct Row {
        const char* name;
        platform::TCSpinEdit* spin;
        int min, max, increment, loaded;
    };
    // `loaded` is the value each spin edit holds at start. The size spin edit steps by 16, so one
    // step up from its minimum of 16 gives 32.
    const Row rows[] = {
        {"interval", form->CSpinEdit1, 0, 999, 1, 5},
        {"size", form->CSpinEditSize, 16, 1024, 16, 16},
        {"threshold", form->CSpinEdit2, 0, 9999, 1, 50},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.spin->Value(), row.loaded);
        // Values far outside the range are clamped to min and max rather than refused.
        row.spin->setValue(-100000);
        EXPECT_EQ(row.spin->Value(), row.min);
        row.spin->stepBy(1);
        EXPECT_EQ(row.spin->Value(), row.min + row.increment);
        row.spin->setValue(100000);
        EXPECT_EQ(row.spin->Value(), row.max);
    }
    EXPECT_EQ(form->Edit1->text(), "<hôte>");
    EXPECT_EQ(form->Edit2->text(), "nelvo.log");
}

TEST_F(WindowTest, MemoKeepsOneLinePerIndex)
{
    EXPECT_EQ(form->memoCount(), 0);
    // memoAdd returns the new line's index, 0 for the first line, and an empty string still makes
    // a line.
    EXPECT_EQ(form->memoAdd(QString()), 0);
    EXPECT_EQ(form->memoCount(), 1);
    EXPECT_EQ(form->memoAdd(QStringLiteral("a\tb  ")), 1);
    EXPECT_EQ(form->memoAdd(QStringLiteral("c")), 2);
    form->memoReplace(1, QStringLiteral("x\t|"));
    // Index 3 is past the end of three lines: nothing is added, and the count stays at 3.
    form->memoReplace(3, QStringLiteral("past the end"));
    EXPECT_EQ(form->memoCount(), 3);
    EXPECT_EQ(form->memoLine(0), QString());
    EXPECT_EQ(form->memoLine(1), "x\t|");

    struct Row {
        const char* name;
        int index;
        QStringList left;
    };
    // These are applied in order to the lines "", "x\t|" and "c". Deleting 2 leaves two lines,
    // deleting 0 leaves one, deleting 0 again empties the list, and a delete on the empty list
    // changes nothing.
    const Row deletions[] = {
        {"last", 2, {"", "x\t|"}},
        {"first", 0, {"x\t|"}},
        {"only", 0, {}},
        {"none left", 0, {}},
    };
    for (const Row& row : deletions) {
        SCOPED_TRACE(row.name);
        form->memoDelete(row.index);
        QStringList lines;
        for (int i = 0; i < form->memoCount(); ++i)
            lines << form->memoLine(i);
        EXPECT_EQ(lines, row.left);
    }
    // Once the list is empty, indices start again at 0.
    EXPECT_EQ(form->memoAdd(QStringLiteral("again")), 0);
    form->memoClear();
    EXPECT_EQ(form->memoCount(), 0);
    EXPECT_TRUE(form->Memo1->isReadOnly());
}

TEST_F(WindowTest, SwitchingTheTimerOnAgainKeepsItsPeriod)
{
    form->setTimer1Enabled(true);
    // Waits until more than 200 ms of the 1000 ms period have passed, so a restart would show up
    // as a jump back above 800.
    ASSERT_TRUE(waitFor([&] { return form->Timer1->remainingTime() < 800; }));
    // Enabling a timer that is already running keeps its countdown. Only a stop followed by a
    // start begins a full new period, which gives the value above 900.
    form->setTimer1Enabled(true);
    EXPECT_LT(form->Timer1->remainingTime(), 800);
    form->setTimer1Enabled(false);
    EXPECT_FALSE(form->Timer1->isActive());
    form->setTimer1Enabled(true);
    EXPECT_GT(form->Timer1->remainingTime(), 900);
}

} // namespace
} // namespace nelvo::test
