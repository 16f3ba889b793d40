// Listings (by extension or filter over the search path, modification
// folders), the file-system console commands, the owner-checked file access of
// game modules, and write pipes to external processes.
#include "filesystem/fs_local.h"

#include <string.h>

// ---------------------------------------------------------------------------
// File lists

char *FS_CopyString(const char *text) {
    // The count includes the terminating zero, so the memcpy also ends the copy. The caller owns
    // the result and releases it with Z_Free, as FS_FreeFileList does for each entry.
    size_t n = strlen(text) + 1;
    char *s = (char *)Z_MallocGeneral((int)n);
    memcpy(s, text, n);
    return s;
}

void FS_SetFilenameCallback(FilenameCallback callback) { fs.filenameCallback = callback; }

// Returns the new count, or the old one when the list is full or already holds the name in any
// letter case. The first spelling found wins, so search path order decides which one is shown. The
// name is copied, which lets callers free their source list afterwards. The scan is linear, so a
// long listing costs quadratic time.
int FS_AddToFileList(const char *name, char **list, int count) {
    if (count >= MAX_FOUND_FILES)
        return count;
    for (int i = 0; i < count; i++)
        if (!Y_stricmp(name, list[i]))
            return count;
    list[count++] = FS_CopyString(name);
    return count;
}

// The list carries no count: the walk ends at the NULL that FS_ListFilteredFiles puts after the
// last name, so a list built elsewhere needs that end too. A NULL list is accepted because that is
// what an empty listing returns.
void FS_FreeFileList(char **list) {
    FS_REQUIRE_INIT();
    if (!list)
        return;
    for (char **p = list; *p; p++)
        Z_Free(*p);
    Z_Free(list);
}

// An empty extension matches everything. Without wildcards this is a plain suffix test ignoring
// case: for ".bsp" and "maps/a.bsp" the last 4 of 10 characters are compared. With wildcards, the
// text after the last dot is matched, and a leading dot in the pattern is dropped so that ".b*"
// and "b*" mean the same.
static bool FS_ExtensionMatches(const char *name, int nameLen, const char *ext, bool wild) {
    if (!ext || !ext[0])
        return true;
    if (wild) {
        const char *dot = strrchr(name, '.');
        if (!dot)
            return false;
        const char *pattern = ext[0] == '.' ? ext + 1 : ext;
        return Com_WildcardMatch(pattern, dot + 1) != 0;
    }
    int el = (int)strlen(ext);
    return nameLen >= el && !Y_stricmp(name + nameLen - el, ext);
}

// Both separators count, so depths agree whichever slash a name uses.
static int FS_CountSeparators(const char *s) {
    int n = 0;
    for (; *s; s++)
        if (*s == '/' || *s == '\\')
            n++;
    return n;
}

