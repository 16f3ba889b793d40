// POSIX host layer: start-up, the console on stdout/stdin, sleeping, affinity,
// the fatal-error path and quitting.
#include "core/sys_shared.h"
#include "net/net.h"
#include "platform/posix/sys_host.h"
#include "platform/posix/sys_local.h"

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "client/client.h"
#include "core/core.h"

namespace {

enum {
    FATAL_TEXT = 4096,      // one fatal message
    TYPED_COMMANDS = 1024,  // typed lines not yet taken by the engine
    TYPED_LINE = 512,       // one typed line
    STATUS_TEXT = 256,
};

bool consoleReadsInput;  // stdin is read only by the program, never by tests
bool stdinClosed;
char typedLine[TYPED_LINE];
int typedLineLength;
char typedCommands[TYPED_COMMANDS];
char takenCommands[TYPED_COMMANDS];
char consoleStatus[STATUS_TEXT];
int consoleLevel = 1;
bool consoleQuitOnClose;
bool inFatalError;
bool exitWithFailure;

// Reads what stdin holds without blocking; complete lines become typed commands.
void PollStandardInput(void) {
    if (!consoleReadsInput || stdinClosed)
        return;
    for (;;) {
        struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
        if (poll(&pfd, 1, 0) <= 0 || !(pfd.revents & (POLLIN | POLLHUP)))
            return;
        char c;
        ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            stdinClosed = true;
            return;
        }
        if (c == '\n') {
            typedLine[typedLineLength] = '\0';
            if (typedLineLength > 0 && typedLine[typedLineLength - 1] == '\r')
                typedLine[typedLineLength - 1] = '\0';
            Sys_TypedLine(typedLine, typedCommands, sizeof(typedCommands));
            typedLineLength = 0;
        } else if (typedLineLength < TYPED_LINE - 1) {
            typedLine[typedLineLength++] = c;
        }
    }
}

int CpuMaskBits(const cpu_set_t *set) {
    int mask = 0;
    for (int i = 0; i < 32; i++)
        if (CPU_ISSET(i, set))
            mask |= 1 << i;
    return mask;
}

}  // namespace

// ---- console -------------------------------------------------------------------
void Sys_CreateConsole(const char *title, int x, int y, bool positionGiven) {
    consoleReadsInput = true;
    consoleLevel = 1;
    Y_strncpyz(consoleStatus, "Server is not running", sizeof(consoleStatus));
}

void Sys_DestroyConsole(void) {
    fflush(stdout);
    consoleReadsInput = false;
}

void Sys_ConsoleAppend(const char *text) {
    static char plain[SYS_CONSOLE_TEXT_MAX + 1];
    int n = Sys_PlainConsoleText(text, plain, sizeof(plain));
    fwrite(plain, 1, (size_t)n, stdout);
    fflush(stdout);
}

void Sys_ConsolePrint(const char *text) { Sys_ConsoleAppend(text); }

void Sys_ShowConsole(int level, bool quitOnClose) {
    consoleQuitOnClose = quitOnClose;
    if (level == consoleLevel)
        return;
    if (level < 0 || level > 2)
        Sys_FatalError("Invalid visLevel %d sent to Sys_ShowConsole\n", level);
    consoleLevel = level;
}

void Sys_SetConsoleStatus(const char *format, ...) {
    va_list args;
    va_start(args, format);
    consoleStatus[0] = ' ';
    Y_vsnprintf(consoleStatus + 1, sizeof(consoleStatus) - 1, format, args);
    va_end(args);
}

void Sys_ConsoleShowError(const char *text) {
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
}

const char *Sys_TakeConsoleInput(void) {
    PollStandardInput();
    if (!typedCommands[0])
        return nullptr;
    Y_strncpyz(takenCommands, typedCommands, sizeof(takenCommands));
    typedCommands[0] = '\0';
    return takenCommands;
}

void Sys_HostTypeLine(const char *line) { Sys_TypedLine(line, typedCommands, sizeof(typedCommands)); }

