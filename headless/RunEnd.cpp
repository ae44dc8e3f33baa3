#include "headless/RunEnd.h"

#include "headless/Probe.h"

namespace nelvo::headless {

void RunEnd::runStarted(const QString&)
{
    resolved_ = false;
    stopped_ = false;
    requests_ = 0;
}

void RunEnd::requestEnded(const monitor::RequestOutcome&)
{
    ++requests_;
    // A single request may end after the run that sent it.
    if (stopped_ && !stopAsked_)
        emit ended(ProbeStopped);
}

void RunEnd::runStopped()
{
    stopped_ = true;
    if (stopAsked_)
        emit ended(ProbeStopped);
    else if (!resolved_)
        emit ended(ProbeFailed); // "Hôte inconnu"
    else if (requests_ > 0)
        emit ended(ProbeStopped);
}

} // namespace nelvo::headless