// Walks the search path in order and gathers names from packs and folders into one list without
// duplicates. The result belongs to the caller, who frees it with FS_FreeFileList. When nothing is
// found or the path is refused, the result is NULL and *numFiles is 0, so callers can loop on the
// count without testing the pointer.
char **FS_ListFilteredFiles(const char *path, const char *extension, const char *filter, int *numFiles, int flags) {
    FS_REQUIRE_INIT();
    *numFiles = 0;
    // Under a pure list, packs off that list are dropped from the listing. For shader and material
    // extensions, and for an empty one that could include them, loose folders are dropped as well.
    // FS_MATCH_STICK keeps the caller's flags as they are.
    if (fs.numPure && !(flags & FS_MATCH_STICK)) {
        bool script = !extension || !extension[0] || !Y_stricmp(extension, ".shader") ||
                      !Y_stricmp(extension, ".shaderx") || !Y_stricmp(extension, ".mtr");
        if (script)
            flags &= ~(FS_MATCH_EXTERN | FS_MATCH_UNPURE);
        else
            flags &= ~FS_MATCH_UNPURE;
    }
    if (!path)
        return NULL;
    // Listings take the refusal of opens: modules and commands name the folder.
    const char *checked = path[0] == '/' || path[0] == '\\' ? path + 1 : path;
    if (FS_IsUnsafePath(checked) || FS_CheckDirTraversal(checked))
        return NULL;
    if (!extension)
        extension = "";
    int pathLength = (int)strlen(path);
    // Only the length loses the trailing separator; the string keeps it. So "maps/" and "maps"
    // both give 4, and the prefix test below works for either.
    if (pathLength && (path[pathLength - 1] == '/' || path[pathLength - 1] == '\\'))
        pathLength--;
    // Counted on the path as given, trailing separator included. For "maps" the depth is 0, so
    // "maps/a/b.bsp" passes the limit below with 2 and "maps/a/b/c.bsp" is skipped with 3. For
    // "maps/" the depth is 1, and that last name passes with 2.
    int pathDepth = FS_CountSeparators(path);
    bool wild = Com_HasWildcards(extension) != 0;

    // Scratch space for the largest possible listing; FS_AddToFileList stops at MAX_FOUND_FILES,
    // so it cannot be overrun. Every return from here on has to free it.
    char **list = (char **)Z_MallocGeneral((MAX_FOUND_FILES + 1) * (int)sizeof(char *));
    int count = 0;
    for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next) {
        if (sp->pack && (flags & (FS_MATCH_PURE | FS_MATCH_UNPURE))) {
            const PackFile *pak = sp->pack;
            // While a pure list is active, a pack outside it takes part only if FS_MATCH_UNPURE
            // survived the narrowing above.
            if (fs.numPure && !FS_PakIsPure(pak) && !(flags & FS_MATCH_UNPURE))
                continue;
            for (int i = 0; i < pak->numFiles; i++) {
                const char *name = pak->entries[i].name;
                if (filter) {
                    // A filter is matched against the full name in the pack and replaces the
                    // folder, depth, extension and callback tests. The full name is stored too,
                    // not a part relative to path.
                    if (Com_PathWildcardMatch(filter, name) != 0)
                        count = FS_AddToFileList(name, list, count);
                    continue;
                }
                if (FS_CountSeparators(name) - pathDepth > 2)
                    continue;
                int nameLen = (int)strlen(name);
                if (pathLength) {
                    // The name must be longer than the folder and have a separator right after it.
                    // With "maps", "maps/a.bsp" passes while "mapsx/a.bsp" fails on the character
                    // at index 4. The length test comes first so that this index stays inside the
                    // string.
                    if (nameLen <= pathLength || Y_strnicmp(name, path, pathLength) ||
                        (name[pathLength] != '/' && name[pathLength] != '\\'))
                        continue;
                }
                // Names are stored relative to the folder: "maps/a.bsp" listed under "maps"
                // becomes "a.bsp". The added 1 skips the separator checked above.
                const char *tail = pathLength ? name + pathLength + 1 : name;
                // For pack members an installed callback takes the place of the extension test and
                // sees the full member name. In the folder branch it is an extra test, on names
                // Sys_ListDirectory has already selected by extension.
                if (fs.filenameCallback) {
                    if (!fs.filenameCallback(name, nameLen))
                        continue;
                } else if (!FS_ExtensionMatches(name, nameLen, extension, wild)) {
                    continue;
                }
                count = FS_AddToFileList(tail, list, count);
            }
        } else if (sp->dir && (flags & FS_MATCH_EXTERN) && sp->policy != 2) {
            int n = 0;
            char **found = Sys_ListDirectory(FS_MakeOSPath(sp->dir->path, sp->dir->gamedir, path), extension,
                                             filter, &n, false);
            for (int i = 0; i < n; i++) {
                // With a filter, a leading separator is skipped so that a loose file gets the same
                // spelling as a pack member and FS_AddToFileList can recognise the duplicate.
                const char *name = found[i];
                if (filter && (name[0] == '\\' || name[0] == '/'))
                    name++;
                if (fs.filenameCallback && !fs.filenameCallback(name, (int)strlen(name)))
                    continue;
                count = FS_AddToFileList(name, list, count);
            }
            Sys_FreeFileList(found);
        }
    }
    if (!count) {
        Z_Free(list);
        return NULL;
    }
    // The names move to an array of exact size with room for the closing NULL. Only the scratch
    // array is freed afterwards, because the strings now belong to the result.
    char **result = (char **)Z_MallocGeneral((count + 1) * (int)sizeof(char *));
    memcpy(result, list, sizeof(char *) * (size_t)count);
    result[count] = NULL;
    Z_Free(list);
    *numFiles = count;
    return result;
}

char **FS_ListFiles(const char *path, const char *extension, int *numFiles) {
    return FS_ListFilteredFiles(path, extension, NULL, numFiles, FS_MATCH_ANY);
}

