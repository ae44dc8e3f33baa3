#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <chrono>

namespace nelvo::test {

// Runs the event loop until `done()` holds or the deadline passes; returns
// whether it held. Callers assert the result: a wait is never left unchecked.
template <typename Predicate>
[[nodiscard]] bool waitFor(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

} // namespace nelvo::test
