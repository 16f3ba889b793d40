// System services that work alike on every platform layer: native libraries and
// game modules, clipboard and console text rules.
#include "core/sys_shared.h"

#include <string.h>

#include "core/core.h"

namespace {

// Counts lookups through Sys_GetProcAddress that gave null, until Sys_TakeProcAddressFailures
// reads and clears it.
unsigned procAddressFailures;

// The library extension of this build, taken from the module file name form.
const char *LibraryExtension(void) {
    // The text after the last dot of the format, so the names Sys_IsLibraryName accepts follow the
    // module names of this build; a format without a dot gives "".
    const char *dot = strrchr(SYS_DLL_FORMAT, '.');
    return dot ? dot + 1 : "";
}

// base\game\file with '/' as '\\', like the file system's own OS paths.
bool ModulePath(char *out, int size, const char *base, const char *game, const char *file) {
    // The 3 covers two separators and the terminator: lengths 4, 4 and 5 need 16 bytes. A longer
    // path is refused, because a cut one would name another file.
    if (strlen(base) + strlen(game) + strlen(file) + 3 > (size_t)size)
        return false;
    Com_sprintf(out, size, "%s\\%s\\%s", base, game, file);
    for (char *p = out; *p; p++)
        if (*p == '/')
            *p = '\\';
    return true;
}

}  // namespace

// *extension is set on failure too, since Sys_LoadLibrary puts it in its error text; it points
// into name, or at "" when there is no dot.
bool Sys_IsLibraryName(const char *name, const char **extension) {
    const char *dot = strrchr(name, '.');
    const char *ext = dot ? dot + 1 : "";
    if (extension)
        *extension = ext;
    const char *wanted = LibraryExtension();
    if (dot && !Y_stricmp(ext, wanted))
        return true;
    // A versioned shared object: "name.so.1".
    if (!Y_stricmp(wanted, "so") && dot && dot - name >= 3 && ext[0] >= '0' && ext[0] <= '9' &&
        !ext[1] && !Y_strnicmp(dot - 3, ".so", 3))
        return true;
    return false;
}

// Works in place: "\n\nab\ncd" becomes "\n\nab", and a text of breaks alone stays as it is.
void Sys_CutAtLineBreak(char *text) {
    const char *breaks = "\n\r\b";
    char *p = text + strspn(text, breaks);  // leading breaks stay
    p += strcspn(p, breaks);
    *p = '\0';
}

int Sys_PlainConsoleText(const char *text, char *out, int outSize) {
    size_t len = strlen(text);
    if (len > SYS_CONSOLE_TEXT_MAX)
        text += len - SYS_CONSOLE_TEXT_MAX;
    int n = 0;
    for (const char *s = text; *s && n < outSize - 1; s++) {
        if (s[0] == '^' && s[1] && s[1] != '^') {
            s++;  // a colour code
            continue;
        }
        // Both characters are taken in one step; otherwise the second '^' of "^^z" would start a
        // colour code and swallow the 'z'.
        if (s[0] == '^' && s[1] == '^') {
            // A doubled '^' is kept whole, so "^^z" shows "^^z".
            if (n + 2 > outSize - 1)
                break;
            out[n++] = '^';
            out[n++] = '^';
            s++;
            continue;
        }
        if (s[0] == '\r') {
            if (s[1] == '\n')
                s++;
            out[n++] = '\n';
            continue;
        }
        out[n++] = *s;
    }
    out[n] = '\0';
    return n;
}

// The held break carries over between calls: "a\n" writes "a" and sets *pendingBreak, then "b"
// writes "\r\nb". An empty text while a break is pending writes nothing and leaves it pending.
int Sys_ConsoleEditText(const char *text, bool *pendingBreak, char *out, int outSize) {
    size_t len = strlen(text);
    if (len > SYS_CONSOLE_TEXT_MAX)
        text += len - SYS_CONSOLE_TEXT_MAX;
    int n = 0;
    auto put = [&](char c) {
        if (n < outSize - 1)
            out[n++] = c;
    };
    if (*pendingBreak) {
        *pendingBreak = false;
        put('\r');
        put('\n');
    }
    for (const char *s = text; *s; s++) {
        if (s[0] == '^' && s[1] && s[1] != '^') {
            s++;  // a colour code
            continue;
        }
        if (s[0] == '^' && s[1] == '^') {
            put('^');  // kept whole, like the terminal text
            put('^');
            s++;
            continue;
        }
        if (s[0] == '\r' || s[0] == '\n') {
            if (s[0] == '\r' && s[1] == '\n')
                s++;
            put('\r');
            put('\n');
            continue;
        }
        put(*s);
    }
    // Only one final break is held back, so "a\n\n" writes "a\r\n" and keeps the second for the
    // next call.
    if (n >= 2 && out[n - 2] == '\r' && out[n - 1] == '\n') {
        n -= 2;
        *pendingBreak = true;
    }
    out[n] = '\0';
    return n;
}

