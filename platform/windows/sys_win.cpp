// Windows system services that need nothing of the engine core: clock, files,
// paths, random bytes, physical memory and code memory.
#include "core/sys_shared.h"
#include "platform/windows/sys_local.h"

#include <direct.h>
#include <mmsystem.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <wincrypt.h>

// These are mostly thin layers over Win32 and the C runtime that turn a failure into null, false,
// 0 or -1. The variables here are window and timer state shared with the rest of the platform
// layer. Two kinds of memory follow a set order: code memory is allocated writable, filled, made
// executable and later freed, while guarded memory is reserved once, then committed or decommitted
// in parts, and released whole. A folder scan is begun, stepped until it answers false, and ended.
HINSTANCE sysInstance;
HWND sysMainWindow;
bool sysFullscreen;
void (*sysRestoreGammaRamp)(void);
bool sysTimerPeriodSet;

int lastMessageTime;
int windowActive;
int windowMinimized;
int windowFocus;

// The first call sets the zero point and returns 0. The subtraction is unsigned, so it survives
// the system clock wrapping: a base of 0xFFFFFF00 and a reading of 0x100 give 512.
int Sys_ElapsedMilliseconds(void) {
    static bool baseSet;
    static DWORD base;
    if (!baseSet) {
        base = timeGetTime();
        baseSet = true;
        return 0;
    }
    return (int)(timeGetTime() - base);
}

FILE *Sys_OpenFile(const char *path, const char *mode) {
    if (!path || !path[0])
        return nullptr;
    char last = path[strlen(path) - 1];
    // Opening "a.cfg." would otherwise reach "a.cfg", a different name from the one passed in.
    if (last == '.' || last == ' ')  // Windows would silently drop them
        return nullptr;
    return fopen(path, mode);
}

int Sys_MakeDirectory(const char *path) { return path && _mkdir(path) == 0 ? 0 : -1; }

// The three results are written on failure too, as zeros.
bool Sys_FileStats(const char *path, int *size, int64_t *mtime, int64_t *ctime) {
    struct __stat64 st;
    if (path && _stat64(path, &st) == 0) {
        *size = (int)(uint32_t)st.st_size;
        *mtime = st.st_mtime;
        *ctime = st.st_ctime;  // the creation time on Windows
        return true;
    }
    *size = 0;
    *mtime = 0;
    *ctime = 0;
    return false;
}

// The answer is kept in the static buffer, and a non-empty buffer means it is known.
// "C:\game\run.exe" becomes "C:\game". Without a backslash the current directory serves instead,
// and if that fails too the text stays empty and the next call tries again.
const char *Sys_ExeDirectory(void) {
    static char dir[MAX_PATH];
    if (dir[0])
        return dir;
    DWORD n = GetModuleFileNameA(nullptr, dir, MAX_PATH - 1);
    dir[n < MAX_PATH ? n : MAX_PATH - 1] = '\0';
    char *slash = strrchr(dir, '\\');
    if (slash) {
        *slash = '\0';
    } else {
        DWORD m = GetCurrentDirectoryA(MAX_PATH - 1, dir);
        if (m == 0 || m >= MAX_PATH - 1)
            dir[0] = '\0';
    }
    return dir;
}

const char *Sys_DefaultBasePath(void) { return Sys_ExeDirectory(); }

const char *Sys_DefaultHomePath(void) { return nullptr; }

