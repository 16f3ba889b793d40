// POSIX host layer: removing and renaming files, and write pipes to commands.
#include "core/sys.h"
#include "platform/posix/sys_local.h"

#include <limits.h>
#include <stdio.h>
#include <sys/resource.h>

// Wraps file removal, renaming, the open-file limit and command pipes, with paths converted by
// Sys_HostPath first and bad input answered by a failure value.
bool Sys_RemoveFile(const char *path) {
    char host[PATH_MAX];
    return path && Sys_HostPath(path, host, sizeof(host)) && remove(host) == 0;
}

bool Sys_RenameFile(const char *from, const char *to) {
    char a[PATH_MAX], b[PATH_MAX];
    return from && to && Sys_HostPath(from, a, sizeof(a)) && Sys_HostPath(to, b, sizeof(b)) && rename(a, b) == 0;
}

int Sys_RaiseStreamLimit(int streams) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    // Only ever raises the soft limit, capped at the hard one: asking 4096 under a hard limit of
    // 1024 gives 1024. Reading it back reports what was granted.
    if (limit.rlim_cur < (rlim_t)streams) {
        limit.rlim_cur = limit.rlim_max != RLIM_INFINITY && limit.rlim_max < (rlim_t)streams ? limit.rlim_max
                                                                                             : (rlim_t)streams;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur > (rlim_t)0x7fffffff ? 0x7fffffff : (int)limit.rlim_cur;
}

FILE *Sys_OpenPipe(const char *command) { return command && command[0] ? popen(command, "w") : nullptr; }

// Waits for the command to end and returns its wait status.
int Sys_ClosePipe(FILE *pipe) { return pipe ? pclose(pipe) : -1; }
