/*
 * Checks RunMetrics, which feeds a Prometheus registry from the results of a real monitor run over
 * the monitor tests' substitutes. The outage alert is added as an observer before the metrics, and
 * the outage gauge reads alert.hostDown() through a callback. Scrape collects the registry into a
 * map keyed like a scraper line, so each test can read counters, gauges and histograms by name and
 * labels. The tests cover counts by failure reason, histogram buckets, the up and outage gauges,
 * series replaced on a new host, and the mapping of status codes to reasons.
 */
#include "metrics/RunMetrics.h"

#include "monitor/OutageAlert.h"
#include "../monitor/MonitorFixture.h"
#include "support/NotifyFakes.h"

#include <prometheus/registry.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace nelvo::metrics {
namespace {

using monitor::test::Outcome;

// A registry read as a scraper reads it: each series by its name and its
// labels, written `name{label=value,...}` in the labels' order.
class Scrape {
public:
    explicit Scrape(const prometheus::Registry& registry)
    {
        for (const prometheus::MetricFamily& family : registry.Collect())
            for (const prometheus::ClientMetric& metric : family.metric) {
                // A series without labels becomes name{}. Labels are joined with commas, and the
                // last one is found by address so that it gets no trailing comma.
                std::string key = family.name + '{';
                for (const auto& label : metric.label)
                    key += label.name + '=' + label.value + (&label == &metric.label.back() ? "" : ",");
                series_[key + '}'] = metric;
            }
    }
    bool has(const std::string& key) const { return series_.count(key) != 0; }
    double counter(const std::string& key) const { return at(key).counter.value; }
    double gauge(const std::string& key) const { return at(key).gauge.value; }
    const prometheus::ClientMetric::Histogram& histogram(const std::string& key) const { return at(key).histogram; }
    std::size_t size() const { return series_.size(); }

private:
    // A missing series throws with its key, so a test reading it fails with a message naming the
    // key rather than a default value.
    const prometheus::ClientMetric& at(const std::string& key) const
    {
        const auto it = series_.find(key);
        if (it == series_.end())
            throw std::out_of_range("no series " + key);
        return it->second;
    }
    std::map<std::string, prometheus::ClientMetric> series_;
};

const std::string Labels = "host=routeur,ip=192.168.1.10";

// The metrics fed by a real monitor, over the monitor tests' substitutes,
// with the outage alert observing before them as in the program.
class RunMetricsTest : public monitor::test::MonitorTest {
protected:
    RunMetricsTest()
    {
        // With a threshold of 2, the alert reports the host down on the second failure in a row,
        // which the up and outage test traces.
        alert.setThreshold(2);
        // The alert is added first, so when the metrics observe a request, hostDown() already
        // reflects that request.
        monitor.addObserver(alert);
        monitor.addObserver(metrics);
    }
    void startRouter()
    {
        start(QStringLiteral("routeur"));
        ping.completeLookup(0, "192.168.1.10");
    }
    Scrape scrape() const { return Scrape(registry); }

