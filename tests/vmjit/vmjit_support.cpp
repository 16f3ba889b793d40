/*
 * Runs bytecode modules for the tests, by interpreter or as native code, and records what they ask
 * of the host. LoadModule reads an image into a guarded or reserved data region and fills the
 * slot, a prepare function then picks the back end, and CallModule enters it under a recovery
 * point, so a module error comes back as a RunResult. CallModule also points `current` at the
 * slot, which is how TestDispatcher finds the memory behind its offsets. The dispatcher adds to
 * syscallLog until ResetSyscallLog clears it, so a test resets before the run it wants to measure.
 */
#include "vmjit_support.h"

#include "vm/vm_probe_syscalls.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vmjit {

SyscallLog syscallLog;

namespace {

VirtualMachine *current;  // the module the dispatcher serves

int32_t Read32(const uint8_t *p) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

void CheckRange(const VirtualMachine *vm, uint32_t offset, uint32_t length) {
    // The mask is a power of two less one, so the OR exceeds it exactly when offset or length
    // does. This catches sums that wrap: with mask 0xFFFF, offset 0xFFFFFFFC and length 8 add up
    // to 4, yet the OR is refused.
    if ((offset | length) > vm->dataMask || offset + length > vm->dataMask) {
        Com_Error(ERROR_DROP, "program tried to bypass data segment bounds");
    }
}

// x87 sine and cosine, the instructions the compiled code uses, so that both
// back ends give the same bits.
float X87Sine(float x) {
    long double v = x;
    __asm__("fsin" : "+t"(v));
    return (float)v;
}

float X87Cosine(float x) {
    long double v = x;
    __asm__("fcos" : "+t"(v));
    return (float)v;
}

float ArgFloat(intptr_t v) {
    int32_t i = (int32_t)v;
    float f;
    memcpy(&f, &i, 4);
    return f;
}

intptr_t FloatResult(float f) {
    // Returned through a signed integer, so the bits are sign-extended on a 64-bit host: -1.0f
    // comes back as 0xFFFFFFFFBF800000. Callers must use the low 32 bits.
    int32_t i;
    memcpy(&i, &f, 4);
    return i;
}

}  // namespace

constexpr uint8_t WATCH_PATTERN = 0xA5;
constexpr size_t RIG_PAGE = 4096;
// Protected on each side: farther than a frame (65535 bytes and the 255 above it) reaches.
constexpr size_t RIG_FENCE = 32 * RIG_PAGE;

