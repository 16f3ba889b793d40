// Loads arbitrary bytes as a bytecode image and, when they pass the checks,
// runs a few entry calls interpreted (for a bounded number of transfers), then
// the same calls compiled (under a watchdog, with the vm_rtChecks bits the last
// byte chooses). Every refusal and every drop error is fine; a crash, a
// sanitizer report, or compiled code that does not stop where the interpreter
// finished is not. Where both finish, results and module memory agree.
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <setjmp.h>
#include <signal.h>
#include <sys/time.h>
#endif

#include "core/engine_fixture.h"
#include "vm/vm_local.h"

static VirtualMachine *fuzz_vm;

// Set while VM_Call runs the module, cleared as it returns or an error lands.
static volatile sig_atomic_t fuzz_inCall;

// 4 writes through the range check; everything else answers its number.
// The watchdog must not leave from here: host code (the sanitizer's allocator,
// printing) would be left holding its locks.
static intptr_t FuzzSystemCall(intptr_t *args) {
    sig_atomic_t inCall = fuzz_inCall;
    fuzz_inCall = 0;
    if (args[0] == 4) {
        void *p = VM_ArgPointer(fuzz_vm, args[1], 4);
        if (p)
            memset(p, 0x5A, 4);
    }
    fuzz_inCall = inCall;
    return args[0];
}

static void Start() {
    static bool started;
    if (started)
        return;
    started = true;
    StartEngine();
    Hunk_SetMark();
}

constexpr int FUZZ_CALLS = 3;
constexpr int FUZZ_MEMORY = 4096;  // bytes of module memory compared

struct CallOutcome {
    bool    finished;  // returned (no drop error, no watchdog)
    bool    watchdog;
    int32_t value;
    uint8_t memory[FUZZ_MEMORY];
};
static CallOutcome outcomes[2][FUZZ_CALLS];

#ifndef _WIN32
// The watchdog: CPU time, so that libFuzzer's own wall-clock alarm stays free.
static sigjmp_buf watchdogJump;
static void ArmWatchdog(int milliseconds) {
    itimerval t = {};
    t.it_value.tv_sec = milliseconds / 1000;
    t.it_value.tv_usec = (milliseconds % 1000) * 1000;
    setitimer(ITIMER_VIRTUAL, &t, nullptr);
}
// Leaves the call only while the module runs: a jump out of the error path
// would leave the zone, cvars or prints half changed, and one after the call
// returned would mark a finished call stuck. Otherwise it looks again later.
static void Watchdog(int) {
    if (fuzz_inCall && !com_errorEntered)
        siglongjmp(watchdogJump, 1);
    ArmWatchdog(1);
}
#endif

// One call on the slot; a drop error lands here.
static void RunCall(int back, int call) {
    CallOutcome &o = outcomes[back][call];
    o = CallOutcome{};
    static RecoveryPoint saved;
    saved = com_recoveryPoint;
    Com_ResetErrorState();
    if (!COM_TAKE_RECOVERY_POINT(com_recoveryPoint)) {
        com_recoveryPoint.valid = 1;
        vm_interpreterBudget = back == 0 ? 20000 : 0;
        fuzz_inCall = 1;
        o.value = (int32_t)VM_Call(fuzz_vm, 2, call, 7, -1);
        fuzz_inCall = 0;
        o.finished = true;
    }
    fuzz_inCall = 0;
    com_recoveryPoint = saved;
    vm_interpreterBudget = 0;
    if (o.finished) {
        int n = fuzz_vm->dataLength < FUZZ_MEMORY ? fuzz_vm->dataLength : FUZZ_MEMORY;
        memcpy(o.memory, fuzz_vm->dataBase, (size_t)n);
    } else {
        // what the error path leaves of a surviving slot
        fuzz_vm->callLevel = 0;
        fuzz_vm->programStack = (int32_t)fuzz_vm->dataMask + 1;
    }
}

static void FreeSlot() {
    VM_BeginForcedUnload();
    VM_FreeAll();
    VM_EndForcedUnload();
}

