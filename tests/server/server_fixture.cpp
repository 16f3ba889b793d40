/*
 * Lets a test program drive the engine and read back what it prints. Game files are installed
 * once, levels start and stop through console commands, and Command and Frames catch drop errors
 * so the caller carries on. The packet functions at the end connect a test's recorder and made-up
 * datagrams to the network layer.
 */
#include "server_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "core/common_local.h"
#include "core/sys.h"
#include "net/net.h"
#include "vm_test_support.h"

// Shared by the tests and the benchmark, so no test framework here.
static void Install(const std::string &from, const std::string &to) {
    if (!CopyFile(from, to)) {
        fprintf(stderr, "cannot install %s as %s\n", from.c_str(), to.c_str());
        exit(1);
    }
}

void ServerTestInstallMaps() {
    Sys_MakeDirectory((GameDir() + "/maps").c_str());
    for (const char *map : {"srvtest.bsp", "slabs.bsp", "pvs.bsp"})
        Install(std::string(SERVER_GAME) + "/maps/" + map, GameDir() + "/maps/" + map);
}

void ServerTestStart() {
    static bool installed;
    // Runs on every call; the flag below guards only the copying and the two settings.
    VmTestStart("server_test");
    if (installed)
        return;
    installed = true;
    ServerTestInstallMaps();
    Install(std::string(SERVER_GAME) + "/vm/yagame.yvm", GameDir() + "/vm/yagame.yvm");
    Install(SERVER_NATIVE, GameDir() + "/" SERVER_NATIVE_NAME);
    Cvar_Set("sv_pure", "0");
    Cvar_Set("yg_logFrames", "1");   // the tests read the game's lines per frame and per command
}

std::string Command(const std::string &text, bool *dropped) {
    PrintCapture capture;
    // Static because the lambda below captures nothing; each call overwrites it.
    static std::string line;
    line = text;
    bool d = RaisesDrop([] { Cmd_ExecuteString(line.c_str()); });
    if (dropped)
        *dropped = d;
    std::string out = capture.text();
    if (d)
        out += "ERROR: " + std::string(Com_LastErrorText()) + "\n";
    return out;
}

const char *ModeName(VmMode mode) {
    switch (mode) {
    case VM_MODE_NATIVE: return "native";
    case VM_MODE_INTERPRETED: return "interpreted";
    default: return "compiled";
    }
}

std::string StartLevel(VmMode mode, const char *command) {
    // The module form has to be set before the command that starts the level.
    Cvar_Set("vm_game", Com_TempFormat("%i", (int)mode));
    return Command(std::string(command) + " srvtest");
}

void StopLevel() { Command("killserver"); }

std::string Frames(int msec, int count) {
    PrintCapture capture;
    static int length;
    length = msec;
    // A drop ends the run early, and unlike Command the error text is not added to the result.
    for (int i = 0; i < count; i++)
        if (RaisesDrop([] { SV_RunFrame(length); }))
            break;
    return capture.text();
}

std::string ZoneUsed() {
    std::string out = Command("meminfo");
    std::string use = std::to_string(Z_UsedBytes(0)) + " main bytes;";
    for (const char *zone : {" main zone blocks", " small zone blocks"}) {
        size_t end = out.find(zone);
        // In "... 12 main zone blocks", end is the space after 12 and the search back finds the
        // space before it, so " 12" is cut out. A missing label gives " ?".
        size_t start = end == std::string::npos ? end : out.rfind(' ', end - 1);
        use += start == std::string::npos ? std::string(" ?") : out.substr(start, end - start) + zone;
    }
    return use;
}

int LineIndex(const std::string &output, const std::string &line, int from) {
    std::istringstream in(output);
    std::string l;
    int i = 0;
    while (std::getline(in, l)) {
        // The index counts from the start of the output even when from skips lines: in "a\nb\na",
        // looking for "a" from 1 gives 2.
        if (i >= from && l == line)
            return i;
        i++;
    }
    return -1;
}

// The packet seam: a recorder takes every outgoing datagram instead of the
// sockets; a delivered one reaches the server or client as if a socket had it,
// from whatever address the test makes up.
static SysHostPacketRecorder packetRecorder;

static bool Sys_HostRecordPacket(int length, const void *data, const NetAddress *to) {
    packetRecorder(to, data, length);
    return true;
}

void Sys_HostRecordPackets(SysHostPacketRecorder recorder) {
    packetRecorder = recorder;
    // The hook is installed only with a recorder present, since Sys_HostRecordPacket calls it
    // without a null check.
    NET_SetSendHook(recorder ? Sys_HostRecordPacket : nullptr);
}

void Sys_HostDeliverPacket(const NetAddress *from, const void *data, int length) {
    // One buffer serves every delivery, so a handler must copy any bytes it wants to keep.
    static uint8_t buffer[MAX_MSGLEN];
    // Lengths out of range are dropped silently; exactly MAX_MSGLEN still fits, and zero delivers
    // an empty message without reading data.
    if (length < 0 || length > MAX_MSGLEN)
        return;
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    if (length > 0)
        memcpy(buffer, data, (size_t)length);
    msg.cursize = length;
    NET_DeliverPacket(from, &msg);
}