bool GuardedRegion::Allocate(uint32_t size) {
    Release();
    // The body is rounded up to whole pages plus one more for the watch. If used is 66560, that is
    // 17 pages and 1, or 73728 bytes, which leaves a watch of 7168 bytes below base.
    size_t used = (size_t)size + VM_DATA_GUARD;
    size_t body = (used + RIG_PAGE - 1) / RIG_PAGE * RIG_PAGE + RIG_PAGE;  // a page of watch at least
    mappingSize = body + 2 * RIG_FENCE;
#ifdef _WIN32
    mapping = (uint8_t *)VirtualAlloc(nullptr, mappingSize, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    DWORD old;
    if (!mapping || !VirtualProtect(mapping + RIG_FENCE, body, PAGE_READWRITE, &old)) {
        return false;
    }
#else
    void *p = mmap(nullptr, mappingSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        return false;
    }
    // Stored before mprotect, so that Release can still unmap the memory when the protection
    // change fails.
    mapping = (uint8_t *)p;
    if (mprotect(mapping + RIG_FENCE, body, PROT_READ | PROT_WRITE) != 0) {
        return false;
    }
#endif
    // The region is pushed against the upper fence, so the first byte past the guard bytes faults.
    // The slack from rounding falls below base, where only the watch pattern shows a write.
    base = mapping + RIG_FENCE + body - used;
    watch = mapping + RIG_FENCE;
    watchSize = (size_t)(base - watch);
    memset(watch, WATCH_PATTERN, watchSize);
    memset(base, 0, used);
    return true;
}

void GuardedRegion::Release() {
    if (!mapping) {
        return;
    }
#ifdef _WIN32
    VirtualFree(mapping, 0, MEM_RELEASE);
#else
    munmap(mapping, mappingSize);
#endif
    mapping = base = watch = nullptr;
    mappingSize = watchSize = 0;
}

bool GuardedRegion::WatchIntact() const {
    for (size_t i = 0; i < watchSize; i++) {
        if (watch[i] != WATCH_PATTERN) {
            return false;
        }
    }
    return true;
}

intptr_t TestDispatcher(intptr_t *args) {
    // both ABIs align the stack to 16 at the call: the frame sits two words below
    if (((uintptr_t)__builtin_frame_address(0) + 2 * sizeof(void *)) & 15) {
        syscallLog.misaligned++;
    }
    VirtualMachine *vm = current;
    intptr_t number = args[0];
    if (number >= 0 && number < 128) {
        syscallLog.counts[number]++;
    }
    switch (number) {
    case 0:
        // Unsigned arithmetic wraps where signed overflow would be undefined; the cast then gives
        // the 32-bit result the module sees.
        return (int32_t)((uint32_t)args[1] * 3u + (uint32_t)args[2]);
    case 1:
        syscallLog.values.push_back((int32_t)args[1]);
        return (intptr_t)syscallLog.values.size();
    case 2: {
        // Reenters the same module with call number 7 through the back end that is already running
        // it. callLevel is raised around the nested run, as in CallModule; an error that jumps out
        // skips the decrement, and CallModule's error path resets the level.
        const int32_t nested[2] = {7, (int32_t)args[1]};
        vm->callLevel++;
        int32_t r = vm->compiled ? VM_CallCompiled(vm, 2, nested) : VM_RunInterpreted(vm, 2, nested);
        vm->callLevel--;
        return r;
    }
    case 3:  // a dispatcher that refuses a pointer
        CheckRange(vm, (uint32_t)args[1], 4);
        return Read32(vm->dataBase + (uint32_t)args[1]);
    case 4: {  // every argument word by position, as it arrives: sign-extended
        uint64_t sum = 0;
        for (int i = 1; i < VM_SYSCALL_ARG_COUNT; i++) {
            // Multiplying by 31 makes the position of a word count, and folding the high half into
            // the result makes its upper bits count. A -1 that arrives zero-extended as 0xFFFFFFFF
            // thus gives a different sum from a sign-extended one.
            sum = sum * 31 + (uint64_t)args[i];
        }
        return (int32_t)(sum ^ (sum >> 32));
    }
    case 102: {
        uint32_t dest = (uint32_t)args[1], source = (uint32_t)args[2], count = (uint32_t)args[3];
        CheckRange(vm, dest, count);
        // Only the start of the source is checked, since its string may end long before count
        // bytes. The check keeps source within the mask, so readable below is at least 1 and stops
        // the scan at the region's end.
        CheckRange(vm, source, 0);
        uint8_t *d = vm->dataBase + dest;
        const uint8_t *s = vm->dataBase + source;
        uint32_t readable = vm->dataMask + 1 - source, k = 0;
        while (k < count && k < readable && s[k]) {
            d[k] = s[k];
            k++;
        }
        // Pads like strncpy: "abc" with count 8 copies 3 bytes and clears 5. A source of count
        // bytes or more leaves no terminator.
        memset(d + k, 0, count - k);
        return (intptr_t)dest;
    }
    case 103:
        return FloatResult(X87Sine(ArgFloat(args[1])));
    case 104:
        return FloatResult(X87Cosine(ArgFloat(args[1])));
    case 106:
        return FloatResult(sqrtf(ArgFloat(args[1])));
    default:
        return 0;
    }
}

namespace {

std::string captured;
char redirectBuffer[4096];

void AppendCaptured(const char *text) { captured += text; }

}  // namespace

void ResetSyscallLog() {
    syscallLog.values.clear();
    memset(syscallLog.counts, 0, sizeof(syscallLog.counts));
    syscallLog.misaligned = 0;
}

void StartEngine() {
    static bool started;
    if (started) {
        return;
    }
    started = true;
    Com_InitSmallZone();
    Com_InitMainZone(32);
    Com_InitHunk(96);
    Cmd_Init();
    Cvar_Init();
    Cvar_Get("vm_rtChecks", "15", 0);
}

void SetRtChecks(int bits) { Cvar_Set("vm_rtChecks", Com_TempFormat("%i", bits)); }

// The tests run in their build folder; the benchmark runs from anywhere and names it.
static std::string programsDir = "programs";

void SetProgramsDir(const char *dir) { programsDir = dir; }

std::string ProgramPath(const char *folder, const char *stem) {
    return programsDir + "/" + folder + "/" + stem + ".yvm";
}

std::vector<std::string> ListImages(const char *folder) {
    // the manifest the assembler writes lists expectations; the images are
    // named in a list the build writes next to them
    std::vector<std::string> stems;
    std::string listPath = programsDir + "/" + folder + "/images.txt";
    FILE *f = fopen(listPath.c_str(), "r");
    if (!f) {
        return stems;
    }
    char line[256];
    while (fgets(line, sizeof(line), f)) {
        std::string s(line);
        // Strips both line-end characters, so lists written with either convention give the same
        // stems: "fused.yvm\r\n" becomes "fused".
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
            s.pop_back();
        }
        if (s.size() > 4 && s.compare(s.size() - 4, 4, ".yvm") == 0) {
            stems.push_back(s.substr(0, s.size() - 4));
        }
    }
    fclose(f);
    std::sort(stems.begin(), stems.end());
    return stems;
}

