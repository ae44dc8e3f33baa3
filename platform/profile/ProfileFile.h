#pragma once

#include "platform/profile/ProfileDocument.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace nelvo::platform {

struct ProfileWriteError {
    QString reason; // the system's explanation, for logs and tests
};

// The whole of a profile file as read from disk, whatever its size. Reading
// never blocks: anything but a regular file (a FIFO, a device such as
// /dev/zero, a folder, a socket) is Unreadable, like a file without read
// permission. Read with the process's file rights (see FileRights).
struct ProfileBytes {
    enum class Status { Missing, Read, Unreadable };
    Status status = Status::Missing;
    QByteArray bytes;
};
ProfileBytes readProfileBytes(const QString& path);

// One profile file on disk, read and written with the rules of
// ProfileDocument. The file is read once, when the object is made; writes
// are kept and reach the disk together at save(), which merges them into the
// file as it is then, so edits made by hand in between are kept.
class ProfileFile {
public:
    explicit ProfileFile(QString path);

    const QString& path() const { return path_; }

    // Whether the file held the key when it was read.
    bool holds(const QString& section, const QString& key) const;
    // A missing or unreadable file, section or key gives the fallback.
    QString readString(const QString& section, const QString& key, const QString& fallback) const;
    // The value as an integer; the fallback when it is missing, empty or not
    // a number by the shared integer rule.
    int readInteger(const QString& section, const QString& key, int fallback) const;

    // Keep a value for the next save(). Refused only for a name that could
    // not be read back.
    [[nodiscard]] std::optional<ProfileWriteError> writeString(const QString& section, const QString& key,
                                                               const QString& value);
    [[nodiscard]] std::optional<ProfileWriteError> writeInteger(const QString& section, const QString& key,
                                                                int value);

    // Writes every value kept since the last save, all or none. The file is
    // replaced as a whole (written beside it, then renamed), so a refused or
    // interrupted write leaves the old contents. An existing file keeps its
    // owner, group and mode, whoever writes it; when the new copy cannot be
    // given them, the file is rewritten in place instead. A file without any write
    // permission bit counts as read-only even for root, like a file with the
    // read-only attribute on Windows; a file that cannot be read is never
    // overwritten, as its other lines would be lost. A missing folder is
    // made. Every write takes the process's file rights (see FileRights).
    [[nodiscard]] std::optional<ProfileWriteError> save();

private:
    struct KeptValue {
        QByteArray section;
        QByteArray key;
        QByteArray value;
    };

    QString path_;
    ProfileDocument document_; // as read at construction
    std::vector<KeptValue> kept_;
};

} // namespace nelvo::platform
