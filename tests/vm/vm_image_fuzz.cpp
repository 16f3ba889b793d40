// Loads arbitrary bytes as a bytecode image and, when they pass the checks,
// runs a few entry calls interpreted (for a bounded number of transfers), then
// the same calls compiled (under a watchdog, with the vm_rtChecks bits the last
// byte chooses; IA-32 code in its SSE, x87 and no-CMOV forms). Every refusal and every drop error is fine; a crash, a
// sanitizer report, or compiled code that does not stop where the interpreter
// finished is not. Where both finish, results and module memory agree; x86-64
// code in the data reservation is held to the same code on the range test.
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

#if UINTPTR_MAX == 0xFFFFFFFFu
extern int vm_x86ForcedFeatures;
static void SetCompilerFeatures(int bits) { vm_x86ForcedFeatures = bits; }
#else
static void SetCompilerFeatures(int) {}
#endif

// Set while VM_Call runs the module, cleared as it returns or an error lands.
static volatile sig_atomic_t fuzz_inCall;

// 4 writes through the range check, 102 is the bounded string copy (which
// compiled code may make in place); everything else answers its number.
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
    if (args[0] == 102)
        VM_StringCopy(fuzz_vm, (uint32_t)args[1], (uint32_t)args[2], (uint32_t)args[3], true);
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
static CallOutcome outcomes[3][FUZZ_CALLS];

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

// Whether the back ends may give this image different answers. The
// interpreter writes return indices and system-call numbers into the first two
// words of a calling frame, IA-32 code keeps float constants in a frame's first
// word, and compiled code writes neither. A program sees those words through a
// local address near its frame's start, near its caller's (frame .. frame + 7),
// or, past the caller's smallest frame, near an older one's; or through
// arithmetic on a local address. Other images are compared, calls or not.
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
        // the smallest frame of a procedure that calls, and the longest block copy
        int64_t callerFrame = INT32_MAX, reach = 4;
        int64_t frame = 0;
        bool written = false;  // a frame word the back ends write differently
        for (int i = 0; i < count; i++) {
            const int op = records[i].op;
            if (op == OP_ENTER)
                frame = records[i].value;
            if (op == OP_CALL) {
                written = true;
                callerFrame = frame < callerFrame ? frame : callerFrame;
            }
            if (sizeof(void *) == 4 && op == OP_CONST && i + 1 < count && records[i + 1].op >= OP_EQF &&
                records[i + 1].op <= OP_MULF)
                written = true;
            if (op == OP_BLOCK_COPY && records[i].value > reach)
                reach = records[i].value;
        }
        differ = false;
        frame = 0;
        for (int i = 0; i < count && written && !differ; i++) {
            const int op = records[i].op;
            if (op == OP_ENTER)
                frame = records[i].value;
            if (op != OP_LOCAL)
                continue;
            // the instruction that takes the address, in this straight run
            int depth = 1, k = i + 1;
            for (; k < count && k < i + 64; k++) {
                const int q = records[k].op;
                if (q >= OP_MAX || (records[k].flags & VM_FLAG_JUMP_TARGET) || vm_opInfo[q].branch ||
                    q == OP_JUMP || q == OP_CALL || q == OP_LEAVE || vm_opInfo[q].pops >= depth)
                    break;
                depth += vm_opInfo[q].stack / 4;
            }
            const int q = k < count && k < i + 64 ? records[k].op : -1;
            int64_t length = 0;  // bytes from the address the taker reaches; 0: it computes with it
            if (q == OP_LOAD1 || q == OP_LOAD2 || q == OP_LOAD4 || ((q == OP_STORE1 || q == OP_STORE2 ||
                                                                   q == OP_STORE4) && depth == 2))
                length = 4;
            else if (q == OP_ARG || q == OP_BLOCK_COPY)
                length = reach;
            const int64_t v = records[i].value, last = v + length - 1;
            differ = length == 0 || v < 8 || (last >= frame && v < frame + 8) || last >= frame + callerFrame;
        }
    }
    Hunk_FreeTempMemory(records);
    return differ;
}

static bool fuzz_frameWordsDiffer;  // statics: Run jumps back on the watchdog
static int fuzz_back;

