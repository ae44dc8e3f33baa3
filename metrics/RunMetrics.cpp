/*
 * Keeps one labelled set of Prometheus series for the current host and address. The families are
 * registered once in the constructor. openSeries adds a child to each for the host and ip labels,
 * and removeSeries takes them all out when the host or address changes. requestEnded updates the
 * counters, the histogram and the gauges, then asks hostDown for the outage gauge. The up child is
 * added at the first request and the ttl child at the first reply, so those series are absent
 * until then.
 */
#include "metrics/RunMetrics.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

namespace nelvo::metrics {

namespace {

constexpr double SecondsPerMicrosecond = 1e-6;

} // namespace

std::vector<double> RunMetrics::responseBuckets()
{
    std::vector<double> buckets;
    // Each bound doubles the one before: the tenth is 50e-6 × 2^9 = 0.0256 s.
    for (double bound = 50e-6; buckets.size() < 20; bound *= 2)
        buckets.push_back(bound);
    return buckets;
}

RunMetrics::RunMetrics(prometheus::Registry& registry, const std::string& version, std::function<bool()> hostDown)
    : requests_(prometheus::BuildCounter()
                    .Name("nelvo_requests_total")
                    .Help("Requêtes d'écho envoyées ou qui n'ont pas pu partir")
                    .Register(registry)),
      duration_(prometheus::BuildHistogram()
                    .Name("nelvo_response_duration_seconds")
                    .Help("Temps aller-retour des réponses, en secondes")
                    .Register(registry)),
      failures_(prometheus::BuildCounter()
                    .Name("nelvo_failures_total")
                    .Help("Requêtes sans réponse, par raison")
                    .Register(registry)),
      up_(prometheus::BuildGauge()
              .Name("nelvo_up")
              .Help("1 si la dernière requête a eu sa réponse, 0 sinon")
              .Register(registry)),
      outage_(prometheus::BuildGauge()
                  .Name("nelvo_outage")
                  .Help("1 tant que l'hôte compte comme en panne (seuil Alerte atteint)")
                  .Register(registry)),
      ttl_(prometheus::BuildGauge()
               .Name("nelvo_response_ttl")
               .Help("TTL de la dernière réponse reçue")
               .Register(registry)),
      hostDown_(std::move(hostDown))
{
    // One child labelled with the version, set to 1 and never removed, unlike the per-host series.
    prometheus::BuildGauge()
        .Name("nelvo_build_info")
        .Help("Version de Nelvo")
        .Register(registry)
        .Add({{"version", version}})
        .Set(1);
}

RunMetrics::~RunMetrics() = default;

void RunMetrics::runStarted(const QString& host)
{
    runHost_ = host.toStdString();
    // Only a change of host drops the series at Start. The same host keeps its counters rising
    // across runs, and a new series opens at resolution or at the first request.
    if (open_ && series_.host != runHost_)
        removeSeries();
}

void RunMetrics::addressResolved(const QString& address)
{
    const std::string ip = address.toStdString();
    // Same host and same ip keep counting. A host that now resolves to another address has its old
    // series removed and a new one opened under the new ip label.
    if (open_ && series_.host == runHost_ && series_.ip == ip)
        return;
    removeSeries();
    openSeries(runHost_, ip);
}

void RunMetrics::requestEnded(const monitor::RequestOutcome& outcome)
{
    // A request that ends before any address is resolved gets a series with an empty ip label.
    if (!open_)
        openSeries(runHost_, {});
    series_.requests->Increment();
    if (!series_.up)
        series_.up = &up_.Add(labels());
    if (outcome.success) {
        // rttUs is in microseconds: 1500 is observed as 0.0015 s.
        series_.duration->Observe(outcome.rttUs * SecondsPerMicrosecond);
        if (!series_.ttl)
            series_.ttl = &ttl_.Add(labels());
        series_.ttl->Set(outcome.ttl);
        series_.up->Set(1);
    } else {
        // The enum's position picks the counter, matching the order of AllFailureReasons used in
        // openSeries.
        series_.failures[static_cast<std::size_t>(failureReason(outcome.status))]->Increment();
        series_.up->Set(0);
    }
    followOutage();
}

void RunMetrics::runStopped()
{
    // The outage gauge is asked again at the end of a run. OutageAlert clears its down state in
    // runStopped, so when it observes first the gauge returns to 0.
    if (open_)
        followOutage();
}

void RunMetrics::followOutage()
{
    // With no hostDown function the gauge stays at 0.
    series_.outage->Set(hostDown_ && hostDown_() ? 1 : 0);
}

std::map<std::string, std::string> RunMetrics::labels() const
{
    return {{"host", series_.host}, {"ip", series_.ip}};
}

void RunMetrics::openSeries(const std::string& host, const std::string& ip)
{
    // A fresh Series nulls every pointer, up and ttl included, so those are added again at the
    // next request and reply.
    series_ = Series{host, ip};
    series_.requests = &requests_.Add(labels());
    series_.duration = &duration_.Add(labels(), responseBuckets());
    // Every reason from the start, at 0, so that rates over them exist
    // before the first failure of each kind.
    for (const FailureReason reason : AllFailureReasons) {
        auto reasonLabels = labels();
        reasonLabels.emplace("reason", std::string(reasonLabel(reason)));
        series_.failures[static_cast<std::size_t>(reason)] = &failures_.Add(reasonLabels);
    }
    series_.outage = &outage_.Add(labels());
    open_ = true;
}

void RunMetrics::removeSeries()
{
    if (!open_)
        return;
    requests_.Remove(series_.requests);
    duration_.Remove(series_.duration);
    for (prometheus::Counter* failures : series_.failures)
        failures_.Remove(failures);
    // up and ttl may never have been added, so only non-null children are removed.
    if (series_.up)
        up_.Remove(series_.up);
    if (series_.ttl)
        ttl_.Remove(series_.ttl);
    outage_.Remove(series_.outage);
    series_ = {};
    // Cleared and closed, so a second call returns at once.
    open_ = false;
}

} // namespace nelvo::metrics