// A file that cannot be opened gives the same empty vector as an empty file. LoadModule turns that
// into a failed load for an image and into no jump targets for a .jts file.
std::vector<uint8_t> ReadFile(const std::string &path) {
    std::vector<uint8_t> bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        return bytes;
    }
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    fclose(f);
    return bytes;
}

Module::~Module() {
    // Compiled code goes first, while the slot is still filled in. The guarded region is freed
    // afterwards by its own destructor, once this body has ended.
    if (vm.destroy) {
        vm.destroy(&vm);
    }
    VM_ReleaseDataRegion(&vm);
}

bool LoadModule(Module &m, const std::string &path, VmSystemCall dispatcher) {
    m.image = ReadFile(path);
    // An image without the jump table length has a header one word shorter, so that size is
    // accepted. The field is cleared below for other magics, because the copy may have filled it
    // with bytes that follow the header.
    if (m.image.size() < sizeof(VmHeader) - 4) {
        return false;
    }
    VmHeader h = {};
    memcpy(&h, m.image.data(), m.image.size() < sizeof(h) ? m.image.size() : sizeof(h));
    if (h.magic != VM_MAGIC_VER2) {
        h.jtrgLength = 0;
    }
    // Widened before adding, so that the sum of the three lengths cannot overflow 32 bits.
    int64_t total = (int64_t)h.dataLength + h.litLength + h.bssLength;
    uint32_t size = 1;
    // The size must be a power of two for dataMask to work as a mask. If data and stack need 70000
    // bytes, size becomes 131072 and the mask 0x1FFFF.
    while (size < total + VM_PROGRAM_STACK_SIZE) {
        size <<= 1;
    }
    VirtualMachine &vm = m.vm;
    // The release needs the slot's old fields, so it comes before the memset; the reservation
    // fills in new ones, so it comes after.
    VM_ReleaseDataRegion(&vm);
    memset(&vm, 0, sizeof(vm));
    uint8_t *base;
    if (m.reserved) {
        if (!VM_ReserveDataRegion(&vm, size)) {
            return false;
        }
        base = vm.dataBase;
    } else {
        if (!m.region.Allocate(size)) {
            return false;
        }
        base = m.region.base;
    }
    // Data and lit are copied as one block. In the guarded region bss needs no work, as Allocate
    // has zeroed it.
    memcpy(base, m.image.data() + h.dataOffset, (size_t)(h.dataLength + h.litLength));

    size_t slash = path.find_last_of('/');
    // Drops the slash and the four characters of the extension: for "programs/jit/fused.yvm" slash
    // is 12 and the size 22, which leaves 5 characters, "fused". Without a slash npos wraps around
    // and the result is still the stem.
    m.name = path.substr(slash + 1, path.size() - slash - 5);
    snprintf(vm.name, sizeof(vm.name), "%s", m.name.c_str());
    snprintf(vm.fileName, sizeof(vm.fileName), "vm/%s.yvm", m.name.c_str());
    vm.index = VM_SLOT_GAME;
    vm.systemCall = dispatcher ? dispatcher : TestDispatcher;
    vm.dataBase = base;
    vm.dataMask = size - 1;
    vm.dataLength = (int32_t)total;
    vm.dataAlloc = (int32_t)(size + VM_DATA_GUARD);
    vm.stackBottom = (int32_t)vm.dataMask - VM_STACK_BOTTOM_OFFSET;
    // The program stack starts at the top of the region, one past dataMask. CallModule restores
    // this same value after an error.
    vm.programStack = (int32_t)size;
    vm.instructionCount = h.instructionCount;
    vm.codeLength = h.codeLength;
    vm.hiddenCvarFlags = CVAR_PRIVATE;

    m.jumpTargets.clear();
    if (h.magic == VM_MAGIC_VER2) {
        const uint8_t *p = m.image.data() + h.dataOffset + h.dataLength + h.litLength;
        for (int i = 0; i + 4 <= h.jtrgLength; i += 4) {
            m.jumpTargets.push_back(Read32(p + i));
        }
    } else {
        std::vector<uint8_t> jts = ReadFile(path.substr(0, path.size() - 4) + ".jts");
        // The first 8 bytes of a .jts file are skipped, and a trailing partial word is ignored.
        for (size_t i = 8; i + 4 <= jts.size(); i += 4) {
            m.jumpTargets.push_back(Read32(jts.data() + i));
        }
    }
    if (!m.jumpTargets.empty()) {
        // The slot borrows the vector's storage, so jumpTargets must not be changed while the
        // module is in use.
        vm.jumpTargets = m.jumpTargets.data();
        vm.numJumpTargets = (int)m.jumpTargets.size();
    }
    return true;
}