int Sys_RandomBytes(void *buffer, int length) {
    if (length < 0)
        return 0;
    HCRYPTPROV prov;
    // CRYPT_VERIFYCONTEXT asks for a temporary context, so no stored key container is needed just
    // to draw random bytes.
    if (!CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
        return 0;
    BOOL ok = CryptGenRandom(prov, (DWORD)length, (BYTE *)buffer);
    CryptReleaseContext(prov, 0);
    return ok ? 1 : 0;
}

bool Sys_LowPhysicalMemory(void) {
    MEMORYSTATUS stat;
    GlobalMemoryStatus(&stat);
    // 0x6000000 bytes are 96 MiB; a machine with exactly that much still counts as low.
    return stat.dwTotalPhys <= 0x6000000u;
}

void Sys_BeginGameplayHook(void) {}

void *Sys_AllocateCodeMemory(size_t size) {
    if (size == 0)
        return nullptr;
    // The pages start writable but not executable. Sys_MakeCodeExecutable has to follow before
    // anything in them can be run.
    return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

bool Sys_MakeCodeExecutable(void *code, size_t size) {
    DWORD old;
    if (!code || !VirtualProtect(code, size, PAGE_EXECUTE_READ, &old))
        return false;
    // Without the flush the processor could still run stale bytes from before the code was
    // written. Write access has already been taken away at this point.
    FlushInstructionCache(GetCurrentProcess(), code, size);
    return true;
}

bool Sys_MakeCodeWritable(void *code, size_t size) {
    DWORD old;
    return code && VirtualProtect(code, size, PAGE_READWRITE, &old);
}

// The size is unused because MEM_RELEASE requires 0 and gives back the whole reservation.
void Sys_FreeCodeMemory(void *code, size_t size) {
    if (code)
        VirtualFree(code, 0, MEM_RELEASE);
}

// Only the first commit bytes become usable; touching the rest of the range faults. If the commit
// fails the reservation is undone, so the caller gets both or null.
void *Sys_ReserveGuardedMemory(size_t reserve, size_t commit) {
    void *p = VirtualAlloc(nullptr, reserve, MEM_RESERVE, PAGE_NOACCESS);
    if (!p)
        return nullptr;
    if (commit && !VirtualAlloc(p, commit, MEM_COMMIT, PAGE_READWRITE)) {
        VirtualFree(p, 0, MEM_RELEASE);
        return nullptr;
    }
    return p;
}

// Pages committed again are zero pages; the address range stays ours throughout.
bool Sys_ClearGuardedMemory(void *base, size_t committed) {
    if (!committed)
        return true;
    // If the second step fails, the range is still reserved but none of its pages can be used.
    return VirtualFree(base, committed, MEM_DECOMMIT) &&
           VirtualAlloc(base, committed, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

// Only the difference is touched. Going from 0x3000 to 0x1000 bytes decommits 0x2000 at base +
// 0x1000, and what lies below keeps its contents. Sizes should be whole pages, since decommitting
// takes every page the range touches.
bool Sys_CommitGuardedMemory(void *base, size_t committed, size_t commit) {
    uint8_t *start = (uint8_t *)base;
    if (commit > committed)
        return VirtualAlloc(start + committed, commit - committed, MEM_COMMIT, PAGE_READWRITE) != nullptr;
    if (commit < committed)
        return VirtualFree(start + commit, committed - commit, MEM_DECOMMIT) != 0;
    return true;
}

void Sys_ReleaseGuardedMemory(void *base, size_t) {
    if (base)
        VirtualFree(base, 0, MEM_RELEASE);
}

#ifdef _WIN64
static SysAccessFaultHandler sys_faultHandler;

// First in line: a fault of compiled module code is resumed before any other
// handler or the unhandled-exception filter sees it.
static LONG CALLBACK Sys_AccessFault(EXCEPTION_POINTERS *e) {
    const EXCEPTION_RECORD *r = e->ExceptionRecord;
    // The faulting address is the second parameter of an access violation, so a record with fewer
    // than two cannot be used.
    if (r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || r->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    // The handler gets the address touched and the instruction that touched it. It answers with
    // the address to go on from, or 0 when the fault is not its own.
    uintptr_t resume = sys_faultHandler((uintptr_t)r->ExceptionInformation[1], (uintptr_t)e->ContextRecord->Rip);
    if (!resume)
        return EXCEPTION_CONTINUE_SEARCH;
    e->ContextRecord->Rip = resume;
    return EXCEPTION_CONTINUE_EXECUTION;
}

bool Sys_SetAccessFaultHandler(SysAccessFaultHandler handler) {
    // While a handler is set, a later call only swaps the pointer, because the vectored entry is
    // already in place.
    if (!sys_faultHandler && !AddVectoredExceptionHandler(1, Sys_AccessFault))
        return false;
    sys_faultHandler = handler;
    return true;
}
#else
bool Sys_SetAccessFaultHandler(SysAccessFaultHandler) { return false; }
#endif

// ---- folder scans ------------------------------------------------------------
struct SysDirectoryScan {
    HANDLE find;
    WIN32_FIND_DATAA data;
    bool pending;  // data holds an entry not yet handed out
};

SysDirectoryScan *Sys_BeginDirectoryScan(const char *directory) {
    char pattern[MAX_PATH * 4];
    size_t len = strlen(directory);
    // The 3 covers the backslash, the star and the terminator.
    if (len + 3 > sizeof(pattern))
        return nullptr;
    memcpy(pattern, directory, len);
    memcpy(pattern + len, "\\*", 3);
    SysDirectoryScan *s = (SysDirectoryScan *)malloc(sizeof(SysDirectoryScan));
    if (!s)
        return nullptr;
    s->find = FindFirstFileA(pattern, &s->data);
    if (s->find == INVALID_HANDLE_VALUE) {
        free(s);
        return nullptr;
    }
    // FindFirstFileA already delivers an entry along with the handle. This mark makes the first
    // Sys_NextDirectoryEntry hand it out instead of stepping past it.
    s->pending = true;
    return s;
}

bool Sys_NextDirectoryEntry(SysDirectoryScan *scan, SysDirectoryEntry *entry) {
    for (;;) {
        if (!scan->pending && !FindNextFileA(scan->find, &scan->data))
            return false;
        scan->pending = false;
        size_t len = strlen(scan->data.cFileName);
        // A name too long for the entry is passed over rather than cut, since a cut name would
        // point to another file or to none. The "." and ".." entries are handed out like the
        // others.
        if (len >= sizeof(entry->name))
            continue;
        memcpy(entry->name, scan->data.cFileName, len + 1);
        entry->isDirectory = (scan->data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry->isLink = (scan->data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        return true;
    }
}

void Sys_EndDirectoryScan(SysDirectoryScan *scan) {
    FindClose(scan->find);
    free(scan);
}

// ---- libraries -------------------------------------------------------------
void *Sys_OpenLibraryFile(const char *path) { return (void *)LoadLibraryA(path); }

void *Sys_LibrarySymbol(void *library, const char *name) {
    return (void *)GetProcAddress((HMODULE)library, name);
}

void Sys_CloseLibraryFile(void *library) { FreeLibrary((HMODULE)library); }
