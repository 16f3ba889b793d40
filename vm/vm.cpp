// The three module slots: creating and freeing modules, loading bytecode
// images with their jump tables and symbols, native libraries, the call into
// a module, module pointer checks, and the "vminfo" / "vmprofile" commands.
//
// [SECTION] slots and cvars      VM_Init, VM_FindByName, forced unload
// [SECTION] image loading        VM_LoadImage, VM_LoadYVM, VM_LoadJumpTableFile, VM_LoadSymbols
// [SECTION] life cycle           VM_Create, VM_CreateFromImage, VM_Free, VM_FreeAll, VM_Restart
// [SECTION] calls and pointers   VM_Call, VM_CheckDataRange, VM_ArgPointer
// [SECTION] commands             vminfo, vmprofile
#include <cstdlib>
#include <cstring>

#include "core/byte_reader.h"
#include "core/checksum.h"
#include "core/core.h"
#include "core/sys.h"
#include "vm/vm_local.h"
#include "filesystem/filesystem.h"

static VirtualMachine vm_table[VM_SLOT_COUNT];
static const char *const vm_slotNames[VM_SLOT_COUNT] = {"yagame", "cgame", "ui"};
// The names the commands accept for the slots.
static const char *const vm_commandNames[VM_SLOT_COUNT] = {"game", "cgame", "ui"};

static int vm_debugLevel;
static bool vm_forcedUnload;
static bool (*vm_compile)(VirtualMachine *vm, const VmHeader *header) = VM_CompileX86;

// What a load holds while it runs, for its drop clean-up entry: a drop in the
// middle of reading, checking or compiling an image leaves the slot free and the
// hunk as it was.
struct VmLoad {
    VirtualMachine *vm;     // the slot being created; none for a restart, whose slot stays
    void           *file;   // the image file while it is held
    HunkPosition    hunk;   // where the hunk stood before the slot took any of it
};
static VmLoad vm_loads[VM_SLOT_COUNT];

static void VM_Info_f();
static void VM_Profile_f();

// ===========================================================================
// [SECTION] slots and cvars
// ===========================================================================

void VM_Init() {
    Cvar_Get("vm_game", "2", CVAR_ARCHIVE | CVAR_PROTECTED);
    Cvar_Get("vm_cgame", "2", CVAR_ARCHIVE | CVAR_ROM | CVAR_PROTECTED);
    Cvar_Get("vm_ui", "2", CVAR_ARCHIVE | CVAR_PROTECTED);
    Cmd_AddCommand("vmprofile", VM_Profile_f);
    Cmd_AddCommand("vminfo", VM_Info_f);
    memset(vm_table, 0, sizeof(vm_table));
}

static int SlotForName(const char *name) {
    for (int i = 0; i < VM_SLOT_COUNT; i++)
        if (!Y_stricmp(name, vm_commandNames[i]))
            return i;
    return -1;
}

VirtualMachine *VM_FindByName(const char *name) {
    int slot = name ? SlotForName(name) : -1;
    if (slot < 0 || !vm_table[slot].name[0])
        return nullptr;
    return &vm_table[slot];
}

void VM_BeginForcedUnload() { vm_forcedUnload = true; }

// A call abandoned by the error path never unwound its slot: whatever
// survives starts clean again.
void VM_EndForcedUnload() {
    vm_forcedUnload = false;
    for (VirtualMachine &vm : vm_table) {
        if (!vm.name[0])
            continue;
        vm.callLevel = 0;
        if (vm.dataBase)
            vm.programStack = (int32_t)(vm.dataMask + 1);
    }
}

void VM_SetDebugLevel(int level) { vm_debugLevel = level; }

bool VM_IsNative(const VirtualMachine *vm) { return vm && vm->dataBase == nullptr; }

bool VM_ForcesDataMask(const VirtualMachine *vm) { return vm && vm->forceDataMask; }

uint32_t VM_DataSize(const VirtualMachine *vm) { return vm && vm->dataBase ? vm->dataMask + 1 : 0; }

int VM_HiddenCvarFlags(const VirtualMachine *vm) { return vm ? vm->hiddenCvarFlags : 0; }

