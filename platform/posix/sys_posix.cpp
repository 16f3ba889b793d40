// POSIX host layer: the system services that need nothing of the engine core
// (clock, files, paths, random bytes, code memory). Tests and headless runs only.
#include "core/sys_shared.h"
#include "platform/posix/sys_host.h"
#include "platform/posix/sys_local.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

int lastMessageTime;
int windowActive;
int windowMinimized;
int windowFocus;

static struct {
    bool driven;
    int  now;
} hostClock;

void Sys_HostDriveClock(int now) {
    hostClock.driven = true;
    hostClock.now = now;
}

void Sys_HostAdvanceClock(int msec) { hostClock.now = (int)((unsigned)hostClock.now + (unsigned)msec); }

void Sys_HostReleaseClock(void) { hostClock.driven = false; }

int Sys_ElapsedMilliseconds(void) {
    if (hostClock.driven)
        return hostClock.now;
    static bool baseSet;
    static int64_t baseMsec;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t msec = (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
    if (!baseSet) {
        baseMsec = msec;
        baseSet = true;
    }
    // Wraps like the Windows millisecond timer; callers compare differences.
    return (int)(uint32_t)(msec - baseMsec);
}

void Sys_SleepMilliseconds(int msec) {
    if (hostClock.driven) {
        Sys_HostAdvanceClock(msec);
        return;
    }
    struct timespec t = {msec / 1000, (long)(msec % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// Engine paths use '\\'; the host wants '/'. Returns false when it does not fit.
bool Sys_HostPath(const char *path, char *out, size_t size) {
    size_t n = strlen(path);
    if (n >= size)
        return false;
    for (size_t i = 0; i < n; i++)
        out[i] = path[i] == '\\' ? '/' : path[i];
    out[n] = '\0';
    return true;
}

FILE *Sys_OpenFile(const char *path, const char *mode) {
    if (!path || !path[0])
        return nullptr;
    char last = path[strlen(path) - 1];
    if (last == '.' || last == ' ')  // names Windows would silently alter
        return nullptr;
    char host[PATH_MAX];
    if (!Sys_HostPath(path, host, sizeof(host)))
        return nullptr;
    FILE *f = fopen(host, mode);
    // A folder opens for reading here but not on Windows, and every read of it fails.
    struct stat st;
    if (f && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(f);
        errno = EISDIR;
        return nullptr;
    }
    return f;
}

int Sys_MakeDirectory(const char *path) {
    char host[PATH_MAX];
    if (!path || !Sys_HostPath(path, host, sizeof(host)))
        return -1;
    return mkdir(host, 0777) == 0 ? 0 : -1;
}

bool Sys_FileStats(const char *path, int *size, int64_t *mtime, int64_t *ctime) {
    char host[PATH_MAX];
    struct statx st;
    if (path && Sys_HostPath(path, host, sizeof(host)) &&
        statx(AT_FDCWD, host, 0, STATX_SIZE | STATX_MTIME | STATX_BTIME | STATX_CTIME, &st) == 0) {
        *size = (int)(uint32_t)st.stx_size;
        *mtime = st.stx_mtime.tv_sec;
        // Creation time where the file system keeps one, else the status change.
        *ctime = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_ctime.tv_sec;
        return true;
    }
    *size = 0;
    *mtime = 0;
    *ctime = 0;
    return false;
}

const char *Sys_ExeDirectory(void) {
    static char dir[PATH_MAX];
    if (dir[0])
        return dir;
    ssize_t n = readlink("/proc/self/exe", dir, sizeof(dir) - 1);
    if (n > 0) {
        dir[n] = '\0';
        char *slash = strrchr(dir, '/');
        if (slash && slash != dir) {
            *slash = '\0';
            return dir;
        }
    }
    if (!getcwd(dir, sizeof(dir))) {
        dir[0] = '.';
        dir[1] = '\0';
    }
    return dir;
}

const char *Sys_DefaultBasePath(void) { return Sys_ExeDirectory(); }

const char *Sys_DefaultHomePath(void) { return nullptr; }

int Sys_RandomBytes(void *buffer, int length) {
    if (length < 0)
        return 0;
    uint8_t *p = (uint8_t *)buffer;
    size_t left = (size_t)length;
    while (left > 0) {
        ssize_t got = getrandom(p, left, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        p += got;
        left -= (size_t)got;
    }
    return 1;
}

bool Sys_LowPhysicalMemory(void) {
    struct sysinfo info;
    if (sysinfo(&info) != 0)
        return false;
    return (uint64_t)info.totalram * info.mem_unit <= 0x6000000u;
}

void Sys_BeginGameplayHook(void) {}

// A page of no access on each side keeps the buffer a mapping of its own:
// changing its protection (and back, for the next module) then never splits
// it from or merges it with a neighbour, which costs more than the change.
static size_t CodeGap() { return (size_t)sysconf(_SC_PAGESIZE); }

void *Sys_AllocateCodeMemory(size_t size) {
    if (size == 0)
        return nullptr;
    const size_t gap = CodeGap();
    uint8_t *p = (uint8_t *)mmap(nullptr, size + 2 * gap, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    if (mprotect(p + gap, size, PROT_READ | PROT_WRITE) != 0) {
        munmap(p, size + 2 * gap);
        return nullptr;
    }
    return p + gap;
}

bool Sys_MakeCodeExecutable(void *code, size_t size) {
    return code && mprotect(code, size, PROT_READ | PROT_EXEC) == 0;
}

bool Sys_MakeCodeWritable(void *code, size_t size) {
    return code && mprotect(code, size, PROT_READ | PROT_WRITE) == 0;
}

void Sys_FreeCodeMemory(void *code, size_t size) {
    if (code)
        munmap((uint8_t *)code - CodeGap(), size + 2 * CodeGap());
}

void *Sys_ReserveGuardedMemory(size_t reserve, size_t commit) {
    void *p = mmap(nullptr, reserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    if (commit && mprotect(p, commit, PROT_READ | PROT_WRITE) != 0) {
        munmap(p, reserve);
        return nullptr;
    }
    return p;
}

// A page in memory is cheaper to clear than to fault in again on the next
// use; any other page (never touched, or swapped out) is dropped, and reads
// zero as well. Either way every page ends up zero, whatever mincore says.
bool Sys_ClearGuardedMemory(void *base, size_t committed) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    uint8_t *start = (uint8_t *)base;
    const size_t pages = (committed + page - 1) / page;
    unsigned char resident[1024];
    for (size_t first = 0; first < pages;) {
        const size_t count = pages - first < sizeof(resident) ? pages - first : sizeof(resident);
        if (mincore(start + first * page, count * page, resident) != 0)
            return false;
        for (size_t i = 0; i < count;) {
            const bool in = resident[i] & 1;
            size_t end = i + 1;
            while (end < count && (bool)(resident[end] & 1) == in)
                end++;
            uint8_t *run = start + (first + i) * page;
            const size_t length = (end - i) * page;
            if (in)
                memset(run, 0, length);
            else if (madvise(run, length, MADV_DONTNEED) != 0)
                return false;
            i = end;
        }
        first += count;
    }
    return true;
}

// Pages past the commit are always dropped ones, so the pages a larger
// commit opens read zero. (No fresh mapping over the tail: a failed one could
// leave a hole in the reservation for another mapping to land in.)
bool Sys_CommitGuardedMemory(void *base, size_t committed, size_t commit) {
    uint8_t *start = (uint8_t *)base;
    if (commit > committed)
        return mprotect(start + committed, commit - committed, PROT_READ | PROT_WRITE) == 0;
    if (commit < committed) {
        const size_t length = committed - commit;
        return madvise(start + commit, length, MADV_DONTNEED) == 0 &&
               mprotect(start + commit, length, PROT_NONE) == 0;
    }
    return true;
}

void Sys_ReleaseGuardedMemory(void *base, size_t reserve) {
    if (base)
        munmap(base, reserve);
}

#if defined(__x86_64__)
static SysAccessFaultHandler sys_faultHandler;
static struct sigaction sys_previousSegv, sys_previousBus;

static void Sys_AccessFault(int sig, siginfo_t *info, void *context) {
    ucontext_t *uc = (ucontext_t *)context;
    uintptr_t resume = sys_faultHandler((uintptr_t)info->si_addr, (uintptr_t)uc->uc_mcontext.gregs[REG_RIP]);
    if (resume) {
        uc->uc_mcontext.gregs[REG_RIP] = (greg_t)resume;
        return;
    }
    const struct sigaction &previous = sig == SIGBUS ? sys_previousBus : sys_previousSegv;
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
        previous.sa_sigaction(sig, info, context);
    } else if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL &&
               previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
    } else {
        signal(sig, SIG_DFL);  // the faulting access runs again and ends the process as it would have
    }
}

bool Sys_SetAccessFaultHandler(SysAccessFaultHandler handler) {
    if (!sys_faultHandler) {
        sys_faultHandler = handler;  // before the first fault can ask for it
        struct sigaction action = {};
        action.sa_sigaction = Sys_AccessFault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGSEGV, &action, &sys_previousSegv) != 0) {
            sys_faultHandler = nullptr;
            return false;
        }
        sigaction(SIGBUS, &action, &sys_previousBus);
    }
    sys_faultHandler = handler;
    return true;
}
#else
bool Sys_SetAccessFaultHandler(SysAccessFaultHandler) { return false; }
#endif

// ---- folder scans ------------------------------------------------------------
struct SysDirectoryScan {
    DIR *dir;
    char path[PATH_MAX];
};

SysDirectoryScan *Sys_BeginDirectoryScan(const char *directory) {
    SysDirectoryScan *s = (SysDirectoryScan *)malloc(sizeof(SysDirectoryScan));
    if (!s)
        return nullptr;
    if (Sys_HostPath(directory, s->path, sizeof(s->path))) {
        s->dir = opendir(s->path[0] ? s->path : ".");
        if (s->dir)
            return s;
    }
    free(s);
    return nullptr;
}

bool Sys_NextDirectoryEntry(SysDirectoryScan *scan, SysDirectoryEntry *entry) {
    for (;;) {
        struct dirent *d = readdir(scan->dir);
        if (!d)
            return false;
        size_t len = strlen(d->d_name);
        if (len >= sizeof(entry->name))
            continue;
        memcpy(entry->name, d->d_name, len + 1);
        char full[PATH_MAX];
        if ((size_t)snprintf(full, sizeof(full), "%s/%s", scan->path, d->d_name) >= sizeof(full))
            continue;
        struct stat st;
        entry->isLink = lstat(full, &st) == 0 && S_ISLNK(st.st_mode);
        entry->isDirectory = stat(full, &st) == 0 && S_ISDIR(st.st_mode);
        return true;
    }
}

void Sys_EndDirectoryScan(SysDirectoryScan *scan) {
    closedir(scan->dir);
    free(scan);
}

// ---- libraries -------------------------------------------------------------
void *Sys_OpenLibraryFile(const char *path) {
    char host[PATH_MAX];
    if (!Sys_HostPath(path, host, sizeof(host)))
        return nullptr;
    // A bare name is searched the system's way; a path with a folder is taken as is.
    return dlopen(host, RTLD_NOW | RTLD_LOCAL);
}

void *Sys_LibrarySymbol(void *library, const char *name) { return dlsym(library, name); }

void Sys_CloseLibraryFile(void *library) { dlclose(library); }
