// Hostile system-call arguments from a fuzzed stream, for the game, cgame and UI
// dispatchers. Each call is a table pick and up to ten arguments, each a kind byte
// and what that kind reads: small and raw numbers, the values at the bounds,
// offsets at and past the region's end, records in free stack room filled from
// the stream, texts (terminated or running into the region's end). While the call
// runs, the guard bytes after the region are poisoned, so a read or write past the
// region is a sanitizer report, not a silent hit on the guard.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "vm/vm.h"
#include "vm/vm_local.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SYSCALL_STREAM_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SYSCALL_STREAM_ASAN 1
#endif
#ifdef SYSCALL_STREAM_ASAN
#include <sanitizer/asan_interface.h>
#endif

struct SyscallStream {
    const uint8_t *p, *end;

    bool More() const { return p < end; }
    uint8_t Byte() { return p < end ? *p++ : 0; }
    uint32_t Word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; i++)
            w |= (uint32_t)Byte() << (8 * i);
        return w;
    }
};

// The module's region as the dispatchers see it; for a native module, a host arena
// stands in and every offset is made a host address inside it.
struct SyscallRegion {
    uint8_t *base;
    uint32_t size;
    uint32_t guard;     // poisoned bytes after the region
    uint32_t scratch;   // free room (the program stack between calls)
    bool     native;
};

inline SyscallRegion SyscallRegionOf(const VirtualMachine *vm) {
    SyscallRegion r{};
    r.base = vm->dataBase;
    r.size = vm->dataMask + 1;
    r.guard = (uint32_t)vm->dataAlloc - r.size;
    r.scratch = r.size - 0x4000;
    return r;
}

// The module's memory as it was after its start, put back before each call: what a
// call writes into the module's own data would otherwise make the module itself
// misbehave later (in its shutdown during a drop, say), which is not what is tested.
struct SyscallSnapshot {
    const VirtualMachine *vm = nullptr;
    uint8_t *bytes = nullptr;
    uint32_t size = 0;

    // After a module restart: the next Restore takes a new copy.
    void Forget() { vm = nullptr; }

    void Restore(const VirtualMachine *current) {
        if (current != vm || !current->dataBase || current->dataMask + 1 != size) {
            free(bytes);
            vm = current;
            size = current->dataBase ? current->dataMask + 1 : 0;
            bytes = size ? (uint8_t *)malloc(size) : nullptr;
            if (bytes)
                memcpy(bytes, current->dataBase, size);
            return;
        }
        memcpy(current->dataBase, bytes, size);
    }
};

inline void SyscallPoison(const SyscallRegion &r, bool on) {
#ifdef SYSCALL_STREAM_ASAN
    if (on)
        __asan_poison_memory_region(r.base + r.size, r.guard);
    else
        __asan_unpoison_memory_region(r.base + r.size, r.guard);
#else
    (void)r;
    (void)on;
#endif
}

// Texts a module might name: cvars of the test's own prefix, files, models, keys,
// extension names, and a long one.
inline const char *SyscallText(uint8_t n) {
    static char longText[3000];
    if (!longText[0]) {
        memset(longText, 'x', sizeof(longText) - 1);
        memcpy(longText, "fz_long", 7);
    }
    static const char *const texts[] = {
        "", "fz_a", "fz_b", "*1", "*0", "*99", "fz.txt", "fz/dir/file.dat", "../escape.txt", "maps/srvtest.bsp",
        "maps/none.bsp", "models/a.md3", "sound/a.wav", "gfx/2d/a", "SVF_SELF_PORTAL2_ZNR",
        "trap_R_AddRefEntityToScene2", "trap_R_AddLinearLightToScene_ZNR", "trap_IsRecordingDemo", "+attack", "fz_a\\1",
        "\\fz_a\\1\\fz_b\\2", "fonts/a", "scripts/a.txt", "cs 1 x", longText, "vm/x.yvm", "^1colour", "a\nb",
    };
    return texts[n % (sizeof(texts) / sizeof(texts[0]))];
}

// One argument. `room` is how far into scratch the records already go.
inline intptr_t SyscallArgument(SyscallStream &in, const SyscallRegion &r, uint32_t &room) {
    uint8_t kind = in.Byte();
    uint32_t size = r.size;
    uint32_t value;
    bool pointer = true;
    switch (kind % 9) {
    case 0:
        value = (uint32_t)(int32_t)(int8_t)in.Byte();
        pointer = false;
        break;
    case 1:
        value = in.Word();
        pointer = false;
        break;
    case 2: {
        static const uint32_t specials[] = {0, 1, 0xffffffffu, 0x80000000u, 0x7fffffffu, 0x40000000u, 0x10000, 1024,
                                            1023, 64, 63, 256, 255, 0xfffffffcu, 0xffffu, 0x10000000u};
        value = specials[in.Byte() % (sizeof(specials) / sizeof(specials[0]))];
        pointer = false;
        break;
    }
    case 3:   // at or just before the end, a record straddles it
        value = size - in.Byte();
        break;
    case 4:   // at or past the end
        value = size + (uint32_t)in.Byte() * 4;
        break;
    case 5: {   // a record in free room, its bytes from the stream
        uint32_t length = in.Byte();
        if (room + length + 64 > 0x3000)
            room = 0;
        value = r.scratch + room;
        for (uint32_t i = 0; i < length; i++)
            r.base[value + i] = in.Byte();
        room += (length + 64) & ~3u;
        break;
    }
    case 6: {   // a text from the list
        const char *text = SyscallText(in.Byte());
        uint32_t length = (uint32_t)strlen(text) + 1;
        if (room + length > 0x3000)
            room = 0;
        value = r.scratch + room;
        memcpy(r.base + value, text, length);
        room += (length + 3) & ~3u;
        break;
    }
    case 7: {   // a text that runs into the region's end without a terminator
        uint32_t length = 1 + in.Byte();
        memset(r.base + size - length, 'A' + (length % 26), length);
        value = size - length;
        break;
    }
    default:   // an offset anywhere
        value = in.Word() & (size * 2 - 1);
        break;
    }
    if (!pointer || !r.native)
        return (intptr_t)(int32_t)value;
    // A native module passes host addresses; it is trusted with them, so they stay
    // inside the arena (null stays null). Numbers stay numbers.
    if (!value)
        return 0;
    return (intptr_t)(r.base + (value % (size - 64)));
}

// The trap number: one of the table's, or one just past a range.
inline int SyscallTrap(SyscallStream &in, const int *ranges, int rangeCount) {
    uint8_t pick = in.Byte();
    uint8_t offset = in.Byte();
    const int *range = ranges + 2 * (pick % rangeCount);
    int span = range[1] - range[0] + 1;
    if (offset == 0xff)
        return range[1] + 1;
    if (offset == 0xfe)
        return range[0] - 1;
    return range[0] + offset % span;
}

inline int SyscallArguments(SyscallStream &in, const SyscallRegion &r, intptr_t *args, int trap) {
    memset(args, 0, sizeof(intptr_t) * VM_SYSCALL_ARG_COUNT);
    args[0] = trap;
    uint32_t room = 0;
    int count = in.Byte() % 11;
    for (int i = 1; i <= count; i++)
        args[i] = SyscallArgument(in, r, room);
    return count;
}