// Fills the buffer with pairs of zero-terminated strings, folder name then description, and
// returns the number of pairs. A folder counts as a mod if it holds a .pk3 file or a subfolder
// ending in ".pk3dir". The base game folder is left out.
int FS_ListModDirectories(char *buffer, int size) {
    FS_REQUIRE_INIT();
    const char *roots[3] = {fs_basepath->string, fs_homepath->string, fs_steampath->string};
    char **lists[3] = {};
    int counts[3] = {};
    for (int r = 0; r < 3; r++)
        if (roots[r][0])
            lists[r] = Sys_ListDirectory(roots[r], "/", NULL, &counts[r], true);
    int found = 0, used = 0;
    if (size > 0)
        buffer[0] = 0;
    bool stop = false;
    for (int r = 0; r < 3 && !stop; r++) {
        for (int i = 0; i < counts[r] && !stop; i++) {
            const char *name = lists[r][i];
            bool repeat = false;
            // Looks for the same name earlier in the walk: all names of the previous roots, but in
            // the current root only those before i. For r = 1 and i = 2 that is the whole of
            // lists[0] plus entries 0 and 1 of lists[1]. A mod present under two roots is thus
            // reported once.
            for (int pr = 0; pr <= r && !repeat; pr++)
                for (int pi = 0; pi < (pr == r ? i : counts[pr]); pi++)
                    if (!Y_stricmp(lists[pr][pi], name)) {
                        repeat = true;
                        break;
                    }
            if (repeat || !strcmp(name, ".") || !strcmp(name, "..") || !Y_stricmp(name, fs_basegame->string))
                continue;
            bool isMod = false;
            // The folder is looked up again under the roots from the first one, since the root
            // where the name turned up need not be the one that holds its packs.
            for (int t = 0; t < 3 && roots[t][0] && !isMod; t++) {
                int np = 0, nd = 0;
                const char *folder = FS_MakeOSPath(roots[t], name, NULL);
                char **paks = Sys_ListDirectory(folder, ".pk3", NULL, &np, false);
                Sys_FreeFileList(paks);
                if (np) {
                    isMod = true;
                    break;
                }
                char **dirs = Sys_ListDirectory(folder, "/", NULL, &nd, true);
                for (int d = 0; d < nd; d++) {
                    size_t l = strlen(dirs[d]);
                    // The length test keeps the pointer from starting before the string when a
                    // folder name is shorter than the 7 characters of the suffix.
                    if (l >= 7 && !Y_stricmp(dirs[d] + l - 7, ".pk3dir"))
                        isMod = true;
                }
                Sys_FreeFileList(dirs);
                if (isMod)
                    break;
            }
            if (!isMod)
                continue;
            char desc[260] = "";
            char descPath[64];
            Com_sprintf(descPath, sizeof(descPath), "%s%cdescription.txt", name, '\\');
            FileHandle h = 0;
            int len = FS_SV_FOpenFileRead(descPath, &h);
            if (len > 0 && h) {
                // One byte is kept for the terminator, so a 300-byte description is cut to 259
                // bytes. The zero goes after the bytes actually read, and a failed read leaves an
                // empty text that the folder name then replaces.
                int n = len < (int)sizeof(desc) - 1 ? len : (int)sizeof(desc) - 1;
                int r2 = FS_Read(desc, n, h);
                desc[r2 > 0 ? r2 : 0] = 0;
            }
            // Tested apart from the length, so that an empty description file is closed as well.
            if (h)
                FS_CloseFile(h);
            if (!desc[0])
                Y_strncpyz(desc, name, sizeof(desc));
            int nl = (int)strlen(name) + 1, dl = (int)strlen(desc) + 1;
            // Both strings must fit with two bytes to spare: "abc" with "ABC mod" takes 4 + 8, so
            // 14 bytes must remain. The first pair that does not fit ends the whole listing
            // through stop rather than a return, because the directory lists still have to be
            // freed below.
            if (used + nl + dl + 2 > size) {
                stop = true;
                break;
            }
            memcpy(buffer + used, name, (size_t)nl);
            used += nl;
            memcpy(buffer + used, desc, (size_t)dl);
            used += dl;
            found++;
        }
    }
    for (int r = 0; r < 3; r++)
        Sys_FreeFileList(lists[r]);
    return found;
}

