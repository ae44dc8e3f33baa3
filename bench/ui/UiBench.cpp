// How soon the real window answers while it pings: offscreen, with its real
// event loop, the graph window open, at one request a second, to a host that
// answers at once and to one that never answers (each request then waits its
// whole time-out). A probe posted to the event loop every 10 ms records how
// late it runs. Prints last:
//   ui_lag_p95_ms_dead <ms>   ui_lag_p95_ms_live <ms>   ui_lag_ratio_dead_vs_live <ratio>
//
//   bench_ui [--seconds N]     (30 by default, for each host)

#include "app/Application.h"
#include "app/Composition.h"
#include "app/Fakes.h"
#include "graph/FileDialogs.h"
#include "monitor/Monitor.h"
#include "ping/Ping.h"
#include "platform/DateClock.h"
#include "platform/formats/RegionalFormats.h"
#include "support/NotifyFakes.h"
#include "support/PlatformFakes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace nelvo;

// Answers each echo at once, or, for a host that never answers, when its
// time-out is over, as the system's service does.
class DrivenEcho final : public platform::IEchoService {
public:
    explicit DrivenEcho(bool answers) : answers_(answers) {}

    int startup(std::uint16_t) override { return 0; }
    void cleanup() override {}
    bool loadLibrary() override { return true; }
    bool findEntries() override { return true; }
    void freeLibrary() override {}
    platform::EchoHandle createFile() override { return 7; }
    void closeHandle(platform::EchoHandle) override {}
    platform::EchoRequestId startEcho(platform::EchoHandle, const platform::EchoRequest& request,
                                      Completion done) override
    {
        platform::EchoResult result;
        result.id = ++lastId_;
        result.from = request.destination;
        result.sentNs = 1;
        if (answers_) {
            result.status = platform::IpStatus::Success;
            result.receivedNs = 1 + 300'000;
            result.data = request.data;
            result.ttl = 64;
        }
        const int wait = answers_ ? 0 : static_cast<int>(request.timeoutMs);
        QTimer::singleShot(wait, Qt::PreciseTimer, &context_, [result, done = std::move(done)] { done(result); });
        return result.id;
    }
    void cancelEcho(platform::EchoRequestId) override {}
    std::optional<platform::IpAddress> getHostByName(const std::string&, platform::AddressFamily) override
    {
        return std::nullopt;
    }
    std::uint32_t lastLookupError() override { return 11001; }

private:
    bool answers_;
    platform::EchoRequestId lastId_ = 0;
    QObject context_;
};

class NoDialogs final : public graph::IFileDialogs {
public:
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
};

double percentile95(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(0.95 * static_cast<double>(samples.size() - 1))];
}

// Runs the window against one host for `seconds` and returns the probes' lateness, in ms.
std::vector<double> lagDuring(bool answers, int seconds)
{
    QTemporaryDir folder;
    test::RecordingMessageBox messageBox;
    app::Application application(messageBox, QStringLiteral("/opt/nelvo/bin/nelvo"));
    test::CountingSound sound;
    test::FixedClock clock;
    const platform::RegionalFormats formats(QLocale(QLocale::French, QLocale::France));
    test::RecordingLauncher launcher;
    test::RecordingNotifier notifier;
    const platform::SystemDateClock dates;
    NoDialogs dialogs;
    auto form = application.CreateForm([&](app::Application&) {
        return app::composeMainWindow(
            app::FormServices{sound, clock, formats, launcher, [](const QString&) { return QString(); },
                              application.guard(), [](const QString&) {}, folder.filePath(QStringLiteral("nelvo.ini")),
                              [answers](QObject* owner) {
                                  return std::make_unique<ping::TPing>(owner, std::make_unique<DrivenEcho>(answers),
                                                                       std::make_unique<test::RefusingLookup>());
                              },
                              notifier, dates},
            app::GraphServices{dates, dialogs, messageBox});
    });
    if (!form)
        std::exit(1);
    form->show();
    form->Edit1->setText(QStringLiteral("192.0.2.1"));
    form->setIntervalValue(1);
    form->Button1->click();
    auto* graph = form->findChild<app::GraphBinding*>();
    if (graph)
        graph->open();

    std::vector<double> lags;
    QElapsedTimer clockNow;
    clockNow.start();
    QEventLoop loop;
    qint64 due = 10;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setSingleShot(true);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clockNow.elapsed();
        lags.push_back(static_cast<double>(std::max<qint64>(0, now - due)));
        due = now + 10;
        probe.start(10);
    });
    probe.start(10);
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    probe.stop();
    form->Button2->click();
    return lags;
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 30;
    if (argc == 3 && std::strcmp(argv[1], "--seconds") == 0)
        seconds = std::atoi(argv[2]);
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: %s [--seconds N]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qtApplication(argc, argv);

    const std::vector<double> dead = lagDuring(false, seconds);
    const std::vector<double> live = lagDuring(true, seconds);
    const double deadP95 = percentile95(dead);
    const double liveP95 = percentile95(live);
    std::printf("dead host: %zu probes, live host: %zu probes\n", dead.size(), live.size());
    std::printf("ui_lag_p95_ms_dead %.1f\n", deadP95);
    std::printf("ui_lag_p95_ms_live %.1f\n", liveP95);
    // Both can be 0 on an idle machine: count a millisecond at least.
    std::printf("ui_lag_ratio_dead_vs_live %.2f\n", std::max(deadP95, 1.0) / std::max(liveP95, 1.0));
    return 0;
}