    nelvo::test::RecordingNotifier notifier;
    nelvo::test::SteppingDateClock dates;
    monitor::OutageAlert alert{notifier, dates, formats};
    prometheus::Registry registry;
    // The version string must match the build_info label checked below, and the lambda lets the
    // outage gauge ask the alert when it is read.
    RunMetrics metrics{registry, "1.3.2", [this] { return alert.hostDown(); }};
};

TEST_F(RunMetricsTest, CountsEveryRequestByOutcomeTheFirstReplyIncluded)
{
    Outcome first = Outcome::reply(0);
    Outcome late = Outcome::reply(0);
    late.replyTtl = 57;
    Outcome unreachable = Outcome::failure("Destination host unreachable");
    unreachable.status = 11003;
    Outcome expired = Outcome::failure("TTL expired in transit");
    expired.status = 11013;
    window.interval = 1;
    // Six outcomes: a reply, a time-out, an unreachable host, an expired TTL, a message from the
    // engine and a late reply with TTL 57.
    play({first, Outcome::failure(), unreachable, expired, Outcome::display({"engine says no"}), late});
    startRouter();
    // The first request goes out on start and five ticks of interval 1 send the other five, hence
    // six pings.
    tick(5);
    // The fake reports whole milliseconds; the microseconds follow them.
    ASSERT_EQ(ping.pings, 6);

    const Scrape s = scrape();
    EXPECT_EQ(s.counter("nelvo_requests_total{" + Labels + "}"), 6);
    EXPECT_EQ(s.counter("nelvo_failures_total{" + Labels + ",reason=timeout}"), 1);
    EXPECT_EQ(s.counter("nelvo_failures_total{" + Labels + ",reason=unreachable}"), 1);
    EXPECT_EQ(s.counter("nelvo_failures_total{" + Labels + ",reason=ttl_expired}"), 1);
    // The too_big series exists at 0 even though no request failed for that reason.
    EXPECT_EQ(s.counter("nelvo_failures_total{" + Labels + ",reason=too_big}"), 0) << "every reason is there from the start";
    EXPECT_EQ(s.counter("nelvo_failures_total{" + Labels + ",reason=other}"), 1) << "the engine's message";
    EXPECT_EQ(s.histogram("nelvo_response_duration_seconds{" + Labels + "}").sample_count, 2u)
        << "the run's first reply, kept out of the window's figures, counts here";
    EXPECT_EQ(s.gauge("nelvo_up{" + Labels + "}"), 1);
    // The TTL gauge holds the last reply's TTL, here the late one.
    EXPECT_EQ(s.gauge("nelvo_response_ttl{" + Labels + "}"), 57);
    EXPECT_EQ(s.gauge("nelvo_build_info{version=1.3.2}"), 1);
}

TEST_F(RunMetricsTest, RoundTripsLandInSmokepingBucketsFromTheMicroseconds)
{
    // Twenty bounds doubling from 50 µs: 50e-6 × 2^19 = 26.2144 s.
    const std::vector<double> buckets = RunMetrics::responseBuckets();
    ASSERT_EQ(buckets.size(), 20u);
    EXPECT_DOUBLE_EQ(buckets.front(), 50e-6);
    EXPECT_DOUBLE_EQ(buckets.back(), 26.2144);

    window.interval = 1;
    play({Outcome::reply(0), Outcome::reply(3)});
    startRouter();
    tick();
    const Scrape s = scrape();
    const auto& histogram = s.histogram("nelvo_response_duration_seconds{" + Labels + "}");
    // The substitute's replies take 123 µs more than their whole milliseconds.
    EXPECT_DOUBLE_EQ(histogram.sample_sum, 0.003246);
    // 0.123 ms is above 100 µs and at most 200 µs, where the list shows 0 ms;
    // 3.123 ms is above 1.6 ms and at most 3.2 ms.
    ASSERT_EQ(histogram.bucket.size(), 21u);
    EXPECT_EQ(histogram.bucket[1].cumulative_count, 0u);
    EXPECT_EQ(histogram.bucket[2].cumulative_count, 1u);
    EXPECT_EQ(histogram.bucket[5].cumulative_count, 1u);
    EXPECT_EQ(histogram.bucket[6].cumulative_count, 2u);
}

TEST_F(RunMetricsTest, UpFollowsTheLastRequestAndOutageTheAlert)
{
    window.interval = 1;
    play({Outcome::reply(1), Outcome::failure(), Outcome::failure(), Outcome::reply(1), Outcome::failure(),
          Outcome::failure()});
    startRouter();
    const std::string up = "nelvo_up{" + Labels + "}";
    const std::string outage = "nelvo_outage{" + Labels + "}";
    // After the first reply on start, each tick plays the next outcome. Failure one gives up 0
    // with no outage yet; failure two reaches the threshold, so outage 1; the reply resets both to
    // up 1 and outage 0; then two more failures repeat the pattern.
    const std::vector<std::pair<double, double>> expected{{0, 0}, {0, 1}, {1, 0}, {0, 0}, {0, 1}};
    for (const auto& [upAfter, outageAfter] : expected) {
        tick();
        EXPECT_EQ(scrape().gauge(up), upAfter) << "request " << ping.pings;
        EXPECT_EQ(scrape().gauge(outage), outageAfter) << "request " << ping.pings;
    }
    // Stopping the run clears the outage gauge even though the last two requests failed.
    monitor.Button2Click();
    EXPECT_EQ(scrape().gauge(outage), 0) << "a stopped run is no outage";
}

TEST_F(RunMetricsTest, ANewRunToAnotherHostReplacesTheSeriesTheSameHostGoesOnCounting)
{
    window.interval = 1;
    startRouter();
    tick(2);
    monitor.Button2Click();
    const int firstRun = ping.pings;
    startRouter();
    tick();
    ASSERT_GT(ping.pings, firstRun);
    // The second run to the same host adds to the same series, so the counter equals every ping of
    // both runs.
    EXPECT_EQ(scrape().counter("nelvo_requests_total{" + Labels + "}"), ping.pings) << "counters never go back";

    monitor.Button2Click();
    // An address given as digits needs no lookup to be completed, and its first request has
    // already been counted at start.
    start(QStringLiteral("10.0.0.1"));
    const Scrape s = scrape();
    EXPECT_EQ(s.counter("nelvo_requests_total{host=10.0.0.1,ip=10.0.0.1}"), 1) << "a new series from 0";
    for (const char* name : {"nelvo_requests_total", "nelvo_up", "nelvo_outage", "nelvo_response_ttl",
                             "nelvo_response_duration_seconds"})
        EXPECT_FALSE(s.has(name + ("{" + Labels + "}"))) << name;
    EXPECT_FALSE(s.has("nelvo_failures_total{" + Labels + ",reason=timeout}"));
    // 5 reasons, requests, duration, up, outage, ttl, and the build.
    EXPECT_EQ(s.size(), 11u);
}

TEST_F(RunMetricsTest, AnUnknownHostLeavesNoSeriesOfTheLastHost)
{
    startRouter();
    monitor.Button2Click();
    start(QStringLiteral("missing.example"));
    // A failed lookup stops the run before any series for the new host is created, and the old
    // host's series are already gone.
    ping.completeLookup(11001);
    const Scrape s = scrape();
    EXPECT_FALSE(s.has("nelvo_requests_total{" + Labels + "}"));
    EXPECT_EQ(s.size(), 1u) << "only the build";
}

struct ReasonCase {
    const char* name;
    std::uint32_t status;
    const char* label;
};

TEST(FailureReasonTest, StatusCodesFallIntoTheirKind)
{
    // Each case pairs a status with the label its reason is expected to have; 0, a message from
    // the engine, falls into "other".
    const ReasonCase cases[] = {
        {"time-out", 11010, "timeout"},
        {"net unreachable", 11002, "unreachable"},
        {"host unreachable", 11003, "unreachable"},
        {"protocol unreachable", 11004, "unreachable"},
        {"port unreachable", 11005, "unreachable"},
        {"ttl expired in transit", 11013, "ttl_expired"},
        {"ttl expired in reassembly", 11014, "ttl_expired"},
        {"packet too big", 11009, "too_big"},
        {"parameter problem", 11015, "other"},
        {"general failure", 11050, "other"},
        {"engine message", 0, "other"},
    };
    for (const ReasonCase& c : cases)
        EXPECT_EQ(reasonLabel(failureReason(c.status)), c.label) << c.name;
}

} // namespace
} // namespace nelvo::metrics