// Packs the names one after another, each with its terminating zero, and returns how many were
// written. That can be fewer than were found, since copying ends at the first name that would not
// leave two spare bytes. The path "$modlist" switches to name and description pairs instead.
int FS_GetFileList(const char *path, const char *extension, char *buffer, int size) {
    FS_REQUIRE_INIT();
    if (size > 0)
        buffer[0] = 0;
    if (!Y_stricmp(path, "$modlist"))
        return FS_ListModDirectories(buffer, size);
    int n = 0;
    char **list = FS_ListFilteredFiles(path, extension, NULL, &n, FS_MATCH_ANY);
    int written = 0, used = 0;
    for (int i = 0; i < n; i++) {
        int l = (int)strlen(list[i]) + 1;
        if (used + l + 2 > size)
            break;
        memcpy(buffer + used, list[i], (size_t)l);
        used += l;
        written++;
    }
    FS_FreeFileList(list);
    return written;
}

// Each name is passed in a local buffer that the next turn overwrites, so the callback must copy
// what it wants to keep. Backslashes and colons become forward slashes before the extension is
// stripped.
void FS_FilenameCompletion(const char *dir, const char *ext, bool stripExt, void (*callback)(const char *s), int flags) {
    int n = 0;
    char **list = FS_ListFilteredFiles(dir, ext, NULL, &n, flags);
    if (n > 1)
        FS_SortFileList(list, n - 1);
    for (int i = 0; i < n; i++) {
        char name[1024];
        Y_strncpyz(name, list[i], sizeof(name));
        for (char *p = name; *p; p++)
            if (*p == '\\' || *p == ':')
                *p = '/';
        if (stripExt)
            Y_StripExtension(name, name, sizeof(name));
        callback(name);
    }
    FS_FreeFileList(list);
}

// ---------------------------------------------------------------------------
// Commands

static void FS_Path_f(void) {
    Com_Print("Current search path:\n");
    for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next) {
        if (sp->pack) {
            Com_Print("%s (%i files)\n", sp->pack->pakFilename, sp->pack->numFiles);
            if (fs.numPure)
                Com_Print(FS_PakIsPure(sp->pack) ? "    on the pure list\n" : "^3    not on the pure list\n");
        } else if (sp->dir) {
            Com_Print("%s%c%s\n", sp->dir->path, '\\', sp->dir->gamedir);
        }
    }
    Com_Print("\n");
    // Handle 0 means no file, so the walk starts at 1. The FILE and ZipArchive pointers share a
    // union, so this test finds handles open inside packs too.
    for (int i = 1; i < MAX_FILE_HANDLES; i++)
        if (fsh[i].handle.file)
            Com_Print("handle %i: %s\n", i, fsh[i].name);
}

static void FS_Dir_f(void) {
    int argc = Cmd_ArgumentCount();
    if (argc < 2 || argc > 3) {
        Com_Print("usage: dir <directory> [extension]\n");
        return;
    }
    const char *path = Cmd_Argument(1);
    const char *ext = argc == 3 ? Cmd_Argument(2) : "";
    Com_Print("Directory of %s %s\n", path, ext);
    Com_Print("---------------\n");
    int n = 0;
    char **list = FS_ListFilteredFiles(path, ext, NULL, &n, FS_MATCH_ANY);
    for (int i = 0; i < n; i++)
        Com_Print("%s\n", list[i]);
    FS_FreeFileList(list);
}

static void FS_NewDir_f(void) {
    if (Cmd_ArgumentCount() < 2) {
        Com_Print("usage: fdir <filter>\n");
        Com_Print("example: fdir *k4dm*.bsp\n");
        return;
    }
    const char *filter = Cmd_Argument(1);
    Com_Print("---------------\n");
    int n = 0;
    // The empty path and extension leave the choice to the filter, which sees full names, so a
    // pattern can include folders.
    char **list = FS_ListFilteredFiles("", "", filter, &n, FS_MATCH_ANY);
    if (n > 1)
        FS_SortFileList(list, n - 1);
    for (int i = 0; i < n; i++) {
        // The names are edited in place, which is fine because this list holds its own copies and
        // each replacement keeps the length.
        for (char *p = list[i]; *p; p++)
            if (*p == '\\' || *p == ':')
                *p = '/';
        Com_Print("%s\n", list[i]);
    }
    Com_Print("%d files listed\n", n);
    FS_FreeFileList(list);
}

