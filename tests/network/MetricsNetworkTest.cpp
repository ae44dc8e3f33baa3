// The headless probe as a real process in a client namespace of the test's
// own: its list on standard output, its end on SIGTERM, and its metrics as a
// real Prometheus server sees them, scraping every second inside the same
// namespace. The far host's kernel counts the echo requests it received.

#include "support/SessionBus.h"
#include "support/WaitFor.h"
#include "tools/testbed/Process.h"
#include "tools/testbed/Testbed.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace nelvo::tools {
namespace {

using namespace std::chrono_literals;
using nelvo::test::waitFor;

constexpr const char* MetricsPort = "9101";
constexpr const char* PrometheusAddress = "127.0.0.1:9090";

class MetricsNetwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "network tests need root: they create network namespaces";
        std::string error;
        bed_ = Testbed::create(error);
        ASSERT_TRUE(bed_) << error;
        ASSERT_TRUE(folder_.isValid());
        // Lives in the server namespace, so that its counters can be read
        // while the responder comes and goes.
        sleeper_ = ChildProcess::start(Testbed::inNamespace(bed_->server(), {"sleep", "600"}));
        ASSERT_TRUE(sleeper_.has_value());
        ASSERT_TRUE(waitFor([this] { return requestsAtServer() >= 0; })) << "no counters of the server namespace";
    }

    void startResponder()
    {
        auto child = ChildProcess::start(Testbed::inNamespace(bed_->server(), {NELVO_TEST_RESPONDER, "--lifetime", "300"}));
        ASSERT_TRUE(child.has_value());
        const auto ready = child->readLine(10s);
        ASSERT_TRUE(ready.has_value() && *ready == "ready") << "the responder did not start";
        responder_ = std::move(child);
    }

    std::string path(const char* name) const { return folder_.filePath(QString::fromLatin1(name)).toStdString(); }

    QByteArray writeSettings(const QByteArray& extra, int interval = 1)
    {
        const QByteArray text = "[Nelvo]\r\nhote=192.0.2.130\r\nfichier=" + QByteArray::fromStdString(path("nelvo.log"))
                                + "\r\nIntervalle=" + QByteArray::number(interval) + "\r\nAlerte=2\r\n" + extra;
        QFile file(QString::fromStdString(path("nelvo.ini")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return text;
    }

    QByteArray fileBytes(const char* name) const
    {
        QFile file(QString::fromStdString(path(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The real program, headless, in the client namespace.
    void startProbe(std::vector<std::string> arguments)
    {
        std::vector<std::string> argv{NELVO_EXECUTABLE, "--headless", "-c", path("nelvo.ini")};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto child = ChildProcess::start(Testbed::inNamespace(bed_->client(), argv));
        ASSERT_TRUE(child.has_value());
        probe_ = std::move(child);
    }

    // Reads the probe's standard output as far as it has come.
    void readOutput()
    {
        while (const auto line = probe_->readLine(1ms))
            lines_.push_back(*line);
    }
    int linesStartingWith(const std::string& start) const
    {
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                              [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
    }
    [[nodiscard]] bool waitForLines(const std::string& start, int count)
    {
        return waitFor([&] { readOutput(); return linesStartingWith(start) >= count; }, 60s);
    }

    // SIGTERM, then the rest of the output and the exit status.
    int terminateProbe()
    {
        ::kill(probe_->pid(), SIGTERM);
        std::string rest;
        const int status = probe_->finish(rest, 10s);
        std::size_t start = 0;
        for (std::size_t end; (end = rest.find('\n', start)) != std::string::npos; start = end + 1)
            lines_.push_back(rest.substr(start, end - start));
        return status;
    }

    // Echo requests that reached the server, answered or not; -1 until the
    // sleeper has entered the server's namespace.
    int requestsAtServer() const { return tools::echoRequestsReceived(sleeper_->pid()); }

    // A command inside the client namespace; its exit status and output.
    int inClient(std::vector<std::string> argv, std::string& output) const
    {
        return runCommand(Testbed::inNamespace(bed_->client(), std::move(argv)), &output);
    }

    void startPrometheus()
    {
        QFile config(QString::fromStdString(path("prometheus.yml")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QByteArray("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                                "scrape_configs:\n  - job_name: nelvo\n    static_configs:\n"
                                "      - targets: ['127.0.0.1:")
                     + MetricsPort + "']\n");
        config.close();
        QDir(folder_.path()).mkdir(QStringLiteral("tsdb"));
        auto child = ChildProcess::start(Testbed::inNamespace(
            bed_->client(), {"prometheus", "--config.file=" + path("prometheus.yml"), "--storage.tsdb.path=" + path("tsdb"),
                             std::string("--web.listen-address=") + PrometheusAddress, "--log.level=warn"}));
        ASSERT_TRUE(child.has_value()) << "prometheus did not start";
        prometheus_ = std::move(child);
        std::string output;
        ASSERT_TRUE(waitFor([&] {
            return inClient({"curl", "-sf", std::string("http://") + PrometheusAddress + "/-/ready"}, output) == 0;
        }, 60s)) << "prometheus is not ready";
    }

    // The newest value Prometheus holds for a query, or nothing.
    std::optional<double> query(const std::string& promql) const
    {
        std::string output;
        if (inClient({"curl", "-sf", "--get", "--data-urlencode", "query=" + promql,
                      std::string("http://") + PrometheusAddress + "/api/v1/query"},
                     output)
            != 0)
            return std::nullopt;
        const QJsonArray result =
            QJsonDocument::fromJson(QByteArray::fromStdString(output)).object()["data"].toObject()["result"].toArray();
        if (result.size() != 1)
            return std::nullopt;
        return result[0].toObject()["value"].toArray()[1].toString().toDouble();
    }

    std::unique_ptr<Testbed> bed_;
    QTemporaryDir folder_;
    std::optional<ChildProcess> sleeper_;
    std::optional<ChildProcess> responder_;
    std::optional<ChildProcess> probe_;
    std::optional<ChildProcess> prometheus_;
    std::vector<std::string> lines_;
};

const std::string Series = "{job=\"nelvo\",host=\"192.0.2.130\",ip=\"192.0.2.130\"}";

TEST_F(MetricsNetwork, PrometheusCountsWhatTheFarHostSawAndTheListShowed)
{
    startResponder();
    // The metrics from the settings file; a probe never rewrites it. A
    // request every two seconds, so that at least one of Prometheus' scrapes
    // (one a second) falls between each request's end and the next; at one
    // a second both kept the same pace, and a scrape could lag a request
    // behind the far host's count for the whole minute.
    const QByteArray settings = writeSettings(QByteArray("Metriques=") + MetricsPort + "\r\n", 2);
    startProbe({});
    startPrometheus();
    ASSERT_TRUE(waitForLines("Reçu ", 3));
    responder_.reset(); // an outage: time-outs
    ASSERT_TRUE(waitForLines("Ne peut pas pinguer l'hôte : 192.0.2.130. -> Request timed out", 3));
    ASSERT_TRUE(waitFor([&] { return query("nelvo_outage" + Series) == 1.0; }, 30s)) << "the outage never showed";
    startResponder();

    // Wait for a scrape that falls between two requests.
    std::optional<double> requests, replies, timeouts;
    int atServer = -1;
    const bool matched = waitFor([&] {
        readOutput();
        requests = query("nelvo_requests_total" + Series);
        replies = query("nelvo_response_duration_seconds_count" + Series);
        timeouts = query("nelvo_failures_total{reason=\"timeout\",host=\"192.0.2.130\"}");
        atServer = requestsAtServer();
        return requests && replies && timeouts && *requests == atServer && *replies == linesStartingWith("Reçu ")
               && *timeouts == linesStartingWith("Ne peut pas pinguer") && linesStartingWith("Reçu ") >= 5;
    }, 60s);
    EXPECT_TRUE(matched) << "Prometheus: " << requests.value_or(-1) << " requests, " << replies.value_or(-1)
                         << " replies, " << timeouts.value_or(-1) << " time-outs; far host: " << atServer
                         << " requests; list: " << linesStartingWith("Reçu ") << " replies";
    // For the log of a run: what Prometheus showed.
    std::printf("Prometheus: %.0f requests (far host: %d), %.0f replies (list: %d), %.0f time-outs\n",
                requests.value_or(-1), atServer, replies.value_or(-1), linesStartingWith("Reçu "), timeouts.value_or(-1));
    EXPECT_EQ(query("nelvo_up" + Series), 1.0);
    EXPECT_EQ(query("nelvo_outage" + Series), 0.0);
    // Sent with 64, one router on the way: the list shows the first, the metric the second.
    EXPECT_EQ(query("nelvo_response_ttl" + Series), 63.0);
    EXPECT_EQ(query("nelvo_build_info{version=\"" NELVO_VERSION "\"}"), 1.0);

    std::string scraped;
    ASSERT_EQ(inClient({"curl", "-sf", std::string("http://127.0.0.1:") + MetricsPort + "/metrics"}, scraped), 0);
    ASSERT_NE(scraped.find("\nnelvo_requests_total{"), std::string::npos) << scraped;
    QFile saved(QString::fromStdString(path("scrape.txt")));
    ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
    saved.write(QByteArray::fromStdString(scraped));
    saved.close();
    std::string verdict;
    EXPECT_EQ(runCommand({"sh", "-c", "promtool check metrics < " + path("scrape.txt") + " 2>&1"}, &verdict), 0) << verdict;
    EXPECT_EQ(verdict, "") << "promtool";

    EXPECT_EQ(terminateProbe(), 0);
    ASSERT_FALSE(lines_.empty());
    EXPECT_EQ(lines_.front(), "Ping de l'adresse : 192.0.2.130");
    EXPECT_EQ(lines_.back(), "Arrêt des ping");
    EXPECT_EQ(fileBytes("nelvo.ini"), settings);
}

TEST_F(MetricsNetwork, ADeadHostFailsEachRequestUntilSigterm)
{
    // With a session bus, the desktop hears of the outage (Alerte=2).
    nelvo::test::PrivateSessionBus bus;
    nelvo::test::RecordedNotifications service;
    QString error;
    ASSERT_TRUE(bus.start(error)) << error.toStdString();
    ASSERT_TRUE(service.start(QStringLiteral(NELVO_TEST_NOTIFICATIONS), bus, error)) << error.toStdString();
    const QByteArray previousBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    const QByteArray settings = writeSettings({});
    startProbe({"--metrics", MetricsPort});
    qputenv("DBUS_SESSION_BUS_ADDRESS", previousBus);
    ASSERT_TRUE(waitForLines("Ne peut pas pinguer l'hôte : 192.0.2.130. -> Request timed out", 3));
    ASSERT_TRUE(waitFor([&] { return !service.calls().empty(); }, 10s)) << "no outage notification";
    EXPECT_EQ(service.calls().front()["summary"].toString(), QStringLiteral("Hôte injoignable : 192.0.2.130"));
    EXPECT_EQ(terminateProbe(), 0);
    EXPECT_EQ(lines_.front(), "Ping de l'adresse : 192.0.2.130");
    EXPECT_EQ(lines_.back(), "Arrêt des ping");
    EXPECT_EQ(linesStartingWith("Reçu "), 0);
    // Failures are logged as the window logs them; the settings stay as they were.
    EXPECT_GE(fileBytes("nelvo.log").count("Ne peut pas pinguer l'h\xf4te : 192.0.2.130. -> Request timed out\r\n"), 3);
    EXPECT_EQ(fileBytes("nelvo.ini"), settings);
}

TEST_F(MetricsNetwork, AnUnknownHostEndsTheProbeWithOne)
{
    writeSettings({});
    startProbe({"hote.invalid"});
    std::string output;
    EXPECT_EQ(probe_->finish(output, 60s), 1);
    EXPECT_EQ(output, "Hôte inconnu : hote.invalid\n");
}

} // namespace
} // namespace nelvo::tools
