// The system services every subsystem calls (Sys_ prefix). One implementation per
// build: platform/windows for the programs, platform/posix for the native builds.
// Everything here runs on the main thread.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#if defined(__GNUC__)
#define SYS_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define SYS_PRINTF_LIKE(fmt, args)
#endif

// From the platform folder of this build: SYS_PLATFORM_TEXT (the platform part of
// the version banner) and SYS_DLL_FORMAT (native module file name from the module
// name).
#include "sys_platform.h"

// ---- shared state ------------------------------------------------------------
extern int lastMessageTime;  // Sys_ElapsedMilliseconds when the current window message was taken
extern int windowActive;     // the game window is active and not minimised
extern int windowMinimized;  // the game window is minimised, or the engine runs dedicated
extern int windowFocus;      // the game window holds the keyboard focus

// ---- entry and life cycle ----------------------------------------------------
// The program entry's common part (core/sys_main.cpp, with start-up): never returns.
// beforeStartUp runs once the console exists; beforeFrame before every frame.
[[noreturn]] void Sys_Main(char *commandLine, void (*beforeStartUp)(void), void (*beforeFrame)(void));
void Sys_InitPlatform(void);  // once, from Com_Init after the version cvar
[[noreturn]] void Sys_FatalError(const char *format, ...) SYS_PRINTF_LIKE(1, 2);
[[noreturn]] void Sys_Quit(void);  // exit status 0; after a fatal error 1
void Sys_PumpMessages(void);       // may not return: a quit request runs Com_Quit_f

// ---- clock and sleeping ------------------------------------------------------
int Sys_ElapsedMilliseconds(void);  // 0 on the first call; compare differences only
// msec > 0 sleeps; 0 returns at once; < 0 waits for a window message or a packet.
void Sys_Sleep(int msec);

// ---- files and folders -------------------------------------------------------
// Refuses an empty path and one ending in '.' or ' '. Paths use '\\' or '/'.
FILE *Sys_OpenFile(const char *path, const char *mode);
int Sys_MakeDirectory(const char *path);  // 0 done, -1 failed
// Size cut to 32 bits, times in seconds since 1970; all 0 and false when missing.
bool Sys_FileStats(const char *path, int *size, int64_t *mtime, int64_t *ctime);
const char *Sys_ExeDirectory(void);
const char *Sys_DefaultBasePath(void);
const char *Sys_DefaultHomePath(void);  // null: fs_homepath defaults to fs_basepath

enum { SYS_MAX_LISTED_FILES = 20479 };  // names in one listing; more are dropped
// Zone array of zone names ending in null, or null with *count 0 when nothing
// matched. With a filter: recursive walk, names "\\sub\\file" matched by
// Com_PathWildcardMatch. Without: this folder's entries; extension "/" or
// wantSubdirs lists folders ("." and ".." included), else files by extension.
char **Sys_ListDirectory(const char *directory, const char *extension, const char *filter,
                         int *count, bool wantSubdirs);
void Sys_FreeFileList(char **list);
bool Sys_RemoveFile(const char *path);                  // true when removed
// Replaces an existing target in one step (never leaves it cut); true when renamed.
bool Sys_RenameFile(const char *from, const char *to);
// Raises the number of stdio streams the process may hold open to at least
// streams where the system allows it; the limit now in force.
int Sys_RaiseStreamLimit(int streams);
// Starts a command with a binary pipe to its standard input; null on failure.
FILE *Sys_OpenPipe(const char *command);
int Sys_ClosePipe(FILE *pipe);  // waits for the command; its exit status

// ---- native libraries --------------------------------------------------------
void *Sys_LoadLibrary(const char *name);  // fatal for a name without a code extension
void *Sys_GetProcAddress(void *library, const char *name);
unsigned Sys_TakeProcAddressFailures(void);
void Sys_FreeLibrary(void *library);

typedef intptr_t (*SysModuleSystemCall)(intptr_t callNumber, ...);
// Loads the game module "game", "cgame" or "ui" (file SYS_DLL_FORMAT) from the game
// folder under fs_homepath, then fs_basepath. Hands systemCalls to its "dllEntry"
// and returns its "vmMain" in *entryOut; null when it is missing or incomplete.
void *Sys_LoadDll(const char *module, void **entryOut, SysModuleSystemCall systemCalls);
void Sys_UnloadDll(void *library);

// ---- executable memory for the bytecode compilers ----------------------------
// Pages are first writable, then sealed to read+execute; never both at once.
void *Sys_AllocateCodeMemory(size_t size);          // null when refused
bool Sys_MakeCodeExecutable(void *code, size_t size);  // false when refused
bool Sys_MakeCodeWritable(void *code, size_t size);    // back to read+write, for reuse
void Sys_FreeCodeMemory(void *code, size_t size);

// ---- guarded data regions for the x86-64 bytecode compiler -------------------
// Reserves reserve bytes of address space, none of it accessible but the first
// commit bytes (read+write, zeroed); null when refused.
void *Sys_ReserveGuardedMemory(size_t reserve, size_t commit);
// For the next use of a reservation whose first committed bytes are accessible:
// every one of them reads zero again, as after Sys_ReserveGuardedMemory. False
// when refused (release it then).
bool Sys_ClearGuardedMemory(void *base, size_t committed);
// Moves the end of the accessible first bytes from committed to commit (whole
// pages); the bytes it opens read zero. False when refused (release it then).
bool Sys_CommitGuardedMemory(void *base, size_t committed, size_t commit);
void Sys_ReleaseGuardedMemory(void *base, size_t reserve);
// Asked on every access fault: the code address to resume at, or 0 when the
// fault is not the handler's (it then goes on as it would have).
typedef uintptr_t (*SysAccessFaultHandler)(uintptr_t address, uintptr_t pc);
// False where faults cannot be resumed (32-bit builds, or refused).
bool Sys_SetAccessFaultHandler(SysAccessFaultHandler handler);

// ---- miscellaneous services --------------------------------------------------
char *Sys_GetClipboardText(void);  // zone text up to the first line break, or null
void Sys_SetClipboardBitmap(const uint8_t *bitmap, int length);
int Sys_RandomBytes(void *buffer, int length);  // 1 filled, 0 failed
void Sys_SetAffinityMask(int mask);             // 0: the mask of the first call
bool Sys_LowPhysicalMemory(void);               // physical memory <= 96 MiB
void Sys_BeginGameplayHook(void);

// ---- system console ----------------------------------------------------------
void Sys_CreateConsole(const char *title, int x, int y, bool positionGiven);
void Sys_DestroyConsole(void);
void Sys_ConsolePrint(const char *text);   // colour codes dropped
void Sys_ConsoleAppend(const char *text);  // what Sys_ConsolePrint forwards to
// level 0 hidden, 1 shown, 2 minimised; any other level is fatal.
void Sys_ShowConsole(int level, bool quitOnClose);
void Sys_SetConsoleStatus(const char *format, ...) SYS_PRINTF_LIKE(1, 2);
void Sys_ConsoleShowError(const char *text);
const char *Sys_TakeConsoleInput(void);  // one typed line set, then null until more
