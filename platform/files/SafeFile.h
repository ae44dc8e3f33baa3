#pragma once

#include "platform/files/FileRights.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QIODevice;

namespace nelvo::platform {

// Why a file operation failed: a system error, or one of our refusals.
struct FileFailure {
    enum class Kind {
        System,          // `error` holds errno
        NotARegularFile, // a device, FIFO, socket or folder is at the path
        Link,            // a link at the last component, on a user's word
        NoWriteBit,      // the file has every write permission bit cleared
        NotAllowed,      // the user whose word we act on could not write it
    };
    Kind kind = Kind::System;
    int error = 0;

    // In French, for the user: "le disque est plein".
    QString text() const;
};

// The whole of a file, read without ever waiting: anything but a regular
// file (a FIFO, a device such as /dev/zero, a folder, a socket) is
// Unreadable, like a file without read permission. On a user's word (see
// FileRights) a link at the last component is not followed and the user
// must be able to read the file.
struct FileBytes {
    enum class Status { Missing, Read, Unreadable };
    Status status = Status::Missing;
    QByteArray bytes;
};
FileBytes readRegularFile(const QString& path, const FileRights& rights);

// Appends `bytes` in one write to a regular file or a character device
// (/dev/null, a terminal), created when missing. Never waits: a FIFO, a
// socket, or a device that cannot take the bytes at once gets nothing.
std::optional<FileFailure> appendToFile(const QString& path, const QByteArray& bytes, const FileRights& rights);

struct ReplaceOptions {
    // The settings file: one without any write bit stays as it is, even for
    // root; the replacement keeps the owner, group and mode of the file it
    // replaces, and when the folder refuses a new entry the file is rewritten
    // in place.
    bool settingsFile = false;
    // Create the folder (and its parents) when it is missing.
    bool createFolder = false;
};

// Replaces the file at `path` (or creates it) with what `write` puts into the
// device it is given: written to a new file in the same folder, then renamed
// over the old one, so a failure leaves the old file, or no file, as it was.
// Only a regular file or a missing one is replaced; nothing opened here can
// wait. A link is followed to the file it names, except on a user's word.
std::optional<FileFailure> replaceFile(const QString& path, const std::function<bool(QIODevice&)>& write,
                                       const FileRights& rights, ReplaceOptions options = {});

} // namespace nelvo::platform