static void FS_TouchFile_f(void) {
    if (Cmd_ArgumentCount() != 2) {
        Com_Print("Usage: touchFile <file>\n");
        return;
    }
    FileHandle f = 0;
    // Opening the file through the normal read path is the whole point; its contents are not read
    // here.
    FS_FOpenFileRead(Cmd_Argument(1), &f, false);
    if (f)
        FS_CloseFile(f);
}

// Reports every place that holds the file, in search order, up to 32 lines, instead of stopping at
// the one an open would use. Purity is not tested, so a hit in a pack off the pure list is shown
// too.
static void FS_Which_f(void) {
    const char *name = Cmd_Argument(1);
    if (!name[0]) {
        Com_Print("Usage: which <file>\n");
        return;
    }
    if (name[0] == '/' || name[0] == '\\')
        name++;
    if (FS_CheckDirTraversal(name) || FS_IsUnsafePath(name)) {
        Com_Print("File not found: \"%s\"\n", name);
        return;
    }
    // Computed once, outside the loop, because each pack has its own table size and FS_FindInPack
    // takes the full hash.
    uint32_t hash = Y_HashFileName(name, 0);
    int lines = 0;
    for (SearchPath *sp = fs.searchPaths; sp && lines < 32; sp = sp->next) {
        if (sp->pack) {
            if (FS_FindInPack(sp->pack, name, hash)) {
                Com_Print("File \"%s\" found in \"%s\"\n", name, sp->pack->pakFilename);
                lines++;
            }
        } else if (sp->dir) {
            FILE *f = Sys_OpenFile(FS_MakeOSPath(sp->dir->path, sp->dir->gamedir, name), "rb");
            if (f) {
                fclose(f);
                char where[FS_MAX_OSPATH];
                Com_sprintf(where, sizeof(where), "%s%c%s", sp->dir->path, '\\', sp->dir->gamedir);
                for (char *p = where; *p; p++)
                    if (*p == '/')
                        *p = '\\';
                Com_Print("File \"%s\" found at \"%s\"\n", name, where);
                lines++;
            }
        }
    }
    if (!lines)
        Com_Print("File not found: \"%s\"\n", name);
}

// "which" completes names of the whole tree.
static void FS_CompleteWhich(const char *args, int argNum) {
    // FS_MATCH_STICK asks for a listing that the pure list does not narrow, in keeping with
    // FS_Which_f, which searches unpure packs as well.
    if (argNum == 2)
        com_hooks.completeFilename("", "", false, FS_MATCH_ANY | FS_MATCH_STICK);
}

static const char *FS_OwnerTag(int owner) {
    static const char *tags[] = {"SY", "YA", "CG", "UI"};
    return owner >= 0 && owner <= 3 ? tags[owner] : "??";
}

static void FS_Lsof_f(void) {
    for (int i = 1; i < MAX_FILE_HANDLES; i++)
        if (fsh[i].handle.file)
            Com_Print("%2i %2s %s\n", i, FS_OwnerTag(fsh[i].owner), fsh[i].name);
}

// Passes the current feed back in, so a restart from the console does not change it.
static void FS_Restart_f(void) { FS_Startup(fs.checksumFeed); }

// "exec" and "execq": a configuration file read whole, with the pure list
// suspended, and put in front of the command buffer.
static void FS_Exec(bool quiet) {
    if (Cmd_ArgumentCount() != 2) {
        Com_Print("exec%s <filename> : execute a script file%s\n", quiet ? "q" : "", quiet ? " without notification" : "");
        return;
    }
    char name[MAX_QPATH];
    Y_strncpyz(name, Cmd_Argument(1), sizeof(name));
    // Applied before the read, so "exec foo" looks for "foo.cfg", and the comparison with
    // "k4config.cfg" at the end also holds for "exec k4config".
    Y_DefaultExtension(name, sizeof(name), ".cfg");
    void *text = NULL;
    // Suspend and restore enclose just the read. No return may be put between them, or the pure
    // list would stay suspended.
    FS_SuspendPureList();
    int len = FS_ReadFile(name, &text);
    FS_RestorePureList();
    if (len < 0 || !text) {
        Com_Print("couldn't exec %s\n", name);
        return;
    }
    // The writer refuses a larger configuration; one found anyway is not cut.
    if (len > MAX_CONFIG_FILE_SIZE) {
        FS_FreeFile(text);
        Com_Print("^3WARNING: couldn't exec %s: larger than %i bytes\n", name, MAX_CONFIG_FILE_SIZE);
        return;
    }
    if (!quiet)
        Com_Print("execing %s\n", name);
    Cbuf_InsertNested((const char *)text, "exec");
    FS_FreeFile(text);
    if (!Y_stricmp(name, "k4config.cfg"))
        com_hooks.writeConfiguration();
}

