#include "ProfileFile.h"

#include "ProfileDocument.h"
#include "platform/CodePage.h"
#include "platform/NumberRule.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace nelvo::platform {
namespace {

// One read; a short count is not an error, so the caller loops.
ssize_t readSome(int fd, char* into, std::size_t most)
{
    ssize_t got;
    do
        got = ::read(fd, into, most);
    while (got < 0 && errno == EINTR);
    return got;
}

// Stops as soon as the bytes pass `most`, so that a file grown past the
// bound since fstat() is still refused without reading it all.
std::optional<QByteArray> readBounded(int fd, qint64 most)
{
    QByteArray bytes;
    char chunk[16384];
    for (;;) {
        const ssize_t got = readSome(fd, chunk, sizeof chunk);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return bytes;
        bytes.append(chunk, got);
        if (bytes.size() > most)
            return std::nullopt;
    }
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// access() alone lets root through a 0444 file; the user who cleared every
// write bit meant the file to stay as it is, so that refuses for everyone.
std::optional<ProfileWriteError> refusesWrites(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat status {};
    if (::stat(native.constData(), &status) != 0)
        return std::nullopt; // no file yet: creating it is the write's own test
    if (S_ISDIR(status.st_mode))
        return ProfileWriteError{systemReason(EISDIR)};
    if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return ProfileWriteError{QStringLiteral("the file is read-only")};
    if (::access(native.constData(), W_OK) != 0)
        return ProfileWriteError{systemReason(errno)};
    return std::nullopt;
}

// The new copy takes the owner, group and mode of the file it replaces: root
// saving a user's settings must leave a file the user can still write.
// False when the system refuses that (a user may write a file of someone
// else's but not give a file away).
bool keepsOwnerAndMode(int fd, const struct stat& original)
{
    struct stat copy {};
    if (::fstat(fd, &copy) != 0)
        return false;
    if ((copy.st_uid != original.st_uid || copy.st_gid != original.st_gid)
        && ::fchown(fd, original.st_uid, original.st_gid) != 0)
        return false;
    const mode_t mode = original.st_mode & 07777;
    return (copy.st_mode & 07777) == mode || ::fchmod(fd, mode) == 0;
}

// In place, for a file whose owner a new copy could not keep: not atomic,
// but the file stays the one it was.
std::optional<ProfileWriteError> overwrite(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return ProfileWriteError{file.errorString()};
    if (file.write(bytes) != bytes.size() || !file.flush())
        return ProfileWriteError{file.errorString()};
    return std::nullopt;
}

std::optional<ProfileWriteError> replaceContents(const QString& path, const QByteArray& bytes)
{
    // A link (a settings file kept with the user's dotfiles) is followed, so
    // the rename replaces the file it points to rather than the link.
    const QString canonical = QFileInfo(path).isSymLink() ? QFileInfo(path).canonicalFilePath() : path;
    const QString target = canonical.isEmpty() ? path : canonical;
    struct stat original {};
    const bool exists = ::stat(QFile::encodeName(target).constData(), &original) == 0;
    QSaveFile file(target);
    // A folder the user cannot write may still hold a file they can.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return ProfileWriteError{file.errorString()};
    if (exists && !keepsOwnerAndMode(file.handle(), original)) {
        file.cancelWriting();
        return overwrite(target, bytes);
    }
    if (file.write(bytes) != bytes.size() || !file.commit())
        return ProfileWriteError{file.errorString()};
    return std::nullopt;
}

} // namespace

ProfileBytes readProfileBytes(const QString& path)
{
    // Non-blocking, so that a FIFO opens at once, and checked on the open
    // descriptor, so that nothing can be swapped in between.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {errno == ENOENT ? ProfileBytes::Status::Missing : ProfileBytes::Status::Unreadable, {}};
    std::optional<QByteArray> bytes;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= kProfileFileMax)
        bytes = readBounded(fd, kProfileFileMax);
    ::close(fd);
    if (!bytes)
        return {ProfileBytes::Status::Unreadable, {}};
    return {ProfileBytes::Status::Read, std::move(*bytes)};
}

ProfileFile::ProfileFile(QString path)
    : path_(std::move(path))
    , document_(readProfileBytes(path_).bytes)
{
}

QString ProfileFile::readString(const QString& section, const QString& key, const QString& fallback) const
{
    const auto value = document_.value(toWindows1252(section), toWindows1252(key));
    return value ? fromWindows1252(*value) : fallback;
}

int ProfileFile::readInteger(const QString& section, const QString& key, int fallback) const
{
    const QByteArray text = toWindows1252(readString(section, key, QString()));
    return parseInteger(std::string_view(text.constData(), static_cast<std::size_t>(text.size()))).value_or(fallback);
}

std::optional<ProfileWriteError> ProfileFile::writeString(const QString& section, const QString& key,
                                                          const QString& value)
{
    const QByteArray sectionName = toWindows1252(section);
    const QByteArray keyName = toWindows1252(key);
    if (!ProfileDocument::isValidSectionName(sectionName) || !ProfileDocument::isValidKeyName(keyName))
        return ProfileWriteError{QStringLiteral("invalid section or key name")};
    kept_.push_back({sectionName, keyName, toWindows1252(value)});
    return std::nullopt;
}

std::optional<ProfileWriteError> ProfileFile::writeInteger(const QString& section, const QString& key, int value)
{
    return writeString(section, key, QString::number(value));
}

std::optional<ProfileWriteError> ProfileFile::save()
{
    // Whatever happens, the next save starts from the values given after it.
    const std::vector<KeptValue> values = std::exchange(kept_, {});
    if (auto refused = refusesWrites(path_))
        return refused;
    const ProfileBytes before = readProfileBytes(path_);
    if (before.status == ProfileBytes::Status::Unreadable) // rewriting it would lose its other lines
        return ProfileWriteError{QStringLiteral("the file cannot be read")};
    ProfileDocument document(before.bytes);
    for (const KeptValue& kept : values)
        document.setValue(kept.section, kept.key, kept.value);
    return replaceContents(path_, document.bytes());
}

} // namespace nelvo::platform
