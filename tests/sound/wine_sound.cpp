// The engine with the sound system on the real DirectSound output, for the Wine
// capture test (wine_capture.sh): starts up on the given installation, runs the
// given console commands, then updates sound every few milliseconds for the
// given time, shuts sound down and quits.
//   wine_sound.exe BASEPATH MILLISECONDS "command; command"
#include <stdio.h>
#include <stdlib.h>

#include "core/core.h"
#include "core/sys.h"
#include "sound/sound.h"

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: wine_sound BASEPATH MILLISECONDS COMMANDS\n");
        return 2;
    }
    static char commandLine[1024];
    Com_sprintf(commandLine, sizeof(commandLine),
                "+set dedicated 1 +set com_hunkMegs 128 +set com_zoneMegs 8 +set fs_basepath \"%s\" +set developer 1", argv[1]);
    Com_Init(commandLine);
    // Dedicated: no client, so sound is started here. No game window: nothing to
    // lose focus.
    windowActive = 1;
    windowMinimized = 0;
    Snd_Init();
    Snd_BeginRegistration();
    Cbuf_AddText(argv[3]);
    Cbuf_AddText("\n");
    Cbuf_Execute();
    int start = Sys_ElapsedMilliseconds();
    int msec = atoi(argv[2]);
    while (Sys_ElapsedMilliseconds() - start < msec) {
        Snd_Update();
        Sys_Sleep(3);
    }
    Snd_Shutdown();
    Com_Print("wine-sound-done\n");
    fflush(stdout);
    return 0;
}