void Sys_TypedLine(const char *line, char *commands, int commandsSize) {
    // The echo comes before the slashes are skipped and before the size check, so the console
    // shows the line as typed even when the queue has no room for it.
    Sys_ConsolePrint(Com_TempFormat("]%s\n", line));
    while (*line == '/' || *line == '\\')
        line++;
    size_t used = strlen(commands);
    size_t len = strlen(line);
    // Room is needed for the '\n' and the terminator: a 1024-byte queue takes at most 1022
    // characters of old and new text together.
    if (used + len + 1 >= (size_t)commandsSize)
        return;  // a full queue drops the line rather than a part of it
    memcpy(commands + used, line, len);
    commands[used + len] = '\n';
    commands[used + len + 1] = '\0';
}

void *Sys_LoadLibrary(const char *name) {
    if (!name || !name[0])
        return nullptr;
    const char *ext;
    if (!Sys_IsLibraryName(name, &ext))
        Com_Error(ERROR_FATAL, "Sys_LoadLibrary: Unable to load library with '%s' extension", ext);
    return Sys_OpenLibraryFile(name);
}

// A null library or an empty name counts as a failure as well, without asking the platform layer.
void *Sys_GetProcAddress(void *library, const char *name) {
    void *proc = nullptr;
    if (library && name && name[0])
        proc = Sys_LibrarySymbol(library, name);
    if (!proc)
        procAddressFailures++;
    return proc;
}

unsigned Sys_TakeProcAddressFailures(void) {
    unsigned n = procAddressFailures;
    procAddressFailures = 0;
    return n;
}

void Sys_FreeLibrary(void *library) {
    if (library)
        Sys_CloseLibraryFile(library);
}

void Sys_UnloadDll(void *library) { Sys_FreeLibrary(library); }

void *Sys_LoadDll(const char *module, void **entryOut, SysModuleSystemCall systemCalls) {
    enum { MODULE_FILE_NAME = 64, MODULE_PATH = 1024 };
    char file[MODULE_FILE_NAME];
    Com_sprintf(file, sizeof(file), SYS_DLL_FORMAT, module);

    char basePath[MODULE_PATH], homePath[MODULE_PATH], game[MODULE_PATH];
    Cvar_StringValueToBuffer("fs_basepath", basePath, sizeof(basePath));
    Cvar_StringValueToBuffer("fs_homepath", homePath, sizeof(homePath));
    Cvar_StringValueToBuffer("fs_game", game, sizeof(game));
    if (!game[0])
        Cvar_StringValueToBuffer("fs_basegame", game, sizeof(game));

    char path[MODULE_PATH];
    // Stays the bare file name when no full path could be built, so the failure message still
    // names something.
    const char *tried = file;
    void *library = nullptr;
    if (homePath[0] && ModulePath(path, sizeof(path), homePath, game, file)) {
        tried = path;
        library = Sys_OpenLibraryFile(path);
    }
    // The second folder is tried only when it differs from the first, ignoring case; the same file
    // would otherwise be opened twice.
    if (!library && Y_stricmp(basePath, homePath) &&
        ModulePath(path, sizeof(path), basePath, game, file)) {
        tried = path;
        library = Sys_OpenLibraryFile(path);
    }
    if (!library) {
        Com_Print("LoadLibrary '%s' failed\n", tried);
        return nullptr;
    }
    Com_Print("LoadLibrary '%s' ok\n", path);

    typedef void (*DllEntry)(SysModuleSystemCall);
    // Looked up directly rather than through Sys_GetProcAddress, so a missing entry point does not
    // raise the failure count.
    DllEntry dllEntry = reinterpret_cast<DllEntry>(Sys_LibrarySymbol(library, "dllEntry"));
    void *vmMain = Sys_LibrarySymbol(library, "vmMain");
    *entryOut = vmMain;
    // A module needs both entry points. *entryOut is cleared before the library closes, so the
    // caller is not left with an address inside an unloaded module.
    if (!dllEntry || !vmMain) {
        *entryOut = nullptr;
        Sys_CloseLibraryFile(library);
        return nullptr;
    }
    Com_Print("Sys_LoadDll(%s) found **vmMain** at %p\n", module, vmMain);
    // Runs before the return, so the module holds its system call pointer by the time the caller
    // can use vmMain.
    dllEntry(systemCalls);
    Com_Print("Sys_LoadDll(%s) succeeded!\n", module);
    return library;
}
