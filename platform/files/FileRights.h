#pragma once

#include <QString>

#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace nelvo::platform {

// Whose rights decide the writes that follow from a settings file: the
// settings themselves, the log they name, and the exports.
//
// Root never writes, on a user's word, a file that user could not write. So
// when root runs with a settings file that belongs to another user (or sits
// in a folder that another user owns or may write), every such write is
// checked against that user's rights, done without following a link at the
// last component, and a file it creates is given to that user. In every
// other case the kernel's own checks decide, as for any program.
//
// Root keeps CAP_DAC_OVERRIDE but not CAP_SETUID once the ICMP socket is
// open, so the user's rights cannot be taken on with setfsuid(): they are
// checked from the mode bits, owner and groups instead (access control
// lists are not consulted).
class FileRights {
public:
    // The process's own rights: the kernel decides.
    FileRights() = default;
    // The rights of one user: their primary group and every group they are in.
    static FileRights ofUser(uid_t uid);
    // The rule above, for the settings file at `path` (which need not exist).
    static FileRights forSettingsFile(const QString& path);

    bool actsForUser() const { return actsForUser_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    bool mayRead(const struct stat& status) const { return allows(status, S_IRUSR, S_IRGRP, S_IROTH); }
    bool mayWrite(const struct stat& status) const { return allows(status, S_IWUSR, S_IWGRP, S_IWOTH); }
    // Creating or removing an entry needs write and search rights on the folder.
    bool mayChangeEntriesOf(const struct stat& folder) const;
    // Replacing an existing entry: a sticky folder (/tmp) also asks that the
    // user own the file or the folder.
    bool mayReplaceIn(const struct stat& folder, const struct stat& file) const;

private:
    bool allows(const struct stat& status, mode_t owner, mode_t group, mode_t other) const;
    bool inGroup(gid_t gid) const;

    bool actsForUser_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::vector<gid_t> groups_;
};

// The rights of this process's writes on its settings' word, chosen once at
// start-up from the settings file in use (there is one a process). Until
// then, the process's own.
void setProcessFileRights(FileRights rights);
const FileRights& processFileRights();

} // namespace nelvo::platform
