#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

namespace nelvo::test {

// Acts on the next modal window (a message box shown with exec()) once it is
// on screen and active, from inside the event loop that shows it. The action
// must close the window; seen() tells whether one came, shown and active,
// before the deadline (after which a modal window is closed unseen).
class NextModal {
public:
    explicit NextModal(std::function<void(QWidget* modal)> act,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5))
        : act_(std::move(act)), deadline_(timeout)
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }

    bool seen() const { return seen_; }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isActiveWindow()) {
            timer_.stop();
            seen_ = true;
            act_(modal);
        } else if (deadline_.hasExpired()) {
            // Never leave a test hanging in the box's own loop.
            timer_.stop();
            if (modal)
                modal->close();
        }
    }

    std::function<void(QWidget*)> act_;
    QDeadlineTimer deadline_;
    QTimer timer_;
    bool seen_ = false;
};

} // namespace nelvo::test
