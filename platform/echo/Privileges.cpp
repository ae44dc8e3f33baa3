#include "platform/echo/Privileges.h"

#include <sys/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <cstring>

namespace nelvo::platform {
namespace {

// Root's rights over files that are not its own: enough to read, write and
// keep the owner and mode of the user's settings and log files.
constexpr cap_value_t RootFileRights[] = {CAP_CHOWN, CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};

std::string reason(const char* step)
{
    return std::string(step) + ": " + std::strerror(errno);
}

} // namespace

bool keepsRootFileRights()
{
    return ::geteuid() == 0;
}

bool dropCapabilities(std::string& error)
{
    // Ambient capabilities would pass to every program launched from here.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        error = reason("clearing ambient capabilities");
        return false;
    }
    cap_t caps = ::cap_init(); // all sets empty
    if (!caps) {
        error = reason("cap_init");
        return false;
    }
    bool ok = true;
    if (keepsRootFileRights()) {
        constexpr int count = static_cast<int>(std::size(RootFileRights));
        ok = ::cap_set_flag(caps, CAP_PERMITTED, count, RootFileRights, CAP_SET) == 0
            && ::cap_set_flag(caps, CAP_EFFECTIVE, count, RootFileRights, CAP_SET) == 0;
    }
    ok = ok && ::cap_set_proc(caps) == 0;
    if (!ok)
        error = reason("cap_set_proc");
    ::cap_free(caps);
    return ok;
}

} // namespace nelvo::platform