static void FS_Exec_f(void) { FS_Exec(false); }
static void FS_ExecQuiet_f(void) { FS_Exec(true); }

// These two are registered apart from the other commands, and FS_RemoveCommands does not remove
// them.
void FS_RegisterExecCommands(void) {
    Cmd_AddCommand("exec", FS_Exec_f);
    Cmd_AddCommand("execq", FS_ExecQuiet_f);
}

void FS_RegisterCommands(void) {
    Cmd_AddCommand("path", FS_Path_f);
    Cmd_AddCommand("dir", FS_Dir_f);
    Cmd_AddCommand("fdir", FS_NewDir_f);
    Cmd_AddCommand("touchFile", FS_TouchFile_f);
    Cmd_AddCommand("lsof", FS_Lsof_f);
    Cmd_AddCommand("which", FS_Which_f);
    Cmd_SetCompletion("which", FS_CompleteWhich);
    Cmd_AddCommand("fs_restart", FS_Restart_f);
}

// Mirrors FS_RegisterCommands: a command added there needs a line here.
void FS_RemoveCommands(void) {
    Cmd_RemoveCommand("path");
    Cmd_RemoveCommand("dir");
    Cmd_RemoveCommand("fdir");
    Cmd_RemoveCommand("touchFile");
    Cmd_RemoveCommand("which");
    Cmd_RemoveCommand("lsof");
    Cmd_RemoveCommand("fs_restart");
}

// ---------------------------------------------------------------------------
// Module file access

static bool FS_OwnedBy(FileHandle f, HandleOwner owner) {
    // The gate for module calls that use an existing handle. The range is tested before the slot
    // is indexed, then the slot must be open and carry the caller's owner tag, so a module cannot
    // touch a handle of the engine or of another module by guessing its number.
    return f > 0 && f < MAX_FILE_HANDLES && fsh[f].handle.file && fsh[f].owner == owner;
}

// A module's name is outside input: refusals are warnings, never errors.
static int FS_VM_OpenFileTo(const char *qpath, FileHandle *f, FileOpenMode mode, HandleOwner owner) {
    FS_REQUIRE_INIT();
    // Cleared before any check, so each refusal below leaves the caller with handle 0.
    if (f)
        *f = 0;
    if (!qpath || !qpath[0])
        return -1;
    // Reads skip one leading separator as every read does; writes take no
    // absolute-looking name at all.
    const char *name = mode == FS_READ && (qpath[0] == '/' || qpath[0] == '\\') ? qpath + 1 : qpath;
    if (FS_IsUnsafePath(name) || FS_CheckDirTraversal(name)) {
        Com_Print("^3FS_VM_OpenFile: refusing unsafe path \"%s\"\n", qpath);
        return -1;
    }
    if (mode != FS_READ && mode != FS_WRITE && mode != FS_APPEND && mode != FS_APPEND_SYNC) {
        Com_Print("^3FS_VM_OpenFile: bad mode %i\n", (int)mode);
        return -1;
    }
    // Reads of such names are let through; the refusal covers writing and both append modes.
    if (mode != FS_READ && FS_IsExecutableName(name)) {
        Com_Print("^3FS_VM_OpenFile: refusing to write \"%s\"\n", qpath);
        return -1;
    }
    int r = FSH_FOpenFile(name, f, mode);
    // The owner is stamped once the open has produced a handle. Without it FS_OwnedBy would turn
    // down the module's later reads, writes, seeks and closes.
    if (f && *f)
        fsh[*f].owner = owner;
    return r;
}

// The handle out lies in module memory, at any alignment: it is written bytewise.
int FS_VM_OpenFile(const char *qpath, FileHandle *f, FileOpenMode mode, HandleOwner owner) {
    // The open works on this aligned local. The module's copy is zeroed first, so it already holds
    // 0 if the call ends in FS_NotInitialized, which does not return.
    FileHandle handle = 0;
    if (f)
        memcpy(f, &handle, sizeof(handle));
    const int r = FS_VM_OpenFileTo(qpath, f ? &handle : nullptr, mode, owner);
    if (f)
        memcpy(f, &handle, sizeof(handle));
    return r;
}