// Freed modules leave their reservation and executable buffer here for the
// next module that fits: a server's map restart or a client's module reload
// then starts without mapping and faulting in its memory again. A spare
// reservation is cleared when it comes back (all zero), a spare buffer is
// writable and no longer executable; VM_Shutdown releases them.
struct VmSpareRegion {
    uint8_t *base;      // none: the entry is free
    size_t   reserved;
    size_t   committed;
};
struct VmSpareCode {
    uint8_t *base;
    size_t   size;      // whole pages
};
static VmSpareRegion vm_spareRegions[VM_SLOT_COUNT];
static VmSpareCode vm_spareCode[VM_SLOT_COUNT];
constexpr size_t VM_PAGE = 4096;

bool VM_ReserveDataRegion(VirtualMachine *vm, uint32_t size) {
#if defined(__x86_64__) || defined(_M_X64)
    const size_t alloc = (size_t)size + VM_DATA_GUARD;
    const size_t lead = (VM_PAGE - alloc % VM_PAGE) % VM_PAGE;  // the guard bytes end on a page boundary
    // past the 4 GB, 2 GB more for the positive displacements compiled code
    // adds to a 32-bit address
    const size_t reserve =
        (lead + ((size_t)1 << 32) + ((size_t)1 << 31) + VM_PAGE + 0xFFFF) & ~(size_t)0xFFFF;
    const size_t commit = lead + alloc;
    uint8_t *base = nullptr;
    // a spare of the same commit first: it needs no protection change
    VmSpareRegion *spare = nullptr;
    for (VmSpareRegion &s : vm_spareRegions) {
        if (s.base && s.reserved == reserve && (!spare || s.committed == commit))
            spare = &s;
    }
    if (spare) {
        base = spare->base;
        if (!Sys_CommitGuardedMemory(base, spare->committed, commit)) {
            Sys_ReleaseGuardedMemory(base, reserve);
            base = nullptr;
        }
        *spare = VmSpareRegion{};
    }
    if (!base)
        base = (uint8_t *)Sys_ReserveGuardedMemory(reserve, commit);
    if (!base)
        return false;
    vm->dataReservation = base;
    vm->dataReserved = reserve;
    vm->dataCommitted = commit;
    vm->dataBase = base + lead;
    vm->dataAlloc = (int32_t)alloc;
    return true;
#else
    (void)vm;
    (void)size;
    return false;
#endif
}

// Kept only when it is cleared: a spare holds nothing of its last module.
void VM_ReleaseDataRegion(VirtualMachine *vm) {
    uint8_t *base = vm->dataReservation;
    if (base) {
        VmSpareRegion *spare = nullptr;
        for (VmSpareRegion &s : vm_spareRegions) {
            if (!s.base)
                spare = &s;
        }
        if (spare && Sys_ClearGuardedMemory(base, vm->dataCommitted))
            *spare = VmSpareRegion{base, vm->dataReserved, vm->dataCommitted};
        else
            Sys_ReleaseGuardedMemory(base, vm->dataReserved);
    }
    vm->dataReservation = nullptr;
    vm->dataReserved = vm->dataCommitted = 0;
}

uint8_t *VM_AllocateCodeBuffer(size_t size) {
    const size_t pages = (size + VM_PAGE - 1) & ~(VM_PAGE - 1);
    for (VmSpareCode &s : vm_spareCode) {
        if (s.base && s.size == pages) {
            uint8_t *code = s.base;
            s = VmSpareCode{};
            return code;
        }
    }
    return (uint8_t *)Sys_AllocateCodeMemory(size);
}

// The buffer may be executable: it is made writable (and so no longer
// executable) before it waits for the next module, and cleared where the next
// one may write less than its last one did.
void VM_ReleaseCodeBuffer(uint8_t *code, size_t size) {
    if (!code)
        return;
    const size_t pages = (size + VM_PAGE - 1) & ~(VM_PAGE - 1);
    VmSpareCode *spare = nullptr;
    for (VmSpareCode &s : vm_spareCode) {
        if (!s.base)
            spare = &s;
    }
    if (spare && Sys_MakeCodeWritable(code, pages)) {
        memset(code, 0, pages);
        *spare = VmSpareCode{code, pages};
    } else {
        Sys_FreeCodeMemory(code, size);
    }
}

void VM_Shutdown() {
    for (VmSpareRegion &s : vm_spareRegions) {
        if (s.base)
            Sys_ReleaseGuardedMemory(s.base, s.reserved);
        s = VmSpareRegion{};
    }
    for (VmSpareCode &s : vm_spareCode) {
        if (s.base)
            Sys_FreeCodeMemory(s.base, s.size);
        s = VmSpareCode{};
    }
}

