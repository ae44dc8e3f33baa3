/*
 * Shows the recorder's run history as a graph, with preset spans, a summary line and exports to
 * PNG and CSV. buildControls creates the preset buttons, the export buttons, the GraphView and the
 * summary label. Preset clicks and the view's rangeChanged both end in refresh, which checks the
 * preset matching the view's range, sums the history over the view's window and repaints. Each
 * export asks the injected dialogs for a path, writes through platform::replaceFile, and reports
 * any failure through the injected message box.
 */
#include "graph/GraphWindow.h"

#include "graph/FileDialogs.h"
#include "monitor/RunHistoryCsv.h"
#include "monitor/RunRecorder.h"
#include "platform/files/SafeFile.h"
#include "platform/widgets/ErrorDisplay.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>

namespace nelvo::graph {

namespace {

// A preset's button caption and the span the view follows; 0 is the whole run, as
// ViewRange::follow(0) takes it.
struct Preset {
    const char16_t* caption;
    std::int64_t spanMs;
};

// The index in this array is the button id that presetButton and showPresetOf use.
const std::array<Preset, 4> Presets{{
    {u"5 min", ViewRange::FiveMinutes},
    {u"1 h", ViewRange::OneHour},
    {u"24 h", ViewRange::OneDay},
    {u"Tout", 0},
}};

// Microseconds to milliseconds with three decimals in the locale's format, e.g. 12345 µs gives
// 12.345 with the locale's decimal separator.
QString ms(double us, const QLocale& locale) { return locale.toString(us / 1000.0, 'f', 3); }

// One decimal and a percent sign, e.g. 12.34 gives 12.3 %.
QString percent(double value, const QLocale& locale) { return locale.toString(value, 'f', 1) + QStringLiteral(" %"); }

} // namespace

GraphWindow::GraphWindow(const monitor::RunRecorder& recorder, GraphWindowServices services, QWidget* parent)
    : QWidget(parent, Qt::Window), recorder_(recorder), services_(std::move(services))
{
    setObjectName(QStringLiteral("GraphWindow"));
    setWindowTitle(QStringLiteral("Graphique des RTT"));
    // The main window alone decides when the program ends.
    setAttribute(Qt::WA_QuitOnClose, false);
    // Must come before refresh, which dereferences view_ and summary_.
    buildControls();
    refresh();
}

void GraphWindow::buildControls()
{
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    presets_ = new QButtonGroup(this);
    for (std::size_t i = 0; i < Presets.size(); ++i) {
        auto* button = new QPushButton(QString::fromUtf16(Presets[i].caption), this);
        button->setCheckable(true);
        button->setFocusPolicy(Qt::TabFocus);
        presets_->addButton(button, int(i));
        bar->addWidget(button);
        // Copied into the lambda by value so each button keeps its own span.
        const std::int64_t span = Presets[i].spanMs;
        connect(button, &QPushButton::clicked, this, [this, span] { selectPreset(span); });
    }
    bar->addStretch();
    pngButton_ = new QPushButton(QStringLiteral("Exporter l'image…"), this);
    csvButton_ = new QPushButton(QStringLiteral("Exporter les données…"), this);
    connect(pngButton_, &QPushButton::clicked, this, &GraphWindow::exportPng);
    connect(csvButton_, &QPushButton::clicked, this, &GraphWindow::exportCsv);
    bar->addWidget(pngButton_);
    bar->addWidget(csvButton_);
    layout->addLayout(bar);

    // The view reads the recorder's history directly and calls the same threshold function, so it
    // follows the main window's current threshold.
    view_ = new GraphView(recorder_.history(), services_.thresholdMs, this);
    view_->setZone(services_.zone);
    connect(view_, &GraphView::rangeChanged, this, &GraphWindow::refresh);
    layout->addWidget(view_, 1);
    // The keys zoom and pan as soon as the window opens: the plot is the
    // widget the window gives the focus to when it is activated, which
    // would otherwise be the first button of the tab chain.
    setFocusProxy(view_);
    view_->setFocus(Qt::OtherFocusReason);

    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("summary"));
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(summary_);
    resize(860, 460);
}