// Records whose words compiled code and the interpreter use differently:
// the interpreter writes return indices and system-call numbers into the
// frame, IA-32 code keeps float constants in its first word.
static bool FrameWordsDiffer(const uint8_t *data, size_t size) {
    int32_t header[9] = {};
    memcpy(header, data, size < sizeof(header) ? size : sizeof(header));
    int count = header[1];
    if (count <= 0 || count > 1 << 16 || header[2] < 0 || header[3] <= 0 ||
        (size_t)header[2] + (size_t)header[3] > size)
        return true;
    VmInstruction *records = (VmInstruction *)Hunk_AllocateTempMemory(
        count * (int)sizeof(VmInstruction) + VM_INSTRUCTION_SLACK);
    bool differ = true;
    if (!VM_LoadInstructions(data + header[2], header[3], count, records)) {
        differ = false;
        for (int i = 0; i < count && !differ; i++) {
            int op = records[i].op;
            differ = op == OP_CALL || (sizeof(void *) == 4 && op == OP_CONST && i + 1 < count &&
                                       records[i + 1].op >= OP_EQF && records[i + 1].op <= OP_MULF);
        }
    }
    Hunk_FreeTempMemory(records);
    return differ;
}

static void Run(const uint8_t *data, size_t size) {
    static char printed[4096];
    Com_BeginRedirect(printed, sizeof(printed), [](const char *) {});
    const int rtChecks = data[size - 1] & 15;
    for (int back = 0; back < 2; back++) {
        void *image = Hunk_AllocateTempMemory((int)size);
        memcpy(image, data, size);
        Cvar_Set("vm_rtChecks", Com_TempFormat("%i", back ? rtChecks : 15));
        static RecoveryPoint saved;
        saved = com_recoveryPoint;
        Com_ResetErrorState();
        fuzz_vm = nullptr;
        if (!COM_TAKE_RECOVERY_POINT(com_recoveryPoint)) {
            com_recoveryPoint.valid = 1;
            fuzz_vm = VM_CreateFromImage(VM_SLOT_GAME, FuzzSystemCall, image, (int)size,
                                         back ? VM_MODE_COMPILED : VM_MODE_INTERPRETED);
        }
        com_recoveryPoint = saved;
        if (!fuzz_vm || (back == 1 && !fuzz_vm->compiled)) {
            FreeSlot();
            Hunk_ClearTempMemory();
            break;
        }
        for (int call = 0; call < FUZZ_CALLS; call++) {
            if (back == 0) {
                RunCall(0, call);
                continue;
            }
            // Compiled code runs only where the interpreter finished; the watchdog
            // then catches a compiled call that would not stop. (Jumping out of
            // compiled code on a timer whenever the interpreter ran out of budget
            // crashed the harness about once in 300 000 runs, not reproducibly.)
            if (!outcomes[0][call].finished)
                break;
#ifndef _WIN32
            static struct sigaction previous;
            struct sigaction watch = {};
            watch.sa_handler = Watchdog;
            sigaction(SIGVTALRM, &watch, &previous);
            static RecoveryPoint beforeCall;
            beforeCall = com_recoveryPoint;
            if (sigsetjmp(watchdogJump, 1) == 0) {
                ArmWatchdog(2000);
                RunCall(1, call);
                ArmWatchdog(0);
            } else {
                fuzz_inCall = 0;
                com_recoveryPoint = beforeCall;
                Com_ResetErrorState();
                vm_interpreterBudget = 0;
                outcomes[1][call] = CallOutcome{};
                outcomes[1][call].watchdog = true;
            }
            sigaction(SIGVTALRM, &previous, nullptr);
            if (outcomes[1][call].watchdog) {
                // the interpreter finished this call: the compiled code must stop too
                if (outcomes[0][call].finished)
                    abort();
                break;  // the slot is abandoned in the middle of a call
            }
#else
            RunCall(1, call);
#endif
        }
        FreeSlot();
        Hunk_ClearTempMemory();
    }
    Com_EndRedirect();
    Cvar_Set("vm_rtChecks", "15");

    // the same calls in the same order: compare while both back ends finished them
    if (FrameWordsDiffer(data, size))
        return;
    for (int call = 0; call < FUZZ_CALLS; call++) {
        const CallOutcome &a = outcomes[0][call], &b = outcomes[1][call];
        if (!a.finished || !b.finished)
            break;
        if (a.value != b.value || memcmp(a.memory, b.memory, sizeof(a.memory)) != 0)
            abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Start();
    // keep regions small: the data region follows from data + lit + bss
    if (size < 32 || size > (1 << 20))
        return 0;
    int32_t bss;
    memcpy(&bss, data + 28, 4);
    if (bss < 0 || bss > (1 << 22))
        return 0;
    memset(outcomes, 0, sizeof(outcomes));
    Run(data, size);
    vm_interpreterBudget = 0;
    FreeSlot();
    Hunk_ClearTempMemory();
    Hunk_ClearToMark();
    return 0;
}
