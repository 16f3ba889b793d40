// Engine core internals shared by the files of core/ only.
#pragma once

#include "core/core.h"

// Builds with AddressSanitizer: the zone and the hunk mark what they do not hand
// out (free space, guards, rounding slack), so that a stray access inside an arena
// is reported as one outside any allocation would be.
#if defined(__SANITIZE_ADDRESS__)
#define CORE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORE_ASAN 1
#endif
#endif
#if defined(CORE_ASAN)
#include <sanitizer/asan_interface.h>
#define ARENA_POISON(p, n) __asan_poison_memory_region((p), (size_t)(n))
#define ARENA_UNPOISON(p, n) __asan_unpoison_memory_region((p), (size_t)(n))
#else
#define ARENA_POISON(p, n) ((void)(p), (void)(n))
#define ARENA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// A non-unwinding jump target. The runtime's setjmp/longjmp may unwind through every
// frame in between (mingw x86-64 does), and that unwind cannot pass compiled bytecode
// or module frames that carry no unwind data. The compiler's builtin pair only restores
// the frame and stack pointers and the resume address, on every target.
struct RecoveryPoint {
    void *frame[5];
    int   valid;
    int   cleanupDepth;   // drop clean-up entries older than the point; a drop keeps them
};
extern RecoveryPoint com_recoveryPoint;

// Must be expanded in the function whose frame stays live while the point is in use.
// 0 when taken, 1 when an error lands here. Locals changed after taking the point are
// not read after landing.
#define COM_TAKE_RECOVERY_POINT(rp) __builtin_setjmp((rp).frame)

// Jumps to com_recoveryPoint; restores the floating-point control saved at start-up.
Y_NORETURN void Com_JumpToRecoveryPoint(void);
void Com_SaveFloatControl(void);
void Com_RestoreFloatControl(void);

const char *Com_LastErrorText(void);
void Com_ResetErrorState(void);   // tests: forget earlier errors
extern int com_gameRestarting;

int Z_UsedBytes(int small);   // bytes in use in the main (0) or small (1) zone
// Fault injection for tests: the nth hunk allocation from now (permanent or
// temporary, counting from 1) fails as an exhausted hunk does; 0 turns it off.
void Hunk_FailAllocation(int nth);

// ConsoleVariable for `sv_cheats` (created by Cvar_Init).
extern ConsoleVariable *cvar_cheats;

// The spine (the top library): fills com_hooks; the log file behind com_hooks.logText.
void Com_InstallHooks(void);
void Com_LogText(const char *text, int length);
