// Server commands handed to the cgame ("cs", "bcs0".."bcs2", "map_restart",
// "disconnect", "clientLevelShot" and any other): the input's lines are the reliable
// commands the server sent, in order; the first byte picks demo playback (stale
// numbers are then skipped, not fatal) and how far behind the cgame asks, so numbers
// cycled out, current and not yet received are all asked for. Drop errors and the
// server's disconnect are fine; a crash, a sanitizer report or a configstring table
// that no longer holds together is not.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "client/cl_local.h"
#include "core/engine_fixture.h"

namespace {

void CheckTable() {
    const ConfigStringTable &t = cl.gameState;
    if (t.dataCount < 0 || t.dataCount > MAX_GAMESTATE_CHARS)
        abort();
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
        int o = t.stringOffsets[i];
        if (o < 0 || o >= MAX_GAMESTATE_CHARS || !memchr(t.stringData + o, 0, (size_t)(MAX_GAMESTATE_CHARS - o)))
            abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    StartEngine();
    if (size < 1 || size > 65536)
        return 0;
    // A systeminfo may change the game folder; the restart that follows is the
    // file system's business and not run here.
    auto gameRestart = com_hooks.gameRestart;
    com_hooks.gameRestart = nullptr;
    CL_ClearLevel();
    memset(&clc, 0, sizeof(clc));
    cls.state = CA_ACTIVE;
    clc.demoPlaying = data[0] & 1;
    int behind = (data[0] >> 1) % (MAX_RELIABLE_COMMANDS + 4);

    int sequence = 0;
    size_t start = 1;
    while (start < size) {
        size_t end = start;
        while (end < size && data[end] != '\n')
            end++;
        size_t length = end - start < MAX_STRING_CHARS - 1 ? end - start : MAX_STRING_CHARS - 1;
        sequence++;
        char *slot = clc.serverCommands[sequence & (MAX_RELIABLE_COMMANDS - 1)];
        memcpy(slot, data + start, length);
        slot[length] = '\0';
        clc.serverCommandIgnored[sequence & (MAX_RELIABLE_COMMANDS - 1)] = 0;
        clc.serverCommandSequence = sequence;
        static int asked;
        asked = sequence - behind;
        PrintCapture capture;
        RaisesDrop([] { CL_GetServerCommand(asked); });
        RaisesDrop([] { CL_GetServerCommand(clc.serverCommandSequence); });
        CheckTable();
        start = end + 1;
    }
    com_hooks.gameRestart = gameRestart;
    Cvar_Set("fs_game", "tolvak");
    cls.state = CA_DISCONNECTED;
    return 0;
}
