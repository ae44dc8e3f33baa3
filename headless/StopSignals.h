#pragma once

#include <QObject>

class QSocketNotifier;

namespace nelvo::headless {

// SIGTERM and SIGINT as an event of the event loop: the handler only writes
// a byte to a pipe of its own, and `received` is raised on the thread that
// owns this object. Whichever thread the kernel picks for the signal, nothing
// but write() runs in it. One object per process.
class StopSignals final : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

    bool isValid() const { return notifier_ != nullptr; }

signals:
    void received(int signal);

private:
    void readPending();

    QSocketNotifier* notifier_ = nullptr;
};

} // namespace nelvo::headless
