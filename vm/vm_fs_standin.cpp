// TEMPORARY: whole-file reads for the VM loader until the file system lands;
// built only while filesystem/ does not exist. Reads <fs_basepath>/<fs_game>/
// <qpath> into temporary hunk memory ending in a 0 byte.
#include <cstdio>

#include "core/core.h"

int FS_LastPakIndex = -1;

int FS_ReadFile(const char *qpath, void **buffer) {
    char path[MAX_OSPATH];
    Com_sprintf(path, sizeof(path), "%s/%s/%s", Cvar_StringValue("fs_basepath"),
                Cvar_StringValue("fs_game"), qpath);
    FS_LastPakIndex = -1;
    if (buffer)
        *buffer = nullptr;
    FILE *f = fopen(path, "rb");
    if (!f)
        return -1;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    if (size < 0 || size > 0x40000000) {
        fclose(f);
        return -1;
    }
    if (!buffer) {
        fclose(f);
        return (int)size;
    }
    char *data = (char *)Hunk_AllocateTempMemory((int)size + 1);
    if (fread(data, 1, (size_t)size, f) != (size_t)size) {
        fclose(f);
        Hunk_FreeTempMemory(data);
        return -1;
    }
    fclose(f);
    data[size] = 0;
    *buffer = data;
    return (int)size;
}

void FS_FreeFile(void *buffer) {
    if (buffer)
        Hunk_FreeTempMemory(buffer);
}