static void ClearSlot(VirtualMachine *vm) {
    VM_ReleaseDataRegion(vm);
    memset(vm, 0, sizeof(*vm));
}

void VM_SetCompiler(bool (*compile)(VirtualMachine *vm, const VmHeader *header)) {
    vm_compile = compile ? compile : VM_CompileX86;
}

static void VM_AbandonLoad(void *arg) {
    VmLoad *load = (VmLoad *)arg;
    if (load->file)
        FS_FreeFile(load->file);
    load->file = nullptr;
    VirtualMachine *vm = load->vm;
    load->vm = nullptr;
    if (!vm)
        return;
    if (vm->destroy)
        vm->destroy(vm);   // a compiler that raised after taking its buffer
    if (vm->dllHandle)
        Sys_UnloadDll(vm->dllHandle);
    ClearSlot(vm);
    Hunk_RestorePosition(&load->hunk);
}

// Starts the load record of a slot and its drop clean-up entry; the depth to pop.
static int VM_BeginLoad(VmLoad *load, VirtualMachine *vm) {
    load->vm = vm;
    load->file = nullptr;
    Hunk_GetPosition(&load->hunk);
    return Com_PushDropCleanup(VM_AbandonLoad, load);
}

static void VM_EndLoad(VmLoad *load, int depth) {
    Com_PopDropCleanup(depth);
    load->vm = nullptr;
    load->file = nullptr;
}

// ===========================================================================
// [SECTION] image loading
// ===========================================================================

// Bytes of jump targets in "vm/<name>.jts" for an image, or -1. Without a
// buffer it only measures (a file of this image's pack, silently); with one
// it checks the header and reads the targets, printing every refusal.
static int VM_LoadJumpTableFile(const char *name, uint32_t imageCrc, int32_t *buffer,
                                int capacity, int imagePack) {
    char path[MAX_QPATH];
    Com_sprintf(path, sizeof(path), "vm/%s.jts", name);
    if (buffer)
        Com_Print("Loading jts file %s...\n", path);
    void *file = nullptr;
    int size = FS_ReadFile(path, &file);
    if (size < 0 || !file) {
        if (buffer)
            Com_Print(" not found.\n");
        return -1;
    }
    int pack = FS_LastPakIndex;
    int result = -1;
    const uint8_t *bytes = (const uint8_t *)file;
    if (pack != imagePack) {
        // a table from another pack could steer a trusted image's jumps
        Com_DeveloperPrint(" invalid pak index %i (expecting %i) for %s.\n", pack, imagePack, path);
    } else if (!buffer) {
        result = size >= 8 ? size - 8 : 0;
    } else if (size < 8) {
        Com_Print(" bad filesize %i for %s.\n", size, path);
    } else {
        uint32_t crc = Com_LoadLittle32(bytes);
        int32_t length = (int32_t)Com_LoadLittle32(bytes + 4);
        if (crc != imageCrc) {
            Com_Print(" crc32 mismatch: %08X <-> %08X.\n", crc, imageCrc);
        } else if (length < 0 || length != size - 8 || length / 4 > capacity) {
            // (the file may have changed since it was measured)
            Com_Print(" bad file header.\n");
        } else {
            for (int i = 0; i < length / 4; i++)
                buffer[i] = (int32_t)Com_LoadLittle32(bytes + 8 + 4 * i);
            result = length;
        }
    }
    FS_FreeFile(file);
    return result;
}

// The fingerprint published in "tolvak_<name>_crc".
static uint32_t ImageFingerprint(const void *image, int size) {
    uint32_t v = Com_MD4BlockChecksum(image, size) ^ 0x7F4A7C15u;
    v = (v ^ (v >> 16)) * 0x85EBCA6Bu;
    v = (v ^ (v >> 13)) * 0xC2B2AE35u;
    return v ^ (v >> 16);
}