int FS_VM_ReadFile(void *buffer, int len, FileHandle f, HandleOwner owner) {
    // A module reading a handle it opened to write reads nothing (the engine's own
    // read of such a handle is a fatal fault).
    if (!FS_OwnedBy(f, owner) || len <= 0 || fsh[f].writing)
        return 0;
    // A negative result becomes 0, so a module cannot tell a failed read from the end of the file.
    int r = FS_Read(buffer, len, f);
    return r < 0 ? 0 : r;
}

void FS_VM_WriteFile(const void *buffer, int len, FileHandle f, HandleOwner owner) {
    // A handle open inside a pack has a ZipArchive in the union, not a FILE, so writes to it are
    // dropped. The module gets no notice, since nothing is returned.
    if (!FS_OwnedBy(f, owner) || fsh[f].zipFile || len <= 0)
        return;
    FS_Write(buffer, len, f);
}

int FS_VM_SeekFile(FileHandle f, long offset, int origin, HandleOwner owner) {
    // Origins outside 0 to 2 are refused here with -1, before FS_Seek sees them.
    if (!FS_OwnedBy(f, owner) || origin < 0 || origin > 2)
        return -1;
    return FS_Seek(f, offset, origin);
}

void FS_VM_CloseFile(FileHandle f, HandleOwner owner) {
    if (!FS_OwnedBy(f, owner))
        return;
    FS_CloseFile(f);
}

// Closes whatever the given owner still has open and prints one warning for each. Handles of other
// owners stay open.
void FS_CloseLeakedHandles(HandleOwner owner) {
    for (int i = 1; i < MAX_FILE_HANDLES; i++)
        if (fsh[i].handle.file && fsh[i].owner == owner) {
            Com_Print("^3%s:%i:%s leaked filehandle\n", FS_OwnerTag(owner), i, fsh[i].name);
            FS_CloseFile(i);
        }
}

// ---------------------------------------------------------------------------
// Pipes

FileHandle FS_PipeOpenWrite(const char *command, const char *qpath) {
    FS_REQUIRE_INIT();
    if (!qpath || !qpath[0] || FS_IsUnsafePath(qpath) || FS_CheckDirTraversal(qpath)) {
        Com_Print("^3FS_PipeOpenWrite: refusing unsafe path \"%s\"\n", qpath ? qpath : "");
        return 0;
    }
    // This path serves the log line, the name check and the creation of folders. The command does
    // not receive it, so a command that writes a file there has to name it itself.
    const char *osPath = FS_MakeOSPath(fs_homepath->string, fs.gamedir, qpath);
    if (fs_debug->integer)
        Com_Print("FS_PipeOpenWrite: %s\n", osPath);
    FS_CheckFilenameAllowed(osPath, "FS_PipeOpenWrite", false);
    FileHandle f = FS_HandleForFile();
    FS_LastPakIndex = -1;
    if (FS_CreatePath(osPath))
        return 0;
    FILE *p = Sys_OpenPipe(command);
    if (!p)
        return 0;
    // Setting this pointer is what makes the slot count as open for FS_PipeClose and the handle
    // listings, so it comes after the last early return.
    fsh[f].handle.file = p;
    // Tells FS_PipeClose to end the stream with Sys_ClosePipe; a process stream must not be closed
    // with fclose.
    fsh[f].isPipe = true;
    fsh[f].writing = true;
    Y_strncpyz(fsh[f].name, qpath, sizeof(fsh[f].name));
    fsh[f].handleSync = false;
    fsh[f].zipFile = false;
    fsh[f].pakIndex = -1;
    return f;
}

// Also takes a handle on an ordinary file, closing it with fclose. Handles inside packs, empty
// slots and numbers out of range are ignored, so a second close of the same handle does nothing
// while the slot is unused.
void FS_PipeClose(FileHandle f) {
    FS_REQUIRE_INIT();
    if (f <= 0 || f >= MAX_FILE_HANDLES || fsh[f].zipFile || !fsh[f].handle.file)
        return;
    if (fsh[f].isPipe)
        Sys_ClosePipe(fsh[f].handle.file);
    else
        fclose(fsh[f].handle.file);
    memset(&fsh[f], 0, sizeof(fsh[f]));
    // The memset leaves 0 here, which could be read as a pack number; -1 is the value
    // FS_PipeOpenWrite uses for a handle without a pack.
    fsh[f].pakIndex = -1;
}
