// Folder listings for the file system: one folder by kind and extension, or a
// recursive walk filtered by a path pattern. The platform layers only scan folders.
#include "core/sys_shared.h"

#include <string.h>

#include "core/core.h"
#include "core/utils.h"

namespace {

enum { LIST_PATH = 1024 };  // longest folder path walked; deeper ones are skipped

// The listing is built here before its zone array is made; main thread only.
char *listed[SYS_MAX_LISTED_FILES + 1];

char *CopyName(const char *name) {
    size_t len = strlen(name);
    char *copy = (char *)Z_MallocGeneral((int)len + 1);
    memcpy(copy, name, len + 1);
    return copy;
}

// "a\\b" (or just b when a is empty); false when it does not fit.
bool JoinPath(char *out, size_t size, const char *a, const char *b) {
    size_t la = strlen(a), lb = strlen(b);
    size_t need = (la ? la + 1 : 0) + lb + 1;
    if (need > size)
        return false;
    if (la) {
        memcpy(out, a, la);
        out[la] = '\\';
        la++;
    }
    memcpy(out + la, b, lb + 1);
    return true;
}

bool IsDotEntry(const char *name) {
    return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]));
}

void ListFilteredRecursive(const char *base, const char *subdirs, const char *filter, int *count) {
    if (*count >= SYS_MAX_LISTED_FILES)
        return;
    char search[LIST_PATH];
    if (!JoinPath(search, sizeof(search), base, subdirs))
        return;
    SysDirectoryScan *scan = Sys_BeginDirectoryScan(search);
    if (!scan)
        return;
    SysDirectoryEntry entry;
    while (Sys_NextDirectoryEntry(scan, &entry)) {
        // Links are not followed: a link back up the tree would never end.
        if (entry.isDirectory && !entry.isLink && !IsDotEntry(entry.name)) {
            char next[LIST_PATH];
            if (JoinPath(next, sizeof(next), subdirs, entry.name))
                ListFilteredRecursive(base, next, filter, count);
        }
        if (*count >= SYS_MAX_LISTED_FILES)
            break;
        char relative[LIST_PATH];
        relative[0] = '\\';
        if (!JoinPath(relative + 1, sizeof(relative) - 1, subdirs, entry.name))
            continue;
        // "\\name" at the top level, "\\sub\\name" below it.
        if (Com_PathWildcardMatch(filter, relative))
            listed[(*count)++] = CopyName(relative);
    }
    Sys_EndDirectoryScan(scan);
}

bool TakeEntry(const char *name, const char *extension, bool wildcard) {
    if (!extension[0])
        return true;
    if (wildcard) {
        const char *dot = strrchr(name, '.');
        return dot && Com_WildcardMatch(extension, dot + 1);
    }
    size_t len = strlen(name), extLen = strlen(extension);
    return len >= extLen && !Y_stricmp(name + len - extLen, extension);
}

}  // namespace

char **Sys_ListDirectory(const char *directory, const char *extension, const char *filter,
                         int *count, bool wantSubdirs) {
    int n = 0;
    if (filter) {
        ListFilteredRecursive(directory, "", filter, &n);
    } else {
        bool folders = wantSubdirs;
        if (!extension)
            extension = "";
        if (!strcmp(extension, "/")) {
            folders = true;
            extension = "";
        }
        bool wildcard = Com_HasWildcards(extension);
        if (wildcard && extension[0] == '.' && extension[1])
            extension++;
        SysDirectoryScan *scan = Sys_BeginDirectoryScan(directory);
        if (scan) {
            SysDirectoryEntry entry;
            while (n < SYS_MAX_LISTED_FILES && Sys_NextDirectoryEntry(scan, &entry)) {
                if (entry.isDirectory == folders && TakeEntry(entry.name, extension, wildcard))
                    listed[n++] = CopyName(entry.name);
            }
            Sys_EndDirectoryScan(scan);
        }
        Com_SortStringList(listed, n, extension[0] != '\0');
    }
    *count = n;
    if (n == 0)
        return nullptr;
    char **list = (char **)Z_MallocGeneral((n + 1) * (int)sizeof(char *));
    memcpy(list, listed, n * sizeof(char *));
    list[n] = nullptr;
    return list;
}

void Sys_FreeFileList(char **list) {
    if (!list)
        return;
    for (char **p = list; *p; p++)
        Z_Free(*p);
    Z_Free(list);
}
