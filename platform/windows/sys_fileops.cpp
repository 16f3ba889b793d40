// Windows platform layer: removing and renaming files, and write pipes to commands.
#include "core/sys.h"
#include "platform/windows/sys_local.h"

#include <stdio.h>

bool Sys_RemoveFile(const char *path) { return path && remove(path) == 0; }

bool Sys_RenameFile(const char *from, const char *to) { return from && to && rename(from, to) == 0; }

FILE *Sys_OpenPipe(const char *command) { return command && command[0] ? _popen(command, "wb") : nullptr; }

int Sys_ClosePipe(FILE *pipe) { return pipe ? _pclose(pipe) : -1; }
