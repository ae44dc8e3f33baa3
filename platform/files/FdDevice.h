#pragma once

#include <QIODevice>

namespace nelvo::platform {

// A write-only device over a descriptor it does not own, which keeps the
// system's error of a failed write so that the user can be told why in
// French (QFile hands back only the system's English text).
class FdDevice final : public QIODevice {
public:
    explicit FdDevice(int fd) : fd_(fd) {}

    bool isSequential() const override { return true; }
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    int fd_;
    int error_ = 0;
};

} // namespace nelvo::platform
