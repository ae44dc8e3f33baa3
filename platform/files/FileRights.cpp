/*
 * Decides whose file rights govern the writes that follow from the settings, and checks access
 * from mode bits, owner and groups. When run as root, forSettingsFile picks a user from the owners
 * of the file and its folder. ofUser fills in that user's groups. One process-wide value, set
 * through setProcessFileRights, carries the choice.
 */
#include "platform/files/FileRights.h"

#include "platform/files/FileName.h"

#include <QFileInfo>

#include <algorithm>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace nelvo::platform {
namespace {

// The kernel's own name for a user it does not know: files that every user
// could write, and only those.
constexpr uid_t OverflowId = 65534;

FileRights& processRights()
{
    // Built on first use; until setProcessFileRights runs it is the default, which acts for no
    // user.
    static FileRights rights;
    return rights;
}

bool statOf(const QString& path, struct stat& status, bool followLink)
{
    const QByteArray native = encodeFileName(path);
    return (followLink ? ::stat(native.constData(), &status) : ::lstat(native.constData(), &status)) == 0;
}

// The folder that holds `path`, or its nearest existing ancestor when the
// folder is still to be made.
bool nearestFolder(const QString& path, struct stat& status)
{
    // Climbs toward the root until an ancestor exists; the parent of "/" is "/" itself, and that
    // ends the loop.
    QString folder = QFileInfo(path).absolutePath();
    for (;;) {
        if (statOf(folder, status, true))
            return S_ISDIR(status.st_mode);
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            return false;
        folder = parent;
    }
}

} // namespace

FileRights FileRights::ofUser(uid_t uid)
{
    FileRights rights;
    rights.actsForUser_ = true;
    rights.uid_ = uid;
    rights.gid_ = uid;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        rights.gid_ = entry.pw_gid;
        // getgrouplist returns -1 when 64 entries are too few and sets count to the number needed,
        // so the second call gets a list of that size.
        int count = 64;
        rights.groups_.resize(std::size_t(count));
        if (::getgrouplist(entry.pw_name, entry.pw_gid, rights.groups_.data(), &count) < 0) {
            rights.groups_.resize(std::size_t(count));
            ::getgrouplist(entry.pw_name, entry.pw_gid, rights.groups_.data(), &count);
        }
        rights.groups_.resize(std::size_t(std::max(count, 0)));
    }
    if (std::find(rights.groups_.begin(), rights.groups_.end(), rights.gid_) == rights.groups_.end())
        rights.groups_.push_back(rights.gid_);
    return rights;
}

FileRights FileRights::forSettingsFile(const QString& path)
{
    // Only root acts for another user; any other process keeps its own rights.
    if (::geteuid() != 0)
        return {};
    struct stat folder {};
    if (!nearestFolder(path, folder))
        return ofUser(OverflowId);
    struct stat file {};
    // lstat, so a link owned by a user counts as that user's, whatever the link names.
    if (statOf(path, file, false) && file.st_uid != 0)
        return ofUser(file.st_uid);
    if (folder.st_uid != 0)
        return ofUser(folder.st_uid);
    // Root's folder, but one that others may write (/tmp): whoever put the
    // file there may be anyone.
    if (folder.st_mode & (S_IWGRP | S_IWOTH))
        return ofUser(OverflowId);
    return {};
}

bool FileRights::inGroup(gid_t gid) const
{
    return gid == gid_ || std::find(groups_.begin(), groups_.end(), gid) != groups_.end();
}

bool FileRights::allows(const struct stat& status, mode_t owner, mode_t group, mode_t other) const
{
    // The first matching class decides, as in the kernel: an owner whose owner bit is clear is
    // refused even when the group or other bits allow.
    if (status.st_uid == uid_)
        return status.st_mode & owner;
    if (inGroup(status.st_gid))
        return status.st_mode & group;
    return status.st_mode & other;
}

bool FileRights::mayChangeEntriesOf(const struct stat& folder) const
{
    return S_ISDIR(folder.st_mode) && allows(folder, S_IWUSR, S_IWGRP, S_IWOTH)
           && allows(folder, S_IXUSR, S_IXGRP, S_IXOTH);
}

bool FileRights::mayReplaceIn(const struct stat& folder, const struct stat& file) const
{
    if (!mayChangeEntriesOf(folder))
        return false;
    // Example: a folder of mode 01777 owned by root, holding a file of another user, gives false.
    return !(folder.st_mode & S_ISVTX) || file.st_uid == uid_ || folder.st_uid == uid_;
}

void setProcessFileRights(FileRights rights)
{
    processRights() = std::move(rights);
}

const FileRights& processFileRights()
{
    return processRights();
}

} // namespace nelvo::platform