// Checks an image in memory and fills the data region (allocating it, or
// reusing it on a restart). The image's header is rewritten in host order for
// the back ends. False after printing why; the caller keeps the buffer. A
// region for compiled code is reserved where that can be had (the interpreter
// gains nothing from it and starts faster on the hunk).
static bool VM_LoadImage(VirtualMachine *vm, void *file, int size, bool allocate, bool reserve,
                         int imagePack) {
    const uint8_t *bytes = (const uint8_t *)file;
    char error[128];
    error[0] = 0;

    VmHeader h;
    memset(&h, 0, sizeof(h));
    int32_t magic = size >= 4 ? (int32_t)Com_LoadLittle32(bytes) : 0;
    if (size < VM_HEADER_VER1_SIZE) {
        Com_sprintf(error, sizeof(error), "truncated image header (%i bytes long)", size);
    } else if (magic != VM_MAGIC_VER1 && magic != VM_MAGIC_VER2) {
        Com_sprintf(error, sizeof(error), "bad file magic %08x", (unsigned)magic);
    } else if (size < VM_HEADER_VER2_SIZE) {  // for both magics
        Com_sprintf(error, sizeof(error), "truncated image header (%i bytes long)", size);
    } else {
        int32_t *fields = &h.magic;
        int n = magic == VM_MAGIC_VER2 ? 9 : 8;
        for (int i = 0; i < n; i++)
            fields[i] = (int32_t)Com_LoadLittle32(bytes + 4 * i);
        // every sum in 64 bits, every field non-negative: the fields come from downloads
        const int64_t fileSize = size;
        const int64_t dataEnd = (int64_t)h.dataOffset + h.dataLength;
        if (h.codeOffset < 0 || h.codeOffset >= fileSize)
            Com_sprintf(error, sizeof(error), "bad code segment offset %i", h.codeOffset);
        else if (h.codeLength <= 0 || (int64_t)h.codeOffset + h.codeLength > fileSize)
            Com_sprintf(error, sizeof(error), "bad code segment length %i", h.codeLength);
        else if (h.instructionCount <= 0 || h.instructionCount > h.codeLength)
            Com_sprintf(error, sizeof(error), "bad instruction count %i", h.instructionCount);
        else if ((int64_t)h.dataOffset != (int64_t)h.codeOffset + h.codeLength ||
                 h.dataOffset >= fileSize)
            Com_sprintf(error, sizeof(error), "bad data segment offset %i", h.dataOffset);
        else if (h.dataLength < 0 || dataEnd > fileSize)
            Com_sprintf(error, sizeof(error), "bad data segment length %i", h.dataLength);
        else if (magic == VM_MAGIC_VER2 &&
                 (h.litLength < 0 || h.jtrgLength < 0 ||
                  fileSize != dataEnd + h.litLength + h.jtrgLength))
            Com_sprintf(error, sizeof(error), "bad lit/jtrg segment length");
        else if (magic == VM_MAGIC_VER1 && (h.litLength < 0 || fileSize != dataEnd + h.litLength))
            Com_sprintf(error, sizeof(error), "bad lit segment length %i", h.litLength);
        else if (h.bssLength < 0)
            Com_sprintf(error, sizeof(error), "bad bss segment length %i", h.bssLength);
    }
    if (error[0]) {
        Com_Print("^1%s\n", error);
        return false;
    }

    vm->crc32 = Y_Crc32(file, (size_t)size);
    if (magic == VM_MAGIC_VER2)
        Com_Print("...which has vmMagic VM_MAGIC_VER2\n");

    int64_t total = (int64_t)h.dataLength + h.litLength + h.bssLength;
    int64_t region = 1;
    while (region < total + VM_PROGRAM_STACK_SIZE)
        region <<= 1;
    if (region >= ((int64_t)1 << 31)) {
        Com_Print("^1%s: data segment is too large\n", "VM_LoadYVM");
        return false;
    }
    vm->dataLength = (int32_t)total;

    if (allocate) {
        if (!reserve || !VM_ReserveDataRegion(vm, (uint32_t)region)) {
            vm->dataAlloc = (int32_t)region + VM_DATA_GUARD;
            vm->dataBase = (uint8_t *)Hunk_Alloc(vm->dataAlloc, HUNK_PREFER_HIGH);
        }
        vm->dataMask = (uint32_t)region - 1;
    } else {
        if (region + VM_DATA_GUARD != vm->dataAlloc) {
            Com_Print("^3Warning: Data region size of %s not matching afterVM_Restart()\n",
                      vm->fileName);
            return false;
        }
        memset(vm->dataBase, 0, (size_t)vm->dataAlloc);
    }

    char cvarName[MAX_QPATH];
    char value[16];
    Com_sprintf(cvarName, sizeof(cvarName), "tolvak_%s_crc", vm->name);
    Com_sprintf(value, sizeof(value), "%u", ImageFingerprint(file, size));
    if (Cvar_Find(cvarName))
        Cvar_Set(cvarName, value);
    else
        Cvar_Get(cvarName, value, CVAR_ROM);
    Com_Print("...checksum: %s\n", value);

    memcpy(vm->dataBase, bytes + h.dataOffset, (size_t)h.dataLength + (size_t)h.litLength);

    if (magic == VM_MAGIC_VER2) {
        int count = h.jtrgLength / 4;
        const uint8_t *segment = bytes + h.dataOffset + h.dataLength + h.litLength;
        Com_Print("Loading %d jump table targets\n", count);
        if (allocate) {
            static int32_t emptyList[1];  // a list that exists but is empty
            vm->jumpTargets = count ? (int32_t *)Hunk_Alloc(count * 4, HUNK_PREFER_HIGH) : emptyList;
            vm->numJumpTargets = count;
        } else if (count != vm->numJumpTargets) {
            Com_Print("^3Warning: Jump table size of %s not matching after VM_Restart()\n",
                      vm->fileName);
            return false;
        }
        for (int i = 0; i < count; i++)
            vm->jumpTargets[i] = (int32_t)Com_LoadLittle32(segment + 4 * i);
    } else {
        int length = VM_LoadJumpTableFile(vm->name, vm->crc32, nullptr, 0, imagePack);
        if (length >= 0) {
            int count = length / 4;
            Com_Print("Loading %d external jump table targets\n", count);
            if (!allocate && vm->jumpTargets && vm->numJumpTargets != count)
                Com_Print("^3Reload jts file\n");
            if (allocate || !vm->jumpTargets || vm->numJumpTargets != count) {
                static int32_t emptyList[1];
                vm->jumpTargets = count ? (int32_t *)Hunk_Alloc(count * 4, HUNK_PREFER_HIGH) : emptyList;
            }
            vm->numJumpTargets = count;
            if (VM_LoadJumpTableFile(vm->name, vm->crc32, vm->jumpTargets, count, imagePack) < 0) {
                vm->jumpTargets = nullptr;
                vm->numJumpTargets = 0;
            }
        }
    }

    // the back ends read the checked, host-order header from the file's start
    memcpy(file, &h, magic == VM_MAGIC_VER2 ? VM_HEADER_VER2_SIZE : VM_HEADER_VER1_SIZE);
    return true;
}