bool PrepareInterpreted(Module &m) {
    m.vm.compiled = false;
    m.ready = VM_PrepareInterpreter2(&m.vm, m.Header());
    return m.ready;
}

bool PrepareCompiled(Module &m) {
    m.ready = VM_CompileX86(&m.vm, m.Header());
    // Set from the compiler's answer, so CallModule enters native code only when the code was
    // accepted.
    m.vm.compiled = m.ready;
    return m.ready;
}

RunResult CallModule(Module &m, int callNumber, int arg) {
    return CallModule(m, std::vector<int32_t>{callNumber, arg});
}

RunResult CallModule(Module &m, const std::vector<int32_t> &arguments) {
    // Both are set because the module may be served by TestDispatcher or by the probe dispatcher,
    // and each finds its module through its own pointer.
    current = &m.vm;
    probe_vm = &m.vm;
    int32_t args[1 + VM_MAX_CALL_ARGS] = {};
    // Arguments beyond the array are dropped; slots not given stay zero.
    int count = (int)arguments.size() < 1 + VM_MAX_CALL_ARGS ? (int)arguments.size() : 1 + VM_MAX_CALL_ARGS;
    for (int i = 0; i < count; i++) {
        args[i] = arguments[i];
    }
    Com_ResetErrorState();
    const RecoveryPoint outer = com_recoveryPoint;
    // Entered a second time, with a true result, when an error jumps back here. The caller's
    // recovery point is put back on both ways out, so later errors do not land in a call that has
    // returned.
    if (COM_TAKE_RECOVERY_POINT(com_recoveryPoint)) {
        com_recoveryPoint = outer;
        // what the error path's forced unload leaves of a surviving slot
        m.vm.callLevel = 0;
        m.vm.programStack = (int32_t)m.vm.dataMask + 1;
        return RunResult{false, 0, Com_LastErrorText()};
    }
    com_recoveryPoint.valid = 1;
    m.vm.callLevel++;
    int32_t value = m.vm.compiled ? VM_CallCompiled(&m.vm, count, args) : VM_RunInterpreted(&m.vm, count, args);
    m.vm.callLevel--;
    com_recoveryPoint = outer;
    return RunResult{true, value, ""};
}

std::string CapturePrints(void (*fn)(void *), void *context) {
    // Cleared first, so that text from an earlier capture does not run into this one.
    captured.clear();
    Com_BeginRedirect(redirectBuffer, sizeof(redirectBuffer), AppendCaptured);
    fn(context);
    Com_EndRedirect();
    return captured;
}

}  // namespace vmjit
