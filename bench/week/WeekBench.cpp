// A week at one request a second, through the real window (offscreen): the
// list, its blinking line and the log filter are the program's own; only the
// echo service, the clock and the sound are driven. Three runs: a host that
// never answers, one that always does, and one that loses 10 % of its
// requests in bursts. Each request is followed by one blink of the newest
// reply line, as a longer interval gives it (at interval 1 every tick sends
// and nothing blinks), so the week holds 604,800 requests and as many blinks.
//
// Prints last, one line each:
//   week_rss_growth_mb_<case>  RSS after the week minus RSS after the first
//                              10,000 requests (goal <= 10)
//   week_reply_cost_ratio      CPU time per request over the last 10,000 over
//                              the first 10,000, never-answers case (goal <= 1.2)
// CPU time of this thread, not wall time, so that other work on the machine
// does not count.
//
//   bench_week [--requests N]   (default 604800)

#include "app/Application.h"
#include "app/Composition.h"
#include "app/Form1.h"
#include "app/Fakes.h"
#include "platform/DateClock.h"
#include "platform/Notifier.h"
#include "monitor/Monitor.h"
#include "ping/Ping.h"
#include "platform/Clock.h"
#include "platform/EchoService.h"
#include "platform/Sound.h"
#include "platform/formats/RegionalFormats.h"
#include "platform/lookup/AsyncLookup.h"
#include "platform/widgets/ErrorDisplay.h"
#include "platform/widgets/ShellLaunch.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTime>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace nelvo;

constexpr long DefaultRequests = 7L * 24 * 3600;
constexpr long Window = 10'000; // requests measured at each end

class PrintedMessageBox final : public platform::IMessageBox {
public:
    void critical(const QString& caption, const QString& text) override
    {
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
    }
};

class NoLauncher final : public platform::ILauncher {
public:
    bool startDetached(const QString&, const QStringList&) override { return false; }
    bool openUrl(const QUrl&) override { return false; }
};

class QuietSound final : public platform::ISound {
public:
    void beep() override {}
};

// Keeps nothing: a week of outages must not grow the figures.
class QuietNotifier final : public platform::INotifier {
public:
    void notify(const platform::Notification&) override {}
};

// One second further at each request.
class DrivenClock final : public platform::IClock {
public:
    QTime currentTime() const override { return QTime(0, 0).addSecs(static_cast<int>(seconds % 86400)); }
    long seconds = 0;
};

double threadCpuNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

long rssKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

struct CaseResult {
    double rssGrowthMb = 0;
    double firstNsPerRequest = 0;
    double lastNsPerRequest = 0;
};

// 10 % loss in bursts of 5 to 15 requests, one burst in each block of 100.
class BurstLoss {
public:
    bool answers()
    {
        const long inBlock = count_++ % 100;
        if (inBlock == 0) {
            length_ = 5 + static_cast<long>(next() % 11);
            start_ = static_cast<long>(next() % static_cast<unsigned>(100 - length_));
        }
        return inBlock < start_ || inBlock >= start_ + length_;
    }

private:
    unsigned next() { return state_ = state_ * 1103515245u + 12345u, (state_ >> 16) & 0x7FFF; }
    unsigned state_ = 1;
    long count_ = 0;
    long start_ = 0;
    long length_ = 0;
};

CaseResult runWeek(const char* name, std::function<bool()> answers, long requests)
{
    QTemporaryDir folder;
    PrintedMessageBox messageBox;
    app::Application application(messageBox, QStringLiteral("/opt/nelvo/bin/nelvo"));
    QuietSound sound;
    DrivenClock clock;
    const platform::RegionalFormats formats(QLocale(QLocale::French, QLocale::France));
    NoLauncher launcher;
    QuietNotifier notifier;
    const platform::SystemDateClock dates;
    app::FormServices services{
        sound,
        clock,
        formats,
        launcher,
        [](const QString&) { return QString(); },
        application.guard(),
        [&application](const QString& title) { application.setTitle(title); },
        folder.filePath(QStringLiteral("nelvo.ini")),
        [answers](QObject* owner) {
            return std::make_unique<ping::TPing>(owner, std::make_unique<test::FakeEchoService>(true, answers),
                                                 std::make_unique<test::RefusingLookup>());
        },
        notifier,
        dates,
    };
    auto form = application.CreateForm([&](app::Application&) { return app::composeMainWindow(std::move(services)); });
    if (!form)
        std::exit(1);
    form->show();
    form->Edit1->setText(QStringLiteral("192.0.2.1"));
    form->setEdit2Text(folder.filePath(QStringLiteral("nelvo.log")));
    form->CheckBox1->setChecked(true);  // log the replies too
    form->CheckBox2->setChecked(false);
    form->setIntervalValue(2);          // a request, then a blink
    form->Button1->click();             // the first request
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    form->Timer1->stop();               // the week's ticks are ours

    CaseResult result;
    long rssAfterFirst = 0;
    double windowStart = threadCpuNs();
    const auto nsPerRequest = [&](double since) { return (threadCpuNs() - since) / Window; };
    for (long request = 1; request < requests; ++request) {
        ++clock.seconds;
        form->monitor().Timer1Timer(); // blink
        form->monitor().Timer1Timer(); // request
        // Its outcome, which the echo service hands back through the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        if (form->monitor().requestWaiting())
            std::exit(1);
        if (request % 64 == 0)
            QCoreApplication::processEvents(); // layout and paint, as the event loop would
        if (request == Window) {
            result.firstNsPerRequest = nsPerRequest(windowStart);
            rssAfterFirst = rssKb();
        }
        if (request == requests - Window)
            windowStart = threadCpuNs();
    }
    QCoreApplication::processEvents();
    result.lastNsPerRequest = nsPerRequest(windowStart);
    result.rssGrowthMb = static_cast<double>(rssKb() - rssAfterFirst) / 1024.0;
    std::printf("%-14s %ld requests, %d lines in the list; %.1f us per request first, %.1f us last; RSS %.1f MB, growth %.2f MB\n",
                name, requests, form->memoCount(), result.firstNsPerRequest / 1000, result.lastNsPerRequest / 1000,
                static_cast<double>(rssKb()) / 1024.0, result.rssGrowthMb);
    std::fflush(stdout);
    form->Button2->click();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    long requests = DefaultRequests;
    if (argc == 3 && std::strcmp(argv[1], "--requests") == 0)
        requests = std::strtol(argv[2], nullptr, 10);
    if (requests < 3 * Window) {
        std::fprintf(stderr, "usage: %s [--requests N]   (N >= %ld)\n", argv[0], 3 * Window);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qtApplication(argc, argv);

    const CaseResult failures = runWeek("all_failures", [] { return false; }, requests);
    const CaseResult successes = runWeek("all_successes", [] { return true; }, requests);
    BurstLoss loss;
    const CaseResult bursts = runWeek("burst_loss_10", [&loss] { return loss.answers(); }, requests);

    std::printf("week_rss_growth_mb_all_failures %.2f\n", failures.rssGrowthMb);
    std::printf("week_rss_growth_mb_all_successes %.2f\n", successes.rssGrowthMb);
    std::printf("week_rss_growth_mb_burst_loss_10 %.2f\n", bursts.rssGrowthMb);
    std::printf("week_reply_cost_ratio %.3f\n", failures.lastNsPerRequest / failures.firstNsPerRequest);
    return 0;
}
