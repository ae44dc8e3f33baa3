/*
 * Keeps the monitor window's control state in plain members and echoes each added result line to
 * the given stream, flushed at once. Replacing or deleting a line changes only the in-memory list.
 * timer1 ticks every second once enabled.
 */
#include "headless/ConsoleWindow.h"

#include <QTimer>

#include <algorithm>

namespace nelvo::headless {

ConsoleWindow::ConsoleWindow(std::FILE* output, QObject* parent)
    : QObject(parent), output_(output), timer1_(new QTimer(this))
{
    timer1_->setInterval(1000);
    timer1_->setTimerType(Qt::PreciseTimer);
}

QString ConsoleWindow::labelCaption(monitor::StatLabel label) const
{
    // The label's enum value indexes labels_.
    return labels_[static_cast<std::size_t>(label)];
}

void ConsoleWindow::setLabelCaption(monitor::StatLabel label, const QString& caption)
{
    labels_[static_cast<std::size_t>(label)] = caption;
}

int ConsoleWindow::memoAdd(const QString& line)
{
    lines_.append(line);
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), output_);
    // Line by line, for a journal or a pipe that reads as the run goes.
    std::fflush(output_);
    // The new line's index, which memoReplace and memoDelete take later.
    return static_cast<int>(lines_.size()) - 1;
}

void ConsoleWindow::memoReplace(int index, const QString& line)
{
    // An index out of range is ignored.
    if (index >= 0 && index < lines_.size())
        lines_[index] = line;
}

void ConsoleWindow::memoDelete(int index)
{
    if (index >= 0 && index < lines_.size())
        lines_.removeAt(index);
}

// The limits of the window's spin edits.
void ConsoleWindow::setIntervalValue(int value) { interval_ = std::clamp(value, 0, 999); }
void ConsoleWindow::setThresholdValue(int value) { threshold_ = std::clamp(value, 0, 9999); }
// E.g. 8 becomes 16, 2000 becomes 1024.
void ConsoleWindow::setSizeValue(int value) { size_ = std::clamp(value, 16, 1024); }
void ConsoleWindow::setAlertThreshold(int value) { alert_ = std::clamp(value, 0, 99); }

void ConsoleWindow::setTimer1Enabled(bool enabled)
{
    // A running timer is left alone rather than restarted, so its current period is kept.
    if (enabled && !timer1_->isActive())
        timer1_->start();
    else if (!enabled)
        timer1_->stop();
}

} // namespace nelvo::headless
