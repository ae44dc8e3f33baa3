/*
 * Turns SIGTERM and SIGINT into Qt events through a pipe. The constructor opens a non-blocking
 * pipe, installs writeSignal for both signals and watches the read end with a QSocketNotifier. The
 * handler writes the signal number as one byte, and readPending turns each byte back into
 * `received`. The pipe ends are file-scope state shared by the handler and the object.
 */
#include "headless/StopSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace nelvo::headless {

namespace {

int pipeEnds[2] = {-1, -1};

extern "C" void writeSignal(int signal)
{
    // write() may change errno, and the code the signal interrupted may be about to read it.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a stop that has not been read.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

bool handle(int signal)
{
    struct sigaction action {};
    action.sa_handler = writeSignal;
    sigemptyset(&action.sa_mask);
    // System calls cut short by the signal elsewhere resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    return ::sigaction(signal, &action, nullptr) == 0;
}

void restoreDefault(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

} // namespace

StopSignals::StopSignals(QObject* parent)
    : QObject(parent)
{
    // On any failure notifier_ stays null, which isValid reports.
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    if (!handle(SIGTERM) || !handle(SIGINT))
        return;
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::readPending);
}

StopSignals::~StopSignals()
{
    // Default handling comes back before the ends close, so a late signal never writes to a closed
    // or reused descriptor.
    restoreDefault(SIGTERM);
    restoreDefault(SIGINT);
    for (int& end : pipeEnds) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

void StopSignals::readPending()
{
    unsigned char byte = 0;
    // The read end is non-blocking, so the loop stops once the pipe is empty, and one activation
    // delivers every signal queued since the last.
    while (::read(pipeEnds[0], &byte, 1) == 1)
        emit received(byte);
}

} // namespace nelvo::headless
