// Test support for the native compilers (x86-64 and IA-32): bytecode images
// made by the project's assembler and generator, slots filled the way
// VM_Create fills them (without the file system) in a guarded region, a
// dispatcher shared by every test program, and runs that land on a recovery
// point when the module raises an error.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "core/common_local.h"
#include "core/core.h"
#include "vm/vm_local.h"

namespace vmjit {

// Zone, hunk, commands and cvars, once per process; vm_rtChecks exists.
void StartEngine();
void SetRtChecks(int bits);

// A folder of images made at build time, under "programs" of the test's directory
// unless SetProgramsDir names another.
std::string ProgramPath(const char *folder, const char *stem);
void SetProgramsDir(const char *dir);
std::vector<std::string> ListImages(const char *folder);  // stems, sorted
std::vector<uint8_t> ReadFile(const std::string &path);

// A data region (and its VM_DATA_GUARD bytes) between two protected pages,
// the lower one below a watched stretch of memory: an access past the pad
// faults, a write below the region shows in WatchIntact.
struct GuardedRegion {
    uint8_t *mapping = nullptr;
    size_t   mappingSize = 0;
    uint8_t *watch = nullptr;  // the watched bytes, up to base
    size_t   watchSize = 0;
    uint8_t *base = nullptr;   // the region; base + size + VM_DATA_GUARD is a protected page

    GuardedRegion() = default;
    GuardedRegion(const GuardedRegion &) = delete;
    GuardedRegion &operator=(const GuardedRegion &) = delete;
    ~GuardedRegion() { Release(); }
    bool Allocate(uint32_t size);  // zeroed region, patterned watch
    void Release();
    bool WatchIntact() const;
};

// One bytecode module in a slot of its own. The data region is this record's.
struct Module {
    VirtualMachine       vm = {};
    std::vector<uint8_t> image;
    GuardedRegion        region;
    std::vector<int32_t> jumpTargets;
    std::string          name;
    bool                 ready = false;
    bool                 probe = false;  // served by the virtual machine's probe dispatcher
    bool                 reserved = false;  // set before loading: the region in VM_ReserveDataRegion's reservation

    ~Module();
    const VmHeader *Header() const { return (const VmHeader *)image.data(); }
    uint8_t *Data() { return vm.dataBase; }
};

// Loads the image into m as VM_Create does (region, data, jump targets).
bool LoadModule(Module &m, const std::string &path, VmSystemCall dispatcher = nullptr);
// Prepares the back end: true when it accepted the code.
bool PrepareInterpreted(Module &m);
bool PrepareCompiled(Module &m);

// The dispatcher of every test module (see vmgen.py for its system calls).
intptr_t TestDispatcher(intptr_t *args);

// What the dispatcher saw.
struct SyscallLog {
    std::vector<int32_t> values;  // system call 1
    int                  counts[128];
    int                  misaligned;  // calls made with rsp not 16-byte aligned
};
extern SyscallLog syscallLog;
void ResetSyscallLog();

// Calls the module (call number, one argument). ok is false when an error
// landed on the recovery point; error then holds its text.
struct RunResult {
    bool        ok;
    int32_t     value;
    std::string error;
};
RunResult CallModule(Module &m, int callNumber, int arg = 0);
RunResult CallModule(Module &m, const std::vector<int32_t> &arguments);  // call number first

// Text printed while fn runs.
std::string CapturePrints(void (*fn)(void *), void *context);

}  // namespace vmjit