// Reads "vm/<name>.yvm" and loads it. Returns the file, also kept in load->file
// for the drop clean-up (free it with FS_FreeFile), or none after printing why.
static VmHeader *VM_LoadYVM(VirtualMachine *vm, bool allocate, bool reserve, VmLoad *load) {
    Com_sprintf(vm->fileName, sizeof(vm->fileName), "vm/%s.yvm", vm->name);
    Com_Print("Loading vm file %s...\n", vm->fileName);
    int size = FS_ReadFile(vm->fileName, &load->file);
    if (size < 0 || !load->file) {
        Com_Print("Failed.\n");
        load->file = nullptr;
        return nullptr;
    }
    if (!VM_LoadImage(vm, load->file, size, allocate, reserve, FS_LastPakIndex)) {
        FS_FreeFile(load->file);
        load->file = nullptr;
        return nullptr;
    }
    return (VmHeader *)load->file;
}

static bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static int ParseHex(const char *text) {
    uint32_t v = 0;
    for (; *text; text++) {
        char c = *text;
        if (!IsHexDigit(c))
            continue;
        v = v * 16 + (uint32_t)(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return (int)v;
}

// Next whitespace-separated token of the map text into out; false at the end.
static bool NextToken(const char **cursor, char *out, int size) {
    const char *p = *cursor;
    while (*p && (unsigned char)*p <= ' ')
        p++;
    if (!*p)
        return false;
    int n = 0;
    while (*p && (unsigned char)*p > ' ') {
        if (n < size - 1)
            out[n++] = *p;
        p++;
    }
    out[n] = 0;
    *cursor = p;
    return true;
}

// Symbols are a debugging aid: a map file too large for the hunk, or with more
// symbols than any module has functions, is cut or skipped with a warning and
// never stops the module from loading.
static void VM_LoadSymbols(VirtualMachine *vm) {
    constexpr int VM_MAX_SYMBOLS = 65536;
    constexpr int VM_MAX_SYMBOL_FILE = 8 << 20;   // 65536 lines of the longest names, with room to spare
    if (!com_developer || !com_developer->integer)
        return;
    char path[MAX_QPATH];
    Com_sprintf(path, sizeof(path), "vm/%s.map", vm->name);
    int size = FS_ReadFile(path, nullptr);
    if (size < 0) {
        Com_Print("Couldn't load symbol file: %s\n", path);
        return;
    }
    // The text goes on the temporary hunk and leaves room for the symbols, which
    // take at most half of what is left after it.
    const int remaining = Hunk_MemoryRemaining();
    if (size > VM_MAX_SYMBOL_FILE || size >= remaining / 4) {
        Com_Print("WARNING: symbol file %s is too large (%i bytes), symbols skipped\n", path, size);
        return;
    }
    void *file = nullptr;
    size = FS_ReadFile(path, &file);
    if (size < 0 || !file) {
        Com_Print("Couldn't load symbol file: %s\n", path);
        return;
    }
    const int budget = Hunk_MemoryRemaining() / 2;
    const int before = Hunk_MemoryRemaining();
    const char *cursor = (const char *)file;  // the file system ends buffers with a 0 byte
    VmSymbol **tail = &vm->symbols;
    int count = 0;
    char segment[64], value[64], name[MAX_QPATH];
    while (NextToken(&cursor, segment, sizeof(segment))) {
        if (!NextToken(&cursor, value, sizeof(value)) || !NextToken(&cursor, name, sizeof(name))) {
            Com_Print("WARNING: incomplete line at end of file\n");
            break;
        }
        if (ParseHex(segment) != 0)
            continue;
        int length = (int)strlen(name);
        int need = ((int)sizeof(VmSymbol) + length + 63) & ~63;   // the hunk's rounding
        if (count == VM_MAX_SYMBOLS || before - Hunk_MemoryRemaining() + need > budget) {
            Com_Print("WARNING: %s: symbols after the first %i skipped\n", path, count);
            break;
        }
        VmSymbol *symbol = (VmSymbol *)Hunk_Alloc((int)sizeof(VmSymbol) + length, HUNK_PREFER_HIGH);
        symbol->value = ParseHex(value);
        Y_strncpyz(symbol->name, name, length + 1);
        *tail = symbol;
        tail = &symbol->next;
        count++;
    }
    vm->numSymbols = count;
    Com_Print("%i symbols parsed from %s\n", count, path);
    FS_FreeFile(file);
}

// ===========================================================================
// [SECTION] life cycle
// ===========================================================================

// Compiles or prepares the interpreter for a loaded image; false when
// neither back end takes it (printed).
static bool PrepareBackEnd(VirtualMachine *vm, const VmHeader *header, VmMode mode) {
    vm->instructionCount = header->instructionCount;
    vm->codeLength = header->codeLength;
    vm->compiled = false;
    vm->programStack = (int32_t)(vm->dataMask + 1);
    vm->stackBottom = (int32_t)vm->dataMask - VM_STACK_BOTTOM_OFFSET;
    if (mode == VM_MODE_COMPILED && vm_compile(vm, header))
        vm->compiled = true;
    if (!vm->compiled && !VM_PrepareInterpreter2(vm, header))
        return false;
    return true;
}

VirtualMachine *VM_Create(VmSlot slot, VmSystemCall systemCall, VmDllSyscall dllSyscall,
                          VmMode mode) {
    if (!systemCall)
        Com_Error(ERROR_FATAL, "VM_Create: bad parms");
    if ((unsigned)slot >= (unsigned)VM_SLOT_COUNT)
        Com_Error(ERROR_DROP, "VM_Create: bad vm index %i", (int)slot);

    const int remaining = Hunk_MemoryRemaining();
    VirtualMachine *vm = &vm_table[slot];
    if (vm->name[0]) {
        if (vm->index != slot)
            Com_Error(ERROR_DROP, "VM_Create: bad allocated vm index %i", (int)vm->index);
        return vm;
    }

    VmLoad *load = &vm_loads[slot];
    const int depth = VM_BeginLoad(load, vm);
    vm->index = slot;
    vm->systemCall = systemCall;
    vm->dllSyscall = dllSyscall;
    Y_strncpyz(vm->name, vm_slotNames[slot], sizeof(vm->name));
    vm->hiddenCvarFlags = CVAR_PRIVATE;

    if (mode == VM_MODE_NATIVE) {
        if (!Cvar_IntegerValue("fs_restrict")) {
            Com_Print("Loading dll file %s.\n", vm->name);
            void *entry = nullptr;
            vm->dllHandle = Sys_LoadDll(vm->name, &entry, (SysModuleSystemCall)dllSyscall);
            if (vm->dllHandle && entry) {
                vm->entryPoint = (VmMainFunction)entry;
                vm->hiddenCvarFlags = 0;
                vm->dataAlloc = -1;
                vm->dataMask = 0xFFFFFFFFu;
                vm->dataBase = nullptr;
                VM_EndLoad(load, depth);
                return vm;
            }
            Com_Print("Failed to load dll, looking for yvm.\n");
        }
        mode = VM_MODE_COMPILED;
    }

    VmHeader *header = VM_LoadYVM(vm, true, mode == VM_MODE_COMPILED, load);
    if (!header) {
        VM_EndLoad(load, depth);
        ClearSlot(vm);
        return nullptr;
    }
    const int prepared = PrepareBackEnd(vm, header, mode);
    FS_FreeFile(header);
    load->file = nullptr;
    if (!prepared) {
        VM_EndLoad(load, depth);
        ClearSlot(vm);
        return nullptr;
    }
    VM_LoadSymbols(vm);
    VM_EndLoad(load, depth);
    Com_Print("%s loaded in %d bytes on the hunk\n", vm->name, remaining - Hunk_MemoryRemaining());
    return vm;
}

VirtualMachine *VM_CreateFromImage(VmSlot slot, VmSystemCall systemCall, void *image, int size,
                                   VmMode mode, bool reserve) {
    VirtualMachine *vm = &vm_table[slot];
    if (vm->name[0])
        return vm;
    VmLoad *load = &vm_loads[slot];
    const int depth = VM_BeginLoad(load, vm);   // the image stays the caller's
    vm->index = slot;
    vm->systemCall = systemCall;
    Y_strncpyz(vm->name, vm_slotNames[slot], sizeof(vm->name));
    Com_sprintf(vm->fileName, sizeof(vm->fileName), "vm/%s.yvm", vm->name);
    vm->hiddenCvarFlags = CVAR_PRIVATE;
    const bool loaded = VM_LoadImage(vm, image, size, true, reserve && mode == VM_MODE_COMPILED, -1) &&
                        PrepareBackEnd(vm, (VmHeader *)image, mode);
    VM_EndLoad(load, depth);
    if (!loaded) {
        ClearSlot(vm);
        return nullptr;
    }
    return vm;
}

void VM_Free(VirtualMachine *vm) {
    if (!vm || !vm->name[0])
        return;
    if (vm->callLevel) {
        if (!vm_forcedUnload)
            Com_Error(ERROR_FATAL, "VM_Free(%s) on running vm", vm->name);
        Com_Print("forcefully unloading %s vm\n", vm->name);
    }
    if (vm->destroy)
        vm->destroy(vm);
    if (vm->dllHandle)
        Sys_UnloadDll(vm->dllHandle);
    ClearSlot(vm);
}

int VM_IsRunning(const VirtualMachine *vm) { return vm && vm->name[0] && vm->callLevel ? 1 : 0; }

void VM_FreeAll() {
    for (VirtualMachine &vm : vm_table)
        VM_Free(&vm);
}

// A native library has no image to reload; its record stays as it is. A
// failed reload leaves the record too, since its caller may still be running.
VirtualMachine *VM_Restart(VirtualMachine *vm) {
    if (!vm || !vm->name[0])
        return nullptr;
    if (!vm->dataBase)
        return vm;
    VmLoad *load = &vm_loads[vm->index];
    const int depth = VM_BeginLoad(load, nullptr);   // only the file is ours to release
    VmHeader *header = VM_LoadYVM(vm, false, false, load);
    if (header)
        FS_FreeFile(header);
    VM_EndLoad(load, depth);
    if (!header) {
        Com_Print("^1VM_Restart() failed\n");
        return nullptr;
    }
    Com_Print("VM_Restart()\n");
    return vm;
}

// ===========================================================================
// [SECTION] calls and pointers
// ===========================================================================

intptr_t VM_Call(VirtualMachine *vm, int argumentCount, int callNumber, int arg1, int arg2,
                 int arg3) {
    if (!vm || !vm->name[0])
        Com_Error(ERROR_FATAL, "VM_Call with NULL vm");
    if (vm_debugLevel)
        Com_Print("VM_Call( %d )\n", callNumber);
    if (argumentCount < 0)
        argumentCount = 0;
    if (argumentCount > VM_MAX_CALL_ARGS)
        argumentCount = VM_MAX_CALL_ARGS;

    vm->callLevel++;
    intptr_t result;
    if (vm->entryPoint) {
        result = vm->entryPoint(callNumber, arg1, arg2, arg3);
    } else {
        const int32_t args[1 + VM_MAX_CALL_ARGS] = {callNumber, arg1, arg2, arg3};
        if (vm->compiled)
            result = VM_CallCompiled(vm, argumentCount + 1, args);
        else
            result = VM_RunInterpreted(vm, argumentCount + 1, args);
    }
    vm->callLevel--;
    return result;
}

static void BoundsError() { Com_Error(ERROR_DROP, "program tried to bypass data segment bounds"); }

void VM_CheckDataRange(const VirtualMachine *vm, uint32_t offset, uint32_t length) {
    if (!vm->dataBase)
        return;
    const uint32_t mask = vm->dataMask;
    if ((offset | length) > mask || offset + length > mask)
        BoundsError();
}

void VM_CheckDataRange2(const VirtualMachine *vm, uint32_t offset1, uint32_t offset2,
                        uint32_t length) {
    if (!vm->dataBase)
        return;
    const uint32_t mask = vm->dataMask;
    if ((offset1 | offset2 | length) > mask || offset1 + length > mask || offset2 + length > mask)
        BoundsError();
}

void *VM_ArgPointer(const VirtualMachine *vm, intptr_t pointer, uint32_t length) {
    if (!pointer)
        return nullptr;
    if (!vm->dataBase)
        return (void *)pointer;
    VM_CheckDataRange(vm, (uint32_t)pointer, length);
    return vm->dataBase + ((uint32_t)pointer & vm->dataMask);
}

// ===========================================================================
// [SECTION] commands
// ===========================================================================

static void VM_Info_f() {
    Com_Print("Registered virtual machines:\n");
    for (const VirtualMachine &vm : vm_table) {
        if (!vm.name[0])
            continue;
        Com_Print("%s : ", vm.name);
        if (!vm.dataBase) {
            Com_Print("native\n");
            continue;
        }
        Com_Print(vm.compiled ? "compiled on load\n" : "interpreted\n");
        Com_Print("    code length : %7i\n", vm.codeLength);
        Com_Print("    table length: %7i\n", vm.instructionCount * 4);
        Com_Print("    data length : %7i\n", (int)(vm.dataMask + 1));
    }
}

static int CompareProfile(const void *a, const void *b) {
    const VmSymbol *sa = *(const VmSymbol *const *)a;
    const VmSymbol *sb = *(const VmSymbol *const *)b;
    return sa->profileCount < sb->profileCount ? -1 : sa->profileCount > sb->profileCount;
}

static void VM_Profile_f() {
    if (Cmd_ArgumentCount() < 2) {
        Com_Print("usage: %s <game|cgame|ui>\n", Cmd_Argument(0));
        return;
    }
    const char *name = Cmd_Argument(1);
    int slot = SlotForName(name);
    if (slot < 0) {
        Com_Print(" unknown VM name '%s'\n", name);
        return;
    }
    VirtualMachine *vm = &vm_table[slot];
    if (!vm->name[0]) {
        Com_Print(" %s is not running.\n", name);
        return;
    }
    if (!vm->numSymbols)
        return;
    VmSymbol **sorted = (VmSymbol **)Z_MallocGeneral(vm->numSymbols * (int)sizeof(VmSymbol *));
    double total = 0;
    int n = 0;
    for (VmSymbol *s = vm->symbols; s && n < vm->numSymbols; s = s->next) {
        sorted[n++] = s;
        total += s->profileCount;
    }
    qsort(sorted, (size_t)n, sizeof(sorted[0]), CompareProfile);
    for (int i = 0; i < n; i++) {
        int percent = total > 0 ? (int)(100.0 * sorted[i]->profileCount / total) : 0;
        Com_Print("%2i%% %9i %s\n", percent, sorted[i]->profileCount, sorted[i]->name);
        sorted[i]->profileCount = 0;
    }
    Com_Print("    %9.0f total\n", total);
    Z_Free(sorted);
}
