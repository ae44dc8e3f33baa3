#pragma once

#include <QString>

#include <optional>

namespace nelvo::platform {

struct ProfileWriteError {
    QString reason; // the system's explanation, for logs and tests
};

// One profile file on disk, read and written with the rules of
// ProfileDocument. Holds only the path: each call opens the file, does its
// work and closes it again, so edits made by hand between calls are kept.
class ProfileFile {
public:
    explicit ProfileFile(QString path);

    const QString& path() const { return path_; }

    // A missing or unreadable file, section or key gives the fallback.
    QString readString(const QString& section, const QString& key, const QString& fallback) const;
    // The value as an integer; the fallback when it is missing, empty or not
    // a number by the shared integer rule.
    int readInteger(const QString& section, const QString& key, int fallback) const;

    // The file is replaced as a whole (written beside it, then renamed), so a
    // refused or interrupted write leaves the old contents. An existing file
    // keeps its owner, group and mode, whoever writes it; when the new copy
    // cannot be given them, the file is rewritten in place instead. A file without any
    // write permission bit counts as read-only even for root, like a file
    // with the read-only attribute on Windows.
    [[nodiscard]] std::optional<ProfileWriteError> writeString(const QString& section, const QString& key,
                                                               const QString& value);
    [[nodiscard]] std::optional<ProfileWriteError> writeInteger(const QString& section, const QString& key,
                                                                int value);

private:
    QString path_;
};

} // namespace nelvo::platform
