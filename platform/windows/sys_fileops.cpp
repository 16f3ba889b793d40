// Windows platform layer: removing and renaming files, and write pipes to commands.
#include "core/sys.h"
#include "platform/windows/sys_local.h"

#include <stdio.h>

bool Sys_RemoveFile(const char *path) { return path && remove(path) == 0; }

// The runtime's rename refuses an existing target; this replaces it in one step, so
// the target is always either the old file or the new one, never a cut copy.
bool Sys_RenameFile(const char *from, const char *to) {
    return from && to && MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// The runtime allows 512 streams unless told otherwise; locked packs hold one each.
int Sys_RaiseStreamLimit(int streams) {
    if (_getmaxstdio() < streams)
        _setmaxstdio(streams);
    return _getmaxstdio();
}

FILE *Sys_OpenPipe(const char *command) { return command && command[0] ? _popen(command, "wb") : nullptr; }

int Sys_ClosePipe(FILE *pipe) { return pipe ? _pclose(pipe) : -1; }
