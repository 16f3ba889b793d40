// Text the engine takes from files and users, chosen by the first byte:
//   0 script text through the command buffer (every command, the cvar ones among them)
//   1 a configuration file run by "exec"; then the configuration the engine writes,
//     executed again, must write the same bytes (what it writes it reads back)
//   2 the command line: splitting, the early pass, "set" lines, safe mode, commands
//   3 the command-line history file, loaded, walked and saved
// Loops must end, every drop error is fine; a crash, a sanitizer report, a fatal
// error or a configuration that does not read back is not.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core/engine_fixture.h"
#include "core/field.h"
#include "core/keys.h"
#include "filesystem/filesystem.h"

namespace {

constexpr size_t FUZZ_MAX_INPUT = 32768;

void Start() {
    static bool started;
    if (started)
        return;
    started = true;
    StartEngine();
    // Commands that would end, stall or restart the process, or fill the disk.
    for (const char *c : {"quit", "crash", "error", "freeze", "game_restart", "fs_restart", "net_restart",
                          "writeconfig", "touchFile", "which"})
        Cmd_RemoveCommand(c);
}

// Runs what is queued for a bounded number of calls, as frames would.
void RunBuffer() {
    for (int call = 0; call < 80 && (call == 0 || Cbuf_Wait() || Cbuf_Nesting()); call++)
        Cbuf_Execute();
}

void Reset() {
    Cmd_ExecuteString("wait 0");
    Cbuf_Init();
    Cmd_ExecuteString("unbindall");
    Cvar_Restart(1);
    Cvar_ModifiedFlags = 0;
}

int ReadGameFile(const char *name, char *out, int size) {
    void *buffer = nullptr;
    int length = FS_ReadFile(name, &buffer);
    if (length < 0 || !buffer)
        return -1;
    if (length > size)
        length = size;
    memcpy(out, buffer, (size_t)length);
    FS_FreeFile(buffer);
    return length;
}

// Writes the configuration, runs it, writes it again: both files must be equal.
void RoundTrip() {
    static char first[MAX_CONFIG_FILE_SIZE + 1], second[MAX_CONFIG_FILE_SIZE + 1];
    FS_HomeRemove("fuzz_a.cfg");
    Com_WriteConfigToFile("fuzz_a.cfg");
    int a = ReadGameFile("fuzz_a.cfg", first, sizeof(first));
    if (a < 0)
        return;   // refused (too large): nothing to read back
    Cmd_ExecuteString("exec fuzz_a.cfg");
    RunBuffer();
    FS_HomeRemove("fuzz_b.cfg");
    Com_WriteConfigToFile("fuzz_b.cfg");
    int b = ReadGameFile("fuzz_b.cfg", second, sizeof(second));
    if (a != b || memcmp(first, second, (size_t)a))
        abort();
}

void CommandLine(char *text) {
    char title[256];
    int x = 0, y = 0;
    Com_SplitCommandLine(text);
    Com_EarlyParseCommandLine(text, title, sizeof(title), &x, &y);
    Com_ApplyStartupVariables(nullptr);
    Com_SafeModeRequested();
    for (int i = 0; i < Com_CommandLineLineCount(); i++) {
        const char *line = Com_CommandLineLine(i);
        if (line[0] && Y_strnicmp(line, "set ", 4)) {
            Cbuf_AddText(line);
            Cbuf_AddText("\n");
        }
    }
    RunBuffer();
}

void History(const uint8_t *data, size_t size) {
    FS_WriteFile("k4history", data, (int)size);
    History_Reset();
    History_Load();
    EditField field;
    Field_Clear(&field);
    for (int i = 0; i < 40 && History_Previous(&field); i++) {
        if (strlen(field.buffer) >= sizeof(field.buffer))
            abort();
    }
    while (History_Next(&field)) {
    }
    Y_strncpyz(field.buffer, "echo fuzz", sizeof(field.buffer));
    History_Add(&field);
    History_Save();
    History_Reset();
}

void Run(const uint8_t *data, size_t size) {
    static char text[FUZZ_MAX_INPUT + 1];
    memcpy(text, data + 1, size - 1);
    text[size - 1] = 0;
    switch (data[0] & 3) {
    case 0:
        Cbuf_AddText(text);
        RunBuffer();
        break;
    case 1:
        FS_WriteFile("fuzz.cfg", data + 1, (int)size - 1);
        Cmd_ExecuteString("exec fuzz.cfg");
        RunBuffer();
        Cbuf_Init();
        RoundTrip();
        break;
    case 2:
        CommandLine(text);
        break;
    case 3:
        History(data + 1, size - 1);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > FUZZ_MAX_INPUT)
        return 0;
    Start();
    static char printed[8192];
    Com_BeginRedirect(printed, sizeof(printed), [](const char *) {});
    RaisesDrop([&] { Run(data, size); });
    RaisesDrop([] { Reset(); });
    Com_EndRedirect();
    return 0;
}