// The back ends, in order. Compiled code in the reservation reaches the guard
// bytes where the interpreter's mask wraps and the range test stops, so it is
// compared with the same code on the range test, which is compared with the
// interpreter.
enum { BACK_INTERPRETED, BACK_RESERVED, BACK_RANGE_TESTED, BACKS };

static void Run(const uint8_t *data, size_t size) {
    static char printed[4096];
    Com_BeginRedirect(printed, sizeof(printed), [](const char *) {});
    const int rtChecks = data[size - 1] & 15;
    fuzz_frameWordsDiffer = FrameWordsDiffer(data, size);
    const bool &differ = fuzz_frameWordsDiffer;
    bool reserved = false;
    for (fuzz_back = 0; fuzz_back < BACKS; fuzz_back++) {
        const int back = fuzz_back;
        if (back == BACK_RANGE_TESTED && !reserved)
            break;  // the first compiled run was on the range test already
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
                                         back ? VM_MODE_COMPILED : VM_MODE_INTERPRETED,
                                         back != BACK_RANGE_TESTED);
        }
        com_recoveryPoint = saved;
        if (!fuzz_vm || (back && !fuzz_vm->compiled)) {
            FreeSlot();
            Hunk_ClearTempMemory();
            break;
        }
        if (back == BACK_RESERVED)  // data addresses tested (bit 8), by the hardware
            reserved = fuzz_vm->dataReservation != nullptr && (rtChecks & 8);
        for (int call = 0; call < FUZZ_CALLS; call++) {
            if (back == BACK_INTERPRETED) {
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
            static int watched;  // the call, kept across the watchdog's jump
            beforeCall = com_recoveryPoint;
            watched = call;
            if (sigsetjmp(watchdogJump, 1) == 0) {
                ArmWatchdog(2000);
                RunCall(fuzz_back, watched);
                ArmWatchdog(0);
            } else {
                fuzz_inCall = 0;
                com_recoveryPoint = beforeCall;
                Com_ResetErrorState();
                vm_interpreterBudget = 0;
                outcomes[fuzz_back][watched] = CallOutcome{};
                outcomes[fuzz_back][watched].watchdog = true;
            }
            call = watched;
            sigaction(SIGVTALRM, &previous, nullptr);
            if (outcomes[fuzz_back][call].watchdog)
                break;  // the slot is abandoned in the middle of a call
#else
            RunCall(back, call);
#endif
        }
        FreeSlot();
        Hunk_ClearTempMemory();
    }
    Com_EndRedirect();
    Cvar_Set("vm_rtChecks", "15");

    // The same calls in the same order, while both finished them. The compiled
    // runs write frame words alike, whatever the interpreter writes there.
    const int tested = reserved ? BACK_RANGE_TESTED : BACK_RESERVED;
    const struct {
        int  reference, back;
        bool compared;
    } pairs[] = {{BACK_INTERPRETED, tested, !differ}, {tested, BACK_RESERVED, reserved}};
    for (const auto &pair : pairs) {
        if (!pair.compared)
            continue;
        for (int call = 0; call < FUZZ_CALLS; call++) {
            const CallOutcome &a = outcomes[pair.reference][call], &b = outcomes[pair.back][call];
            // compiled code that would not stop where its reference finished
            if (a.finished && b.watchdog)
                abort();
            if (!a.finished || !b.finished)
                break;
            if (a.value != b.value || memcmp(a.memory, b.memory, sizeof(a.memory)) != 0)
                abort();
        }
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
#if UINTPTR_MAX == 0xFFFFFFFFu
    // IA-32 code in each of its forms: SSE, x87, x87 without CMOV
    const int forms[] = {CPU_CMOV | CPU_SSE | CPU_SSE2, CPU_CMOV, 0};
#else
    const int forms[] = {-1};
#endif
    for (int form : forms) {
        SetCompilerFeatures(form);
        memset(outcomes, 0, sizeof(outcomes));
        Run(data, size);
        vm_interpreterBudget = 0;
        FreeSlot();
        Hunk_ClearTempMemory();
        Hunk_ClearToMark();
    }
    SetCompilerFeatures(-1);
    return 0;
}