int Sys_HostConsoleLevel(void) { return consoleLevel; }

const char *Sys_HostConsoleStatus(void) { return consoleStatus; }

// ---- life cycle ----------------------------------------------------------------
void Sys_InitPlatform(void) { Cvar_Set("arch", "linux"); }

void Sys_PumpMessages(void) {
    // No window: nothing to dispatch. Typed lines are read by Sys_TakeConsoleInput.
    lastMessageTime = Sys_ElapsedMilliseconds();
}

void Sys_FatalError(const char *format, ...) {
    char text[FATAL_TEXT];
    va_list args;
    va_start(args, format);
    Y_vsnprintf(text, sizeof(text), format, args);
    va_end(args);

    exitWithFailure = true;
    if (inFatalError) {
        // Shutting down raised another fatal error: report it and stop here.
        Sys_ConsoleShowError(text);
        fflush(stdout);
        _exit(1);
    }
    inFatalError = true;
    CL_ShutdownClient(text, 1);
    Sys_ConsoleAppend(text);
    Sys_ConsoleAppend("\n");
    Sys_ConsoleShowError(text);
    Sys_ShowConsole(1, true);
    // There is no console window to wait on: go straight to quitting.
    Cmd_ClearArguments();
    Com_Quit_f();
}

void Sys_Quit(void) {
    Sys_DestroyConsole();
    fflush(stderr);
    exit(exitWithFailure ? 1 : 0);
}

// ---- sleeping and affinity -------------------------------------------------------
void Sys_Sleep(int msec) {
    if (msec > 0) {
        Sys_SleepMilliseconds(msec);
        return;
    }
    if (msec == 0)
        return;
    // A test program reads no console: nothing but a packet could wake it, and its
    // frames are driven by the test, so it only takes what is waiting.
    if (!consoleReadsInput) {
        NET_Sleep(0, 0);
        return;
    }
    // Until a typed line or a packet arrives; the sockets are watched while waiting.
    for (;;) {
        if (consoleReadsInput && !stdinClosed) {
            struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
            if (poll(&pfd, 1, 0) > 0)
                return;
        }
        if (!NET_Sleep(300, 0))
            return;  // a packet came in and was handled
    }
}

void Sys_SetAffinityMask(int mask) {
    static bool firstCall = true;
    static int processMask = 1;
    if (firstCall) {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof(set), &set) == 0 && CpuMaskBits(&set))
            processMask = CpuMaskBits(&set);
        firstCall = false;
    }
    if (mask == 0)
        mask = processMask;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < 32; i++)
        if ((unsigned)mask & (1u << i))
            CPU_SET(i, &set);
    if (sched_setaffinity(0, sizeof(set), &set) == 0) {
        sched_yield();
        Com_Print("setting CPU affinity mask to %i\n", mask);
    } else {
        Com_Print("^3error setting CPU affinity mask %i\n", mask);
    }
}

// ---- packet seam ---------------------------------------------------------------
static SysHostPacketRecorder packetRecorder;

static bool Sys_HostRecordPacket(int length, const void *data, const NetAddress *to) {
    packetRecorder(to, data, length);
    return true;
}

void Sys_HostRecordPackets(SysHostPacketRecorder recorder) {
    packetRecorder = recorder;
    NET_SetSendHook(recorder ? Sys_HostRecordPacket : nullptr);
}

void Sys_HostDeliverPacket(const NetAddress *from, const void *data, int length) {
    static uint8_t buffer[MAX_MSGLEN];
    if (length < 0 || length > MAX_MSGLEN)
        return;
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    memcpy(buffer, data, (size_t)length);
    msg.cursize = length;
    NET_DeliverPacket(from, &msg);
}

// ---- clipboard -----------------------------------------------------------------
char *Sys_GetClipboardText(void) { return nullptr; }  // no clipboard on a headless host

void Sys_SetClipboardBitmap(const uint8_t *bitmap, int length) {}