QPushButton* GraphWindow::presetButton(int index) const
{
    // Null for an index that has no button.
    return qobject_cast<QPushButton*>(presets_->button(index));
}

void GraphWindow::selectPreset(std::int64_t spanMs)
{
    // Changing the range this way emits nothing from the view, so the window refreshes itself.
    view_->range().follow(spanMs);
    refresh();
}

void GraphWindow::showPresetOf(const ViewRange& range)
{
    for (std::size_t i = 0; i < Presets.size(); ++i) {
        // followedSpan is -1 for a fixed view, which no preset has, so such a view falls through
        // to the unchecking below.
        if (range.followedSpan() == Presets[i].spanMs) {
            presets_->button(int(i))->setChecked(true);
            return;
        }
    }
    // A zoomed or panned view matches no preset.
    presets_->setExclusive(false);
    for (QAbstractButton* button : presets_->buttons())
        button->setChecked(false);
    presets_->setExclusive(true);
}

void GraphWindow::refresh()
{
    showPresetOf(view_->range());
    const TimeWindow w = view_->window();
    // Read once so the aggregate and the text use the same threshold.
    const int threshold = view_->thresholdMs();
    summary_->setText(summaryText(recorder_.history().aggregateTimes(w.fromMs, w.toMs, threshold), threshold, locale()));
    view_->update();
}

QString GraphWindow::summaryText(const monitor::HistoryAggregate& view, int thresholdMs, const QLocale& locale)
{
    QString text = QStringLiteral("Requêtes : %1    Pertes : %2    RTT min / moy / max : ")
                       .arg(view.requests)
                       .arg(percent(view.lossPercent(), locale));
    // With no RTT, for instance when every request failed, a dash stands for the three values.
    if (!view.hasRtt())
        return text + QStringLiteral("–");
    return text + ms(view.minUs, locale) + QStringLiteral(" / ") + ms(view.meanUs(), locale) + QStringLiteral(" / ")
           + ms(view.maxUs, locale) + QStringLiteral(" ms    Au-dessus du seuil (%1 ms) : ").arg(thresholdMs)
           + percent(view.abovePercent(), locale);
}

// Exports go through the same door as every other write that follows from
// the settings: only a regular file or a new one is replaced, nothing opened
// can wait (a FIFO after "Oui"), and a failure leaves no file behind.
void GraphWindow::exportPng()
{
    const QString path = services_.dialogs.saveFileName(this, QStringLiteral("Exporter l'image"),
                                                        QStringLiteral("nelvo-rtt.png"),
                                                        QStringLiteral("Images PNG (*.png)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    // The image is encoded in memory first, so a failed conversion touches no file and the write
    // only copies bytes; it succeeds only if every byte is written.
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !view_->picture().save(&buffer, "PNG")) {
        failed(path, QStringLiteral("l'image n'a pas pu être convertie en PNG"));
        return;
    }
    const auto failure = platform::replaceFile(
        path, [&png](QIODevice& out) { return out.write(png) == png.size(); }, platform::processFileRights());
    if (failure)
        failed(path, failure->text());
}

void GraphWindow::exportCsv()
{
    const QString path = services_.dialogs.saveFileName(this, QStringLiteral("Exporter les données"),
                                                        QStringLiteral("nelvo-rtt.csv"),
                                                        QStringLiteral("Fichiers CSV (*.csv)"));
    if (path.isEmpty())
        return;
    // The CSV is written straight into the file replaceFile opens, with times in the window's
    // zone; the callback's result decides success.
    const auto failure = platform::replaceFile(
        path, [this](QIODevice& out) { return monitor::writeHistoryCsv(recorder_.history(), services_.zone, out); },
        platform::processFileRights());
    if (failure)
        failed(path, failure->text());
}

void GraphWindow::failed(const QString& path, const QString& reason)
{
    // E.g. « /tmp/nelvo-rtt.png » followed by the reason, under the window's title.
    services_.messages.critical(windowTitle(),
                                QStringLiteral("Impossible d'enregistrer « %1 » : %2.").arg(path, reason));
}

} // namespace nelvo::graph
