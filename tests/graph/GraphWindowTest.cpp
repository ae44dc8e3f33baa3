/*
 * Tests the RTT graph window over a RunRecorder fed by hand. Each reply or failure advances a
 * stepping clock by one second and reports the outcome, and the recorder's change callback
 * refreshes the window. Summaries, drawn pixels, tooltips, zoom and pan, and PNG and CSV export
 * are checked through the window's view and preset buttons. Dialogs and error messages are fakes
 * that record what they were asked or shown, so exports run without input. The last test makes a
 * FIFO, a device node and a full tmpfs to check that exports refuse them.
 */
#include "graph/FileDialogs.h"
#include "graph/GraphPainter.h"
#include "graph/GraphWindow.h"
#include "monitor/RunHistoryCsv.h"
#include "monitor/RunRecorder.h"
#include "platform/widgets/ErrorDisplay.h"

#include "support/PlatformFakes.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <optional>
#include <vector>

// Lets gtest print a QString as quoted text in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace nelvo::graph {
namespace {

// Milliseconds since the epoch. The run's first outcome lands one second later, at Start + 1000.
constexpr std::int64_t Start = 1'796'000'000'000; // 2026-11-30 00:53:20 UTC

// Records each save request as its caption, a space and the proposed name, then returns `answer`.
// An empty answer makes the export do nothing.
class ScriptedDialogs final : public IFileDialogs {
public:
    QString saveFileName(QWidget*, const QString& caption, const QString& proposed, const QString&) override
    {
        asked.push_back(caption + u' ' + proposed);
        return answer;
    }
    QString answer;
    std::vector<QString> asked;
};

// Keeps each critical message as caption|text, so a test can compare both parts in one string.
class RecordingMessages final : public platform::IMessageBox {
public:
    void critical(const QString& caption, const QString& text) override { shown.push_back(caption + u'|' + text); }
    std::vector<QString> shown;
};

const QString TimedOut = QStringLiteral("Ne peut pas pinguer l'hôte : 10.0.0.1. -> Request timed out");

// The graph window over a recorder fed by hand, one request a second, in
// a zone one hour east of UTC and with French numbers.
class GraphWindowTest : public ::testing::Test {
protected:
    GraphWindowTest()
    {
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        recorder.runStarted(QStringLiteral("10.0.0.1"));
        recorder.addressResolved(QStringLiteral("10.0.0.1"));
        window = std::make_unique<GraphWindow>(
            recorder, GraphWindowServices{dialogs, messages, [this] { return threshold; }, QTimeZone(3600)});
        // Every recorded outcome calls refresh, so the window is up to date before each check.
        recorder.setChanged([this] { window->refresh(); });
        window->resize(900, 480);
        window->show();
    }
    // Restores the C locale so the French default set in the constructor does not reach later
    // tests.
    ~GraphWindowTest() override { QLocale::setDefault(QLocale::c()); }

    // Each outcome comes one second after the previous one, so a run's n-th outcome is at Start +
    // n * 1000. The RTT is passed in microseconds and as whole milliseconds: 87 us gives 0 ms.
    void reply(std::uint32_t us)
    {
        clock.advance(1000);
        recorder.requestEnded({true, us / 1000, QString(), us});
    }
    void failure()
    {
        clock.advance(1000);
        recorder.requestEnded({false, 0, TimedOut, 0});
    }
    // Pixel column of the request at `timeMs` in the current view.
    int columnOf(std::int64_t timeMs) const
    {
        const QRect plot = plotArea(window->view()->rect());
        const TimeWindow w = window->view()->window();
        // Maps time to pixels linearly over span + 1 ms, so the window's last millisecond still
        // falls inside the plot. Example: with a 1000 ms span and a 500-pixel plot, 500 ms after
        // fromMs gives 500 * 500 / 1001 = 249 pixels right of the left edge.
        return plot.left() + int((timeMs - w.fromMs) * plot.width() / (w.spanMs() + 1));
    }

