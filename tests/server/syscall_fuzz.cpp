// Hostile game-module system calls: a level runs with the test game module
// (interpreted, or the native library when the first byte says so) and the rest of
// the input is a stream of calls into the game's dispatcher with the arguments of
// tests/fuzz/syscall_stream.h. A drop error is the right answer to a bad call; a
// crash, a sanitizer report or a read or write past the region is not.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <dlfcn.h>

#include "fuzz/syscall_stream.h"
#include "server_fixture.h"
#include "vm_test_support.h"

namespace {

// The game's tables: engine calls, memory and math, the value lookup, the bot calls.
const int kRanges[] = {0, 45, 100, 113, 700, 700, 200, 211, 300, 318, 400, 423, 500, 581};

// A native library passes host memory and its own sizes, and is trusted with them:
// only the numbers that index the engine's tables are the engine's to check. These
// are the calls it is driven with, and the arguments that are its memory (a bit each).
struct NativeCall {
    int trap;
    unsigned pointers;
};
const NativeCall kNative[] = {
    {0, 1 << 1},  {2, 0},       {4, 1 << 1},  {6, 1 << 1},  {8, 0},       {13, 0},       {16, 1 << 2},
    {17, 1 << 2}, {18, 1 << 2}, {21, 1 << 2}, {23, 6},      {25, 1 << 1}, {26, 6},       {27, 6},
    {28, 1 << 1}, {29, 0},      {30, 1 << 1}, {31, 1 << 1}, {33, 14},     {35, 0},       {36, 1 << 2},
    {40, 0},      {42, 1 << 1}, {44, 14},     {45, 0},      {103, 0},     {104, 0},      {105, 0},
    {106, 0},     {110, 0},     {111, 0},     {209, 0},
};

// Whether the call is made; for the native library its memory arguments are made
// addresses inside the arena.
bool Prepared(int trap, const SyscallRegion &r, intptr_t *args) {
    if (trap == 14)   // executed command text would leave the harness
        return false;
    if (!r.native)
        return true;
    for (const NativeCall &c : kNative) {
        if (c.trap != trap)
            continue;
        for (int i = 1; i < VM_SYSCALL_ARG_COUNT; i++) {
            uintptr_t v = (uintptr_t)args[i];
            bool inside = v >= (uintptr_t)r.base && v < (uintptr_t)(r.base + r.size);
            if ((c.pointers >> i & 1) && v && !inside)
                args[i] = (intptr_t)(r.base + (uint32_t)v % (r.size - 64));
        }
        return true;
    }
    return false;
}

uint8_t arena[0x20000 + 0x10000];

VmMode runningMode = VM_MODE_COMPILED;
SyscallSnapshot snapshot;

bool Level(VmMode mode) {
    if (com_sv_running->integer && gvm && runningMode == mode)
        return true;
    snapshot.Forget();
    StartLevel(mode);
    // A module left broken by earlier calls can drop in its own shutdown as the new
    // level starts; that drop frees it, and the next start loads a fresh one.
    if (!com_sv_running->integer || !gvm)
        StartLevel(mode);
    runningMode = mode;
    return com_sv_running->integer && gvm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started;
    if (!started) {
        started = true;
        ServerTestStart();
        // The library's coverage counters must outlive the engine's unload of it.
        if (!dlopen((GameDir() + "/" SERVER_NATIVE_NAME).c_str(), RTLD_NOW | RTLD_NODELETE))
            abort();
    }
    if (size < 2)
        return 0;
    VmMode mode = data[0] % 8 == 7 ? VM_MODE_NATIVE : VM_MODE_INTERPRETED;
    SyscallStream in{data + 1, data + size};
    // A dropped call ends the level; a few restarts an input keep each run short.
    int restarts = 0;
    for (int calls = 0; calls < 64 && in.More(); calls++) {
        bool up = com_sv_running->integer && gvm;
        if (!up && ++restarts > 8)
            break;
        if (!Level(mode)) {
            // a call may have opened the map for writing, which modules may do:
            // the level then cannot start until the map is back
            ServerTestInstallMaps();
            if (!Level(mode))
                abort();
        }
        SyscallRegion region;
        if (VM_IsNative(gvm)) {
            region = SyscallRegion{arena, 0x20000, 0, 0x20000 - 0x4000, true};
        } else {
            snapshot.Restore(gvm);
            region = SyscallRegionOf(gvm);
        }
        int trap = SyscallTrap(in, kRanges, (int)(sizeof(kRanges) / sizeof(kRanges[0]) / 2));
        static intptr_t args[VM_SYSCALL_ARG_COUNT];
        SyscallArguments(in, region, args, trap);
        if (!Prepared(trap, region, args))
            continue;
        PrintCapture capture;
        SyscallPoison(region, true);
        bool dropped = RaisesDrop([] { SV_GameSystemCall(args); });
        SyscallPoison(region, false);
        (void)dropped;
    }
    return 0;
}
