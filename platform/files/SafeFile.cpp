#include "platform/files/SafeFile.h"

#include "platform/files/FdDevice.h"
#include "platform/files/FileName.h"

#include <QDir>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace nelvo::platform {
namespace {

// An open descriptor, closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now, so that a failing close (a full disk over NFS) is seen.
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

FileFailure systemFailure(int error = errno)
{
    return {FileFailure::Kind::System, error};
}

FileFailure refusal(FileFailure::Kind kind)
{
    return {kind, 0};
}

// The folder and the last component of a path, in the system's bytes.
struct Entry {
    QByteArray folder;
    QByteArray leaf;
};

// Bytes throughout, so that a name that is not valid UTF-8 stays itself.
Entry entryOf(const QString& path)
{
    QByteArray bytes = encodeFileName(path);
    if (!bytes.startsWith('/'))
        bytes = encodeFileName(QDir::currentPath()) + '/' + bytes;
    const qsizetype slash = bytes.lastIndexOf('/');
    const QByteArray folder = bytes.left(slash);
    return {folder.isEmpty() ? QByteArray("/") : folder, bytes.mid(slash + 1)};
}

// The file a link names, for a link the user keeps with their dotfiles;
// the path itself when it is no link or names nothing.
QString followLink(const QString& path)
{
    const QByteArray bytes = encodeFileName(path);
    struct stat status {};
    if (::lstat(bytes.constData(), &status) != 0 || !S_ISLNK(status.st_mode))
        return path;
    char* resolved = ::realpath(bytes.constData(), nullptr);
    if (!resolved)
        return path;
    const QString target = decodeFileName(QByteArray(resolved));
    std::free(resolved);
    return target;
}

// mkdir -p, on bytes.
void makeFolders(const QByteArray& folder)
{
    for (qsizetype slash = folder.indexOf('/', 1); ; slash = folder.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? folder : folder.left(slash);
        ::mkdir(part.constData(), 0777);
        if (slash < 0)
            return;
    }
}

bool isFolderName(const QByteArray& leaf)
{
    return leaf.isEmpty() || leaf == "." || leaf == "..";
}

Fd openFolder(const QByteArray& folder)
{
    return Fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<std::size_t>(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

std::optional<QByteArray> readAll(int fd)
{
    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return bytes;
        bytes.append(chunk, got);
    }
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A log takes lines when it is a plain file, or one of the character devices
// a user may name on purpose (/dev/null, a terminal); a FIFO or a socket could
// hold the line and the window with it.
bool takesLines(const struct stat& status)
{
    return S_ISREG(status.st_mode) || S_ISCHR(status.st_mode);
}

constexpr int AppendFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// The kernel decides: links are followed, as for any program.
std::optional<FileFailure> appendAsProcess(const QString& path, const QByteArray& bytes)
{
    Fd fd(::open(encodeFileName(path).constData(), AppendFlags | O_CREAT, 0666));
    if (!fd)
        return systemFailure();
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        return systemFailure();
    if (!takesLines(status))
        return refusal(FileFailure::Kind::NotARegularFile);
    if (!writeAll(fd.get(), bytes.constData(), bytes.size()) || !fd.close())
        return systemFailure();
    return std::nullopt;
}

// Looked at before it is opened, so that nothing the user could not write is
// ever opened for writing (opening some devices acts by itself).
std::optional<FileFailure> openForUser(int folder, const QByteArray& leaf, const FileRights& rights, Fd& fd)
{
    struct stat before {};
    if (::fstatat(folder, leaf.constData(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return systemFailure();
        struct stat folderStatus {};
        if (::fstat(folder, &folderStatus) != 0)
            return systemFailure();
        if (!rights.mayChangeEntriesOf(folderStatus))
            return refusal(FileFailure::Kind::NotAllowed);
        fd = Fd(::openat(folder, leaf.constData(), AppendFlags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
        if (!fd)
            return systemFailure();
        // The user's file, as if they had made it.
        if (::fchown(fd.get(), rights.uid(), rights.gid()) != 0)
            return systemFailure();
        return std::nullopt;
    }
    if (S_ISLNK(before.st_mode))
        return refusal(FileFailure::Kind::Link);
    if (!takesLines(before))
        return refusal(FileFailure::Kind::NotARegularFile);
    if (!rights.mayWrite(before))
        return refusal(FileFailure::Kind::NotAllowed);
    fd = Fd(::openat(folder, leaf.constData(), AppendFlags | O_NOFOLLOW));
    if (!fd)
        return systemFailure();
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0)
        return systemFailure();
    if (!sameFile(before, opened)) // swapped in between
        return refusal(FileFailure::Kind::NotAllowed);
    return std::nullopt;
}

std::optional<FileFailure> appendForUser(const QString& path, const QByteArray& bytes, const FileRights& rights)
{
    const Entry entry = entryOf(path);
    if (isFolderName(entry.leaf))
        return systemFailure(EISDIR);
    const Fd folder = openFolder(entry.folder);
    if (!folder)
        return systemFailure();
    Fd fd;
    if (auto refused = openForUser(folder.get(), entry.leaf, rights, fd))
        return refused;
    if (!writeAll(fd.get(), bytes.constData(), bytes.size()) || !fd.close())
        return systemFailure();
    return std::nullopt;
}

// What a replacement found at the path.
struct Existing {
    bool exists = false;
    struct stat status {};
};

std::optional<FileFailure> checkExisting(int folder, const struct stat& folderStatus, const QByteArray& leaf,
                                         const FileRights& rights, const ReplaceOptions& options, Existing& found)
{
    if (::fstatat(folder, leaf.constData(), &found.status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::nullopt : std::optional(systemFailure());
    found.exists = true;
    if (S_ISLNK(found.status.st_mode))
        return refusal(FileFailure::Kind::Link);
    if (!S_ISREG(found.status.st_mode))
        return refusal(FileFailure::Kind::NotARegularFile);
    // The user who cleared every write bit meant the file to stay as it is,
    // root included.
    if (options.settingsFile && (found.status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return refusal(FileFailure::Kind::NoWriteBit);
    if (!rights.actsForUser())
        return ::faccessat(folder, leaf.constData(), W_OK, 0) == 0 ? std::nullopt : std::optional(systemFailure());
    // The user may write the file, or replace it in their folder, as they
    // could by removing it and making another.
    if (!rights.mayWrite(found.status) && !rights.mayReplaceIn(folderStatus, found.status))
        return refusal(FileFailure::Kind::NotAllowed);
    return std::nullopt;
}

Fd createBeside(int folder, const QByteArray& leaf, mode_t mode, QByteArray& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = '.' + leaf + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        Fd fd(::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd || errno != EEXIST)
            return fd;
    }
    return Fd();
}

// The new copy takes the owner, group and mode of the file it replaces: root
// saving a user's settings must leave a file the user can still write.
bool takeOwnerAndMode(int fd, const struct stat& original)
{
    struct stat copy {};
    if (::fstat(fd, &copy) != 0)
        return false;
    // The mode first: an export that cannot keep the owner keeps at least that.
    const mode_t mode = original.st_mode & 07777;
    if ((copy.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0)
        return false;
    return (copy.st_uid == original.st_uid && copy.st_gid == original.st_gid)
           || ::fchown(fd, original.st_uid, original.st_gid) == 0;
}

std::optional<FileFailure> fill(Fd& fd, const std::function<bool(QIODevice&)>& write)
{
    FdDevice device(fd.get());
    if (!device.open(QIODevice::WriteOnly))
        return systemFailure(EBADF);
    if (!write(device) || device.failed())
        return systemFailure(device.error() ? device.error() : EIO);
    device.close();
    if (::fsync(fd.get()) != 0 || !fd.close())
        return systemFailure();
    return std::nullopt;
}

// For a settings file whose folder refuses a new entry or whose owner a new
// copy cannot keep: not atomic, but the file stays the one it was.
std::optional<FileFailure> rewriteInPlace(int folder, const QByteArray& leaf, const Existing& found,
                                          const std::function<bool(QIODevice&)>& write)
{
    Fd fd(::openat(folder, leaf.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return systemFailure();
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0)
        return systemFailure();
    if (!sameFile(opened, found.status) || !S_ISREG(opened.st_mode))
        return refusal(FileFailure::Kind::NotARegularFile);
    if (::ftruncate(fd.get(), 0) != 0)
        return systemFailure();
    return fill(fd, write);
}

std::optional<FileFailure> replaceIn(int folder, const QByteArray& leaf, const std::function<bool(QIODevice&)>& write,
                                     const FileRights& rights, const ReplaceOptions& options)
{
    struct stat folderStatus {};
    if (::fstat(folder, &folderStatus) != 0)
        return systemFailure();
    Existing found;
    if (auto refused = checkExisting(folder, folderStatus, leaf, rights, options, found))
        return refused;
    // A file the user could only replace becomes theirs, as it would if
    // they replaced it themselves.
    struct stat keep = found.status;
    if (found.exists && rights.actsForUser() && !rights.mayWrite(found.status)) {
        keep.st_uid = rights.uid();
        keep.st_gid = rights.gid();
    }
    if (rights.actsForUser()) {
        const bool renames = found.exists ? rights.mayReplaceIn(folderStatus, found.status)
                                          : rights.mayChangeEntriesOf(folderStatus);
        if (!renames)
            return found.exists && options.settingsFile ? rewriteInPlace(folder, leaf, found, write)
                                                        : std::optional(refusal(FileFailure::Kind::NotAllowed));
    }
    QByteArray name;
    Fd fd = createBeside(folder, leaf, found.exists ? 0600 : 0666, name);
    if (!fd) {
        const int error = errno;
        // A folder the user cannot write may still hold a file they can.
        if (found.exists && options.settingsFile && (error == EACCES || error == EPERM))
            return rewriteInPlace(folder, leaf, found, write);
        return systemFailure(error);
    }
    const auto discard = [&](FileFailure failure) {
        ::unlinkat(folder, name.constData(), 0);
        return std::optional(failure);
    };
    if (found.exists && !takeOwnerAndMode(fd.get(), keep)) {
        if (options.settingsFile) {
            discard({});
            return rewriteInPlace(folder, leaf, found, write);
        }
    } else if (!found.exists && rights.actsForUser() && ::fchown(fd.get(), rights.uid(), rights.gid()) != 0) {
        return discard(systemFailure());
    }
    if (auto failed = fill(fd, write))
        return discard(*failed);
    // A new file never replaces one that appeared meanwhile.
    const int renamed = found.exists ? ::renameat(folder, name.constData(), folder, leaf.constData())
                                     : ::renameat2(folder, name.constData(), folder, leaf.constData(), RENAME_NOREPLACE);
    if (renamed != 0)
        return discard(systemFailure());
    return std::nullopt;
}

} // namespace

QString FileFailure::text() const
{
    switch (kind) {
    case Kind::NotARegularFile:
        return QStringLiteral("ce n'est pas un fichier ordinaire (périphérique, tube nommé, socket ou dossier)");
    case Kind::Link:
        return QStringLiteral("c'est un lien symbolique, qui n'est pas suivi dans le dossier d'un autre utilisateur");
    case Kind::NoWriteBit:
        return QStringLiteral("le fichier est en lecture seule");
    case Kind::NotAllowed:
        return QStringLiteral("l'utilisateur à qui appartiennent les réglages n'a pas le droit de l'écrire");
    case Kind::System:
        break;
    }
    switch (error) {
    case ENOSPC: return QStringLiteral("le disque est plein");
    case EDQUOT: return QStringLiteral("le quota d'espace disque est atteint");
    case EFBIG: return QStringLiteral("le fichier dépasse la taille permise");
    case EACCES:
    case EPERM: return QStringLiteral("permission refusée");
    case EROFS: return QStringLiteral("le système de fichiers est en lecture seule");
    case ENOENT: return QStringLiteral("le dossier n'existe pas");
    case ENOTDIR: return QStringLiteral("un élément du chemin n'est pas un dossier");
    case EISDIR: return QStringLiteral("c'est un dossier");
    case ENAMETOOLONG: return QStringLiteral("le nom est trop long");
    case ELOOP: return QStringLiteral("trop de liens symboliques");
    case EEXIST: return QStringLiteral("un fichier du même nom est apparu entre-temps");
    case EIO: return QStringLiteral("erreur d'entrée-sortie du disque");
    case EBUSY:
    case ETXTBSY: return QStringLiteral("le fichier est occupé");
    case ENXIO:
    case EAGAIN: return QStringLiteral("le fichier ne peut pas recevoir de données tout de suite");
    default: return QStringLiteral("erreur système n° %1").arg(error);
    }
}

FileBytes readRegularFile(const QString& path, const FileRights& rights)
{
    // Non-blocking, so that a FIFO opens at once, and checked on the open
    // descriptor, so that nothing can be swapped in between.
    constexpr int Flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    Fd fd;
    if (rights.actsForUser()) {
        const Entry entry = entryOf(path);
        const Fd folder = openFolder(entry.folder);
        if (folder)
            fd = Fd(::openat(folder.get(), entry.leaf.constData(), Flags | O_NOFOLLOW));
    } else {
        fd = Fd(::open(encodeFileName(path).constData(), Flags));
    }
    if (!fd)
        return {errno == ENOENT ? FileBytes::Status::Missing : FileBytes::Status::Unreadable, {}};
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)
        || (rights.actsForUser() && !rights.mayRead(status)))
        return {FileBytes::Status::Unreadable, {}};
    std::optional<QByteArray> bytes = readAll(fd.get());
    if (!bytes)
        return {FileBytes::Status::Unreadable, {}};
    return {FileBytes::Status::Read, std::move(*bytes)};
}

std::optional<FileFailure> appendToFile(const QString& path, const QByteArray& bytes, const FileRights& rights)
{
    return rights.actsForUser() ? appendForUser(path, bytes, rights) : appendAsProcess(path, bytes);
}

std::optional<FileFailure> replaceFile(const QString& path, const std::function<bool(QIODevice&)>& write,
                                       const FileRights& rights, ReplaceOptions options)
{
    // A link the user keeps with their dotfiles is followed, so the rename
    // replaces the file it names rather than the link; never on a user's word.
    const Entry entry = entryOf(rights.actsForUser() ? path : followLink(path));
    if (isFolderName(entry.leaf))
        return systemFailure(EISDIR);
    Fd folder = openFolder(entry.folder);
    if (!folder && errno == ENOENT && options.createFolder && !rights.actsForUser()) {
        // As for the usual settings location: a -c file in a folder still to be made.
        makeFolders(entry.folder);
        folder = openFolder(entry.folder);
    }
    if (!folder)
        return systemFailure();
    return replaceIn(folder.get(), entry.leaf, write, rights, options);
}

} // namespace nelvo::platform