    nelvo::test::SteppingDateClock clock{Start};
    monitor::RunRecorder recorder{clock};
    ScriptedDialogs dialogs;
    RecordingMessages messages;
    int threshold = 50;
    std::unique_ptr<GraphWindow> window;
    QTemporaryDir folder;
};

TEST_F(GraphWindowTest, SummaryCoversTheViewShown)
{
    // An hour with one request in ten lost, then ten minutes of clean replies.
    for (int i = 0; i < 3600; ++i)
        i % 10 == 0 ? failure() : reply(40'000 + (i % 3) * 10'000); // 40, 50, 60 ms
    for (int i = 0; i < 600; ++i)
        reply(20'000);

    EXPECT_TRUE(window->presetButton(3)->isChecked()) << "the whole run by default";
    // 360 of the 4200 requests are lost, 8,6 %. In each block of 30, the 27 replies are nine each
    // of 40, 50 and 60 ms; 120 blocks plus 600 replies of 20 ms sum to 174000 ms over 3840
    // replies, an average of 45,3125. The 1080 replies of 60 ms are 28,1 % of the replies, so
    // losses do not count in that share.
    EXPECT_EQ(window->summary()->text(),
              QStringLiteral("Requêtes : 4200    Pertes : 8,6 %    RTT min / moy / max : 20,000 / 45,313 / 60,000 ms"
                             "    Au-dessus du seuil (50 ms) : 28,1 %"));

    // Preset 0 shows a shorter span, and the 301 requests in it are all 20 ms replies.
    window->presetButton(0)->click();
    EXPECT_EQ(window->summary()->text(),
              QStringLiteral("Requêtes : 301    Pertes : 0,0 %    RTT min / moy / max : 20,000 / 20,000 / 20,000 ms"
                             "    Au-dessus du seuil (50 ms) : 0,0 %"));

    // The next reply triggers a refresh, and that refresh reads the new 19 ms threshold.
    threshold = 19;
    reply(20'000);
    EXPECT_TRUE(window->summary()->text().endsWith(QStringLiteral("Au-dessus du seuil (19 ms) : 100,0 %")))
        << window->summary()->text().toStdString();
}

TEST_F(GraphWindowTest, SummaryWithoutAReply)
{
    failure();
    // With no reply, the RTT figures and the above-threshold share are left out.
    EXPECT_EQ(window->summary()->text(), QStringLiteral("Requêtes : 1    Pertes : 100,0 %    RTT min / moy / max : –"));
}

TEST_F(GraphWindowTest, DrawsSubMillisecondRttsApartAndMarksFailures)
{
    // 87 us and 142 us both truncate to 0 whole ms, so only the microsecond values can set them
    // apart on the scale.
    reply(87);
    failure();
    reply(142);
    const QImage picture = window->view()->picture();
    const QRect plot = plotArea(picture.rect());
    // The highest line-coloured pixel around a column, i.e. the drawn point.
    const auto pointTop = [&](int x) -> std::optional<int> {
        for (int y = plot.top(); y <= plot.bottom(); ++y) {
            for (int dx = -1; dx <= 1; ++dx) {
                const QColor c = picture.pixelColor(x + dx, y);
                // Line pixels are the ones where blue is well above red.
                if (c.blue() - c.red() > 60)
                    return y;
            }
        }
        return std::nullopt;
    };
    // The replies are at Start + 1000 and Start + 3000, with the failure between them at Start +
    // 2000.
    const auto first = pointTop(columnOf(Start + 1000));
    const auto last = pointTop(columnOf(Start + 3000));
    ASSERT_TRUE(first && last);
    EXPECT_GT(*first - *last, plot.height() / 4) << "0.142 ms is drawn well above 0.087 ms";

    const auto redBelow = [&](int x) {
        // Failure marks sit in the eight rows just under the plot's bottom edge.
        for (int y = plot.bottom() + 1; y < plot.bottom() + 9; ++y) {
            const QColor c = picture.pixelColor(x, y);
            if (c.red() > 180 && c.green() < 80)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(redBelow(columnOf(Start + 2000)));
    EXPECT_FALSE(redBelow(columnOf(Start + 1000)));
}

TEST_F(GraphWindowTest, ALongRunKeepsItsLoneSpikeAndLoss)
{
    // Ten requests a pixel column: one spike and one loss must still show.
    for (int i = 0; i < 8000; ++i)
        i == 4000 ? reply(90'000) : i == 6000 ? failure() : reply(10'000 + (i % 7) * 100);
    const QImage picture = window->view()->picture();
    const QRect plot = plotArea(picture.rect());
    const auto lineAt = [&](int x, int y) {
        for (int dx = -1; dx <= 1; ++dx) {
            const QColor c = picture.pixelColor(x + dx, y);
            if (c.blue() - c.red() > 60)
                return true;
        }
        return false;
    };
    const int spike = columnOf(Start + 4001 * 1000);
    const int nearTop = plot.top() + plot.height() / 10 + 2; // 90 ms of a 100 ms scale
    EXPECT_TRUE(lineAt(spike, nearTop));
    // A column far from the spike must not reach that row, so the hit above comes from the spike
    // itself.
    EXPECT_FALSE(lineAt(columnOf(Start + 2000 * 1000), nearTop));
    bool marked = false;
    const int lost = columnOf(Start + 6001 * 1000);
    for (int y = plot.bottom() + 1; y < plot.bottom() + 9; ++y)
        marked = marked || picture.pixelColor(lost, y).red() > 180;
    EXPECT_TRUE(marked);
}

// No line is drawn over a stretch without requests (the program held up, a
// suspend) longer than the run's pace, in a few points as in a long run.
TEST_F(GraphWindowTest, TheLineBreaksOverAStretchWithoutRequests)
{
    struct Row {
        const char* name;
        int repliesEachSide;
        std::int64_t gapMs; // from the last reply before to the first after
        bool joined;
    };
    const Row rows[] = {
        {"a few points, a late reply", 30, 1400, true},
        {"a few points, a minute without requests", 30, 60'000, false},
        {"a long run, an hour without requests", 3000, 3'600'000, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row begins a new run, so the rows share no points.
        recorder.runStarted(QStringLiteral("10.0.0.1"));
        for (int i = 0; i < row.repliesEachSide; ++i)
            reply(10'000);
        const std::int64_t before = clock.now().toMSecsSinceEpoch();
        // reply() adds 1000 ms by itself, so after this advance the first reply past the gap comes
        // exactly gapMs after `before`.
        clock.advance(row.gapMs - 1000);
        for (int i = 0; i < row.repliesEachSide; ++i)
            reply(10'000);
        window->presetButton(3)->click();
        const QImage picture = window->view()->picture();
        const QRect plot = plotArea(picture.rect());
        // The column midway through the gap, where a joining segment would pass.
        const int x = columnOf(before + row.gapMs / 2);
        bool line = false;
        // Rows strictly inside the plot, skipping its top and bottom edge rows.
        for (int y = plot.top() + 1; y < plot.bottom(); ++y) {
            const QColor c = picture.pixelColor(x, y);
            line = line || c.blue() - c.red() > 60;
        }
        EXPECT_EQ(line, row.joined) << "column " << x;
    }
}

TEST_F(GraphWindowTest, ToolTipTellsTheNearestRequest)
{
    reply(87);
    failure();
    reply(142);
    GraphView& view = *window->view();
    const int y = plotArea(view.rect()).center().y();
    // Times are shown in the fixture's zone, one hour ahead of UTC, with day first and millisecond
    // precision.
    EXPECT_EQ(view.toolTipAt({columnOf(Start + 1000), y}), QStringLiteral("30/11/2026 01:53:21.000\nRTT : 0,087 ms"));
    // Two pixels right of the failure's column, the failure is still the nearest request, and its
    // tooltip text is the failure message.
    EXPECT_EQ(view.toolTipAt({columnOf(Start + 2000) + 2, y}), QStringLiteral("30/11/2026 01:53:22.000\n") + TimedOut);
    EXPECT_EQ(view.toolTipAt({2, y}), std::nullopt) << "left of the plot";
}

TEST_F(GraphWindowTest, MouseAndKeysZoomAndPan)
{
    for (int i = 0; i < 3600; ++i)
        reply(1000);
    GraphView& view = *window->view();
    const QPoint middle = plotArea(view.rect()).center();
    const TimeWindow whole = view.window();

    // One notch of 120 angle units upward at the plot's centre zooms in.
    QWheelEvent wheel(middle, view.mapToGlobal(middle), {}, {0, 120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wheel);
    const TimeWindow zoomed = view.window();
    EXPECT_LT(zoomed.spanMs(), whole.spanMs());
    EXPECT_FALSE(view.range().following());
    EXPECT_FALSE(window->presetButton(3)->isChecked()) << "no preset matches a zoomed view";

    QTest::mousePress(&view, Qt::LeftButton, {}, middle);
    QTest::mouseMove(&view, middle + QPoint(100, 0));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, middle + QPoint(100, 0));
    EXPECT_LT(view.window().fromMs, zoomed.fromMs) << "dragging right shows earlier times";

    view.setFocus();
    // Right pans and Minus zooms out; the span only needs to end up wider than the zoomed one.
    QTest::keyClick(&view, Qt::Key_Right);
    QTest::keyClick(&view, Qt::Key_Minus);
    EXPECT_GT(view.window().spanMs(), zoomed.spanMs());
    // Home goes back to the whole run, and the matching preset is checked again.
    QTest::keyClick(&view, Qt::Key_Home);
    EXPECT_EQ(view.window().fromMs, whole.fromMs);
    EXPECT_TRUE(window->presetButton(3)->isChecked());
}

TEST_F(GraphWindowTest, ExportsThePictureAndTheData)
{
    reply(87);
    failure();
    dialogs.answer = folder.filePath(QStringLiteral("graphe.png"));
    window->exportPng();
    QImage png(dialogs.answer);
    // The PNG has the view's own pixel size.
    EXPECT_EQ(png.size(), window->view()->size());

    dialogs.answer = folder.filePath(QStringLiteral("données.csv"));
    window->exportCsv();
    QFile csv(dialogs.answer);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    QBuffer expected;
    ASSERT_TRUE(expected.open(QIODevice::WriteOnly));
    // The exported file must equal, byte for byte, what writeHistoryCsv produces for the same
    // history and zone.
    ASSERT_TRUE(monitor::writeHistoryCsv(recorder.history(), QTimeZone(3600), expected));
    EXPECT_EQ(csv.readAll(), expected.data());
    // Each dialog was asked exactly once, with its caption and a proposed file name.
    EXPECT_EQ(dialogs.asked, (std::vector<QString>{QStringLiteral("Exporter l'image nelvo-rtt.png"),
                                                   QStringLiteral("Exporter les données nelvo-rtt.csv")}));
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(GraphWindowTest, AFailedOrCancelledExportLeavesNoFile)
{
    reply(87);
    struct Case {
        const char* name;
        QString path;
        bool message;
    };
    const QString missing = folder.filePath(QStringLiteral("absent/x"));
    // An empty answer shows no message. A path in a folder that does not exist shows one message
    // for each format.
    for (const Case& c : {Case{"cancelled", QString(), false}, Case{"missing folder", missing, true}}) {
        for (const bool png : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (png ? " png" : " csv"));
            messages.shown.clear();
            dialogs.answer = c.path;
            png ? window->exportPng() : window->exportCsv();
            ASSERT_EQ(messages.shown.size(), c.message ? 1u : 0u);
            if (c.message) {
                EXPECT_TRUE(messages.shown[0].startsWith(QStringLiteral("Graphique des RTT|Impossible d'enregistrer « ")
                                                         + missing + QStringLiteral(" » : ")))
                    << messages.shown[0].toStdString();
            }
        }
    }
    // Neither case may leave a file or a partial file in the folder.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

// What may sit at the chosen path: a FIFO (after "Oui" in the dialog), a
// device node, a full disk. Nothing waits, nothing is replaced, the message
// says in French what failed and why, and no file is left behind.
TEST_F(GraphWindowTest, ExportsRefuseWhatIsNotARegularFileAndSayWhy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: makes a device node and mounts a full disk";
    reply(87);
    const QString fifo = folder.filePath(QStringLiteral("tube"));
    const QString device = folder.filePath(QStringLiteral("null"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
    ASSERT_EQ(::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    const QString full = folder.filePath(QStringLiteral("plein"));
    ASSERT_TRUE(QDir().mkdir(full));
    // A 4 KiB tmpfs, too small for the export data written below.
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(full).constData(), "tmpfs", 0, "size=4k"), 0);
    // A picture and a run large enough not to fit in one page.
    for (int i = 0; i < 2000; ++i)
        i % 3 ? reply(87 + i) : failure();
    // A larger view also makes a larger PNG.
    window->resize(1600, 1000);

    const QString notRegular = QStringLiteral("ce n'est pas un fichier ordinaire (périphérique, tube nommé, socket ou dossier)");
    struct Case {
        const char* name;
        QString path;
        QString reason;
    };
    const Case cases[] = {
        {"fifo", fifo, notRegular},
        {"device node", device, notRegular},
        {"full disk", full + QStringLiteral("/graphe"), QStringLiteral("le disque est plein")},
    };
    ::alarm(30); // a wait on the FIFO ends the test here
    for (const Case& c : cases) {
        for (const bool png : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (png ? " png" : " csv"));
            messages.shown.clear();
            dialogs.answer = c.path;
            png ? window->exportPng() : window->exportCsv();
            ASSERT_EQ(messages.shown.size(), 1u);
            EXPECT_EQ(messages.shown[0], QStringLiteral("Graphique des RTT|Impossible d'enregistrer « %1 » : %2.")
                                             .arg(c.path, c.reason));
        }
    }
    ::alarm(0);
    // The full disk is listed before unmounting, because after the detach the folder shows the
    // empty directory underneath.
    const QStringList onFullDisk = QDir(full).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
    ::umount2(QFile::encodeName(full).constData(), MNT_DETACH);
    EXPECT_EQ(onFullDisk, QStringList());
    struct stat status {};
    // The FIFO and the device node keep their types, so no export replaced them with regular
    // files.
    ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    ASSERT_EQ(::lstat(QFile::encodeName(device).constData(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
}

} // namespace
} // namespace nelvo::graph
