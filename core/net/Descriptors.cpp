#include "core/net/Descriptors.h"

#include <climits>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

int DescriptorHeadroom(int probe, int keep, int most)
{
    if (probe < 0)
        return most;
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return most;
    const long long ceiling = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > rlim_t(INT_MAX)
        ? INT_MAX
        : (long long)limit.rlim_cur - keep;
    // The kernel hands out the lowest free number: walking up from one free
    // descriptor to the next tells how many lie below the ceiling, holes left
    // by closed connections included.
    int count = 0;
    int from = 0;
    while (count < most && from < ceiling) {
        const int spare = ::fcntl(probe, F_DUPFD_CLOEXEC, from);
        if (spare < 0)
            break;
        ::close(spare);
        if (spare >= ceiling)
            break;
        ++count;
        from = spare + 1;
    }
    return count;
}
