// File handles: operating-system paths, opening along the search path and
// under the home root, reading, writing, seeking, whole-file reads, and the
// file operations around them with the rules that keep writes inside the game
// folder and away from code files. Listing and module access are fs_list.cpp.
//
// [SECTION] Paths and names: FS_MakeOSPath FS_CheckDirTraversal FS_IsUnsafePath FS_FilenameCompare
// [SECTION] Handles: FS_CloseFile FS_FOpenFileRead FS_FOpenFileReadFromPath FS_FOpenFileWrite FSH_FOpenFile
// [SECTION] Reading, writing, seeking: FS_Read FS_Write FS_Seek FS_FTell
// [SECTION] Whole files: FS_ReadFile FS_FreeFile FS_WriteFile FS_Copyfiles FS_Rename
#include "filesystem/fs_local.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

// Implements handle-based file access on top of C streams and zip archives. An open call takes a
// free slot in fsh, walks the search path or joins a name to a root, and fills the slot with
// either a FILE or a pack member; reads, seeks and closes then branch on the slot's zipFile flag.
// Packs count their open handles, so FS_CloseFile decides when a shared archive is closed or a
// released pack is freed. Whole-file reads open, copy into temporary hunk memory and close in one
// call, counted in fs.loadStack. Writes check the name first, then open under the home root and
// create absent folders on a second try.
FileHandleData fsh[MAX_FILE_HANDLES];
// Pack index of the latest open through the search path, or -1 when that open was served by a
// folder or was a write. FS_OpenPackMember sets it; the opens reset it before they look.
int FS_LastPakIndex = -1;

// [SECTION] Paths and names

const char *FS_MakeOSPath(const char *base, const char *game, const char *qpath) {
    // Two results can be alive at once, as a rename needs; a third call overwrites the first.
    // Callers that keep a path longer copy it.
    static char buffers[2][FS_MAX_OSPATH];
    static int toggle;
    char tail[521];
    // A missing game name means the current game folder; a null qpath yields the folder itself
    // without a trailing separator.
    if (!game || !game[0])
        game = fs.gamedir;
    if (qpath)
        Com_sprintf(tail, sizeof(tail), "%c%s%c%s", '\\', game, '\\', qpath);
    else
        Com_sprintf(tail, sizeof(tail), "%c%s", '\\', game);
    // Separators are turned in the tail alone, so base keeps its own spelling. "C:\g", "main" and
    // "maps/a.bsp" give "C:\g\main\maps\a.bsp".
    for (char *p = tail; *p; p++)
        if (*p == '/')
            *p = '\\';
    char *out = buffers[toggle];
    toggle ^= 1;
    // The tail holds at most 520 characters and the result 780, which leaves 260 for base beside a
    // full tail.
    Com_sprintf(out, FS_MAX_OSPATH, "%s%s", base ? base : "", tail);
    return out;
}

// A plain substring search: it also hits "a../b", yet passes a name that merely ends in "..".
// FS_IsUnsafePath catches that ending through its trailing dot rule, which is why the opens ask
// both or rely on the latter.
bool FS_CheckDirTraversal(const char *path) {
    return strstr(path, "../") || strstr(path, "..\\") || strstr(path, "::");
}

// Windows opens a device for these base names whatever the folder, the case or
// the extension ("aux.cfg", "sub/COM1.txt").
static bool FS_IsDeviceName(const char *name, const char *end) {
    // The component is not 0-terminated, so end bounds every scan here. The base name stops at the
    // first dot: "aux.cfg.txt" is compared as "aux".
    static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    const char *dot = name;
    while (dot < end && *dot != '.')
        dot++;
    while (dot > name && dot[-1] == ' ')   // "aux .cfg" is AUX too
        dot--;
    // Comparing lengths before text keeps longer names usable: "CONSOLE" has 7 characters and does
    // not match "CON".
    int len = (int)(dot - name);
    for (const char *d : devices)
        if ((int)strlen(d) == len && !Y_strnicmp(name, d, len))
            return true;
    // Numbered devices have exactly four characters, so "COM1" is refused while "COM10" with five
    // passes.
    if (len != 4 || (Y_strnicmp(name, "COM", 3) && Y_strnicmp(name, "LPT", 3)))
        return false;
    unsigned char digit = (unsigned char)name[3];
    // the superscript digits one, two and three of the Windows code page count too
    return (digit >= '0' && digit <= '9') || digit == 0xb9 || digit == 0xb2 || digit == 0xb3;
}

// Names from modules, servers and configuration files must stay below the folder
// they are joined to and mean the same file on every system: no leading separator
// (absolute or network names), no ':' (drive letters and alternate data streams
// such as "x.dll::$DATA"), no component that Windows would rewrite (a trailing dot
// or blank is dropped, so "x.dll " becomes "x.dll" and ". ." a parent step), and
// no device name.
bool FS_IsUnsafePath(const char *path) {
    // Null counts as unsafe, so callers that test only this function never join a null name.
    if (!path)
        return true;
    if (path[0] == '/' || path[0] == '\\')
        return true;
    if (strchr(path, ':'))
        return true;
    const char *s = path;
    // Walks the name component by component, with s at the start and e just past the end. Empty
    // components, as in "a//b", have e equal to s and are skipped, which also keeps e[-1] inside
    // the component.
    while (*s) {
        const char *e = s;
        while (*e && *e != '/' && *e != '\\')
            e++;
        // This also refuses "." and "..", since both end in a dot. A leading dot as in ".cfg" is
        // fine.
        if (e > s && (e[-1] == '.' || e[-1] == ' '))
            return true;
        if (e > s && FS_IsDeviceName(s, e))
            return true;
        s = *e ? e + 1 : e;
    }
    return false;
}

// Folds ASCII letters to lower case and treats '\', ':' and '/' as one separator. Other bytes stay
// as they are, whatever the locale.
static int FS_NameFold(int c) {
    if (c >= 'A' && c <= 'Z')
        return c + ('a' - 'A');
    if (c == '\\' || c == ':')
        return '/';
    return c;
}

// Tells equal (0) from different (1) and gives no order, so it cannot drive a sort. "Maps\A.bsp"
// equals "maps/a.bsp".
int FS_FilenameCompare(const char *a, const char *b) {
    for (;; a++, b++) {
        int ca = FS_NameFold((unsigned char)*a), cb = FS_NameFold((unsigned char)*b);
        if (ca != cb)
            return 1;
        if (!ca)
            return 0;
    }
}

static void FS_MakeDirs(const char *osPath) {
    char path[521];
    Y_strncpyz(path, osPath, sizeof(path));
    for (char *p = path; *p; p++)
        if (*p == '/')
            *p = '\\';
    // Cuts the path at each separator in turn and makes the folder up to there: "C:\g\main\a.cfg"
    // makes "C:", "C:\g" and "C:\g\main". Starting one character in skips a leading separator, and
    // the last component is never made because no separator follows it.
    for (char *p = path + 1; *p; p++) {
        if (*p == '\\') {
            *p = 0;
            Sys_MakeDirectory(path);
            *p = '\\';
        }
    }
}

// Success here means only that the name was accepted. Results of making the folders are not looked
// at, since most of them may exist already; callers learn of a real failure when they open the
// file again.
bool FS_CreatePath(const char *osPath) {
    if (FS_CheckDirTraversal(osPath)) {
        Com_Print("WARNING: refusing to create relative path \"%s\"\n", osPath);
        return true;
    }
    FS_MakeDirs(osPath);
    return false;
}

// Returns true when the extension may be used. On refusal *extension points into path at the
// offending part, so it lives only as long as path does; on success it is left untouched.
bool FS_AllowedExtension(const char *path, bool allowPk3, const char **extension) {
    static const char *refused[] = {"dll", "exe", "so", "dylib", "yvm", "pk3"};
    size_t n = strlen(path);
    // A versioned shared object: ".so." and one digit.
    if (n >= 5 && path[n - 5] == '.' && (path[n - 4] == 's' || path[n - 4] == 'S') &&
        (path[n - 3] == 'o' || path[n - 3] == 'O') && path[n - 2] == '.' && path[n - 1] >= '0' &&
        path[n - 1] <= '9') {
        // For "libx.so.1" this reports "so.1", the last four characters. Without this test the
        // last dot would show just "1", which the table below does not hold.
        if (extension)
            *extension = path + n - 4;
        return false;
    }
    const char *dot = strrchr(path, '.');
    if (!dot)
        return true;
    for (size_t i = 0; i < sizeof(refused) / sizeof(refused[0]); i++) {
        // Relies on "pk3" being the last entry, index 5. Adding or moving entries in the table
        // means changing this number as well.
        if (allowPk3 && i == 5)
            break;
        if (!Y_stricmp(dot + 1, refused[i])) {
            if (extension)
                *extension = dot + 1;
            return false;
        }
    }
    return true;
}

// Returns normally for an allowed name. A refusal ends in ERROR_FATAL, so names that come from
// outside should be filtered before they get here.
void FS_CheckFilenameAllowed(const char *path, const char *function, bool allowPk3) {
    const char *ext = "";
    if (!FS_AllowedExtension(path, allowPk3, &ext))
        Com_Error(ERROR_FATAL, "%s: Not allowed to manipulate '%s' due to %s extension", function, path, ext);
}

// Names a module may never write: code the system would run.
bool FS_IsExecutableName(const char *name) {
    static const char *code[] = {"bat", "cmd", "com", "scr", "pif", "lnk", "cpl", "msi", "vbs", "ps1", "js", "hta", "reg"};
    // The table of FS_AllowedExtension applies first, with pk3 refused too; the list above adds
    // scripts, shortcuts and installers that the general write check lets through.
    if (!FS_AllowedExtension(name, false, NULL))
        return true;
    const char *dot = strrchr(name, '.');
    if (!dot)
        return false;
    for (const char *c : code)
        if (!Y_stricmp(dot + 1, c))
            return true;
    return false;
}

bool FS_IsDemoExtension(const char *name) {
    const char *ext = strrchr(name, '.');
    if (!ext || Y_strnicmp(ext, ".dm_", 4))
        return false;
    // The number after ".dm_" is the protocol: ".dm_68" gives 68. atoi stops at the first
    // non-digit, so text behind the number is ignored.
    int proto = atoi(ext + 4);
    static const int known[] = {66, 67, 68, 71};
    for (int k : known)
        if (proto == k)
            return true;
    // A number outside the table still counts when it equals the running protocol, which is 71
    // unless the variable has been set.
    ConsoleVariable *p = Cvar_Get("protocol", "71", 0);
    return proto == p->integer;
}

// [SECTION] Handles

FileHandle FS_HandleForFile(void) {
    // The slot is not reserved: it stays free until its handle is filled in, and a second call
    // before that returns the same number. Callers fill it before anything else can ask for one.
    // With all 63 slots taken the call leaves through ERROR_DROP and does not return.
    for (int i = 1; i < MAX_FILE_HANDLES; i++)
        if (!fsh[i].handle.file)
            return i;
    Com_Error(ERROR_DROP, "FS_HandleForFile: none free");
}

// The handle.file test covers pack members too; FS_Read and FS_FTell depend on that and look at
// zipFile afterwards.
static bool FS_ValidHandle(FileHandle f) { return f > 0 && f < MAX_FILE_HANDLES && fsh[f].handle.file; }

FILE *FS_FileForHandle(FileHandle f) {
    if (f <= 0 || f >= MAX_FILE_HANDLES)
        Com_Error(ERROR_DROP, "FS_FileForHandle: out of range");
    // Must come before handle.file is trusted: for a member a non-null value there does not mean a
    // C stream.
    if (fsh[f].zipFile)
        Com_Error(ERROR_DROP, "FS_FileForHandle: can't get FILE on zip file");
    if (!fsh[f].handle.file)
        Com_Error(ERROR_DROP, "FS_FileForHandle: NULL");
    return fsh[f].handle.file;
}

int FS_FileLength(FILE *f) {
    // Remembers and restores the position, so the length can be asked in the middle of reading.
    // Lengths above INT_MAX are reported as INT_MAX, a value FS_ReadOpened refuses.
    long pos = ftell(f);
    fseek(f, 0, SEEK_END);
    long end = ftell(f);
    fseek(f, pos, SEEK_SET);
    return end > INT_MAX ? INT_MAX : (int)end;
}

int FS_FileLengthByHandle(FileHandle f) { return FS_FileLength(FS_FileForHandle(f)); }

int FS_PakIndexForHandle(FileHandle f) {
    if (f <= 0 || f >= MAX_FILE_HANDLES)
        return -1;
    return fsh[f].pakIndex;
}

static void FS_ClearSlot(FileHandle f) {
    memset(&fsh[f], 0, sizeof(fsh[f]));
    // -1 stands for no pack, so the zeroed field has to be set again after the memset.
    fsh[f].pakIndex = -1;
}

// Out-of-range handles are ignored and a free slot is merely cleared again, so closing handle 0
// does no harm. The slot is wiped last because the branches above still read it.
void FS_CloseFile(FileHandle f) {
    FS_REQUIRE_INIT();
    if (f <= 0 || f >= MAX_FILE_HANDLES)
        return;
    FileHandleData *fd = &fsh[f];
    if (fd->zipFile && fd->pak) {
        // Kept in a local because the pack outlives this handle, or is freed below when this was
        // its last one.
        PackFile *pak = fd->pak;
        Zip_CloseCurrentFile(fd->handle.zip);
        // A unique handle owns its stream and closes it here. Otherwise handle.zip is the pack's
        // shared archive, whose fate depends on the handle count.
        if (fd->uniqueFile)
            Zip_Close(fd->handle.zip);
        pak->handleUsed--;
        if (pak->handleUsed <= 0) {
            pak->handleUsed = 0;
            // A pack already dropped from use waits for its last reader; freeing it earlier would
            // pull the archive from under open handles.
            if (pak->released) {
                FS_FreePak(pak);
            } else if (!fs_locked->integer && pak->archive) {
                // With fs_locked off, an idle pack does not keep its archive open. Setting archive
                // to NULL makes FS_OpenPackMember open it again on the next use.
                Zip_Close(pak->archive);
                pak->archive = NULL;
            }
        }
    } else if (fd->handle.file) {
        if (fd->isPipe)
            Sys_ClosePipe(fd->handle.file);
        else
            fclose(fd->handle.file);
    }
    FS_ClearSlot(f);
}

enum { FS_OPEN_FAILED, FS_OPEN_DONE, FS_OPEN_STALE };

// Opens a member of a pack into slot f. FS_OPEN_FAILED when the archive or the
// member cannot be read; FS_OPEN_STALE when the pack came from the cache file
// and the archive does not hold the member where its record says (the caller
// indexes the pack again and retries).
static int FS_OpenPackMember(FileHandle f, PackFile *pak, const PackFileEntry *e, const char *qpath, bool uniqueFile,
                             bool fresh) {
    // The shared archive is opened on first use, even for a unique handle, because Zip_Reopen
    // below takes it as its source.
    if (!pak->archive) {
        pak->archive = Zip_Open(pak->pakFilename);
        if (!pak->archive) {
            Com_Print("^1Error opening %s@%s\n", pak->pakBasename, qpath);
            return FS_OPEN_FAILED;
        }
    }
    ZipArchive *z = pak->archive;
    if (uniqueFile) {
        // A clone or a fresh open on a stream of its own: selecting the member
        // there leaves the shared stream where its reader put it.
        z = fresh ? Zip_Open(pak->pakFilename) : Zip_Reopen(pak->pakFilename, pak->archive);
        if (!z) {
            Com_Print("^1Error opening %s@%s\n", pak->pakBasename, qpath);
            return FS_OPEN_FAILED;
        }
    }
    Zip_SetCurrentOffset(z, e->pos);
    // Checked before the member is opened, while nothing has been written to the slot or the
    // handle count. A unique stream must be closed here since no slot owns it yet.
    if (pak->fromCacheFile && !FS_CachedMemberMatches(e, z)) {
        if (uniqueFile)
            Zip_Close(z);
        return FS_OPEN_STALE;
    }
    if (Zip_OpenCurrentFile(z) != ZIP_OK) {
        Com_Print("^1Error opening %s@%s: damaged member\n", pak->pakBasename, qpath);
        if (uniqueFile)
            Zip_Close(z);
        return FS_OPEN_FAILED;
    }
    // The slot is filled only after every step that can fail. That is why callers may drop a
    // failed slot with FS_ClearSlot and need not go through FS_CloseFile.
    FileHandleData *fd = &fsh[f];
    fd->handle.zip = z;
    Y_strncpyz(fd->name, qpath, sizeof(fd->name));
    // Start and size of the member are kept for FS_SeekInPak, which reopens the member to go
    // backwards.
    fd->zipFilePos = e->pos;
    fd->zipFileLen = e->size;
    fd->zipFile = true;
    fd->uniqueFile = uniqueFile;
    fd->pak = pak;
    fd->pakIndex = pak->index;
    FS_LastPakIndex = pak->index;
    // Paired with the decrement in FS_CloseFile. An unpaired count would keep a released pack
    // alive or free one still being read.
    pak->handleUsed++;
    return FS_OPEN_DONE;
}

static uint32_t FS_FullHash(const char *qpath) { return Y_HashFileName(qpath, 0); }

// Entries are tried in search path order and the first hit wins. Packs off the pure list and
// folders whose policy is 2 are passed over. One leading separator is dropped before the safety
// checks, so "/maps/a.bsp" is accepted while "//maps" is not.
int FS_FOpenFileRead(const char *qpath, FileHandle *file, bool uniqueFile) {
    FS_REQUIRE_INIT();
    if (!qpath)
        Com_Error(ERROR_FATAL, "FS_FOpenFileRead: NULL 'filename' parameter passed\n");
    if (qpath[0] == '/' || qpath[0] == '\\')
        qpath++;
    if (file)
        *file = 0;
    if (FS_CheckDirTraversal(qpath) || FS_IsUnsafePath(qpath))
        return -1;
    // Hashed once here and handed to FS_FindInPack for each pack, so the name is not hashed again
    // per pack.
    uint32_t hash = FS_FullHash(qpath);

    // The probe takes no slot and leaves FS_LastPakIndex alone. It returns -1 for a missing file
    // and 0 for an empty one, unlike the probe of FS_FOpenFileReadFromPath.
    if (!file) {
        for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next) {
            if (sp->pack) {
                if (!FS_PakIsPure(sp->pack))
                    continue;
                const PackFileEntry *e = FS_FindInPack(sp->pack, qpath, hash);
                if (e)
                    return e->size;
            } else if (sp->dir && sp->policy != 2) {
                FILE *f = Sys_OpenFile(FS_MakeOSPath(sp->dir->path, sp->dir->gamedir, qpath), "rb");
                if (f) {
                    int len = FS_FileLength(f);
                    fclose(f);
                    return len;
                }
            }
        }
        return -1;
    }

    FileHandle f = FS_HandleForFile();
    FS_LastPakIndex = -1;
    fsh[f].pak = NULL;
    fsh[f].pakIndex = -1;
    for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next) {
        if (sp->pack) {
            PackFile *pak = sp->pack;
            if (!FS_PakIsPure(pak))
                continue;
            const PackFileEntry *e = FS_FindInPack(pak, qpath, hash);
            if (!e)
                continue;
            FS_MarkReferences(pak, qpath);
            int opened = FS_OpenPackMember(f, pak, e, qpath, uniqueFile, false);
            if (opened == FS_OPEN_STALE) {
                // The search starts over: the fresh index may not hold the file.
                FS_ClearSlot(f);
                FS_ReindexPak(pak);
                // Calling again from the top is needed because re-indexing may change the entries
                // this loop is walking; pak and e must not be used after it.
                return FS_FOpenFileRead(qpath, file, uniqueFile);
            }
            // A damaged member ends the search. Later entries holding the same name are not tried,
            // so the caller gets a failure and not another version of the file.
            if (opened != FS_OPEN_DONE) {
                FS_ClearSlot(f);
                return -1;
            }
            *file = f;
            if (fs_debug->integer)
                Com_Print("FS_FOpenFileRead: %s (found in '%s')\n", qpath, pak->pakFilename);
            return e->size;
        }
        if (sp->dir && sp->policy != 2) {
            FILE *fp = Sys_OpenFile(FS_MakeOSPath(sp->dir->path, sp->dir->gamedir, qpath), "rb");
            if (!fp)
                continue;
            fsh[f].handle.file = fp;
            Y_strncpyz(fsh[f].name, qpath, sizeof(fsh[f].name));
            fsh[f].zipFile = false;
            if (fs_debug->integer)
                Com_Print("FS_FOpenFileRead: %s (found in '%s/%s')\n", qpath, sp->dir->path, sp->dir->gamedir);
            *file = f;
            return FS_FileLength(fp);
        }
    }
    FS_ClearSlot(f);
    return -1;
}

static bool FS_AllowedFolderFile(const char *qpath) {
    static const char *exts[] = {".cfg", ".menu", ".game", ".dat"};
    size_t n = strlen(qpath);
    for (const char *e : exts) {
        size_t l = strlen(e);
        if (n >= l && !Y_stricmp(qpath + n - l, e))
            return true;
    }
    return FS_IsDemoExtension(qpath);
}

// Looks in one search path entry only. allowAnyFile lifts the pure-list limits for both packs and
// folders.
int FS_FOpenFileReadFromPath(const char *qpath, SearchPath *node, FileHandle *file, bool uniqueFile, bool allowAnyFile) {
    FS_REQUIRE_INIT();
    if (!qpath)
        Com_Error(ERROR_FATAL, "FS_FOpenFileRead: NULL 'filename' parameter passed\n");
    if (qpath[0] == '/' || qpath[0] == '\\')
        qpath++;
    if (file)
        *file = 0;
    // Stricter than the general open: ".." is refused anywhere, so even "a..b.cfg" fails.
    if (strstr(qpath, "..") || strstr(qpath, "::") || FS_IsUnsafePath(qpath) || !node)
        return -1;
    uint32_t hash = FS_FullHash(qpath);

    // Here the probe answers 0 for missing and at least 1 for found, an empty file counting as 1,
    // so the result can be used as a yes or no. It checks neither the pure list nor the folder
    // policy.
    if (!file) {
        if (node->pack) {
            const PackFileEntry *e = FS_FindInPack(node->pack, qpath, hash);
            return e ? (e->size ? e->size : 1) : 0;
        }
        if (node->dir) {
            FILE *f = Sys_OpenFile(FS_MakeOSPath(node->dir->path, node->dir->gamedir, qpath), "rb");
            if (!f)
                return 0;
            int len = FS_FileLength(f);
            fclose(f);
            return len ? len : 1;
        }
        return 0;
    }

    if (node->pack) {
        PackFile *pak = node->pack;
        if (!allowAnyFile && !FS_PakIsPure(pak))
            return -1;
        const PackFileEntry *e = FS_FindInPack(pak, qpath, hash);
        if (!e)
            return -1;
        FileHandle f = FS_HandleForFile();
        FS_LastPakIndex = -1;
        FS_MarkReferencesFromPath(pak, qpath);
        int opened = FS_OpenPackMember(f, pak, e, qpath, uniqueFile, true);
        if (opened == FS_OPEN_STALE) {
            FS_ClearSlot(f);
            FS_ReindexPak(pak);
            if (node->pack == pak)   // not indexed again: the pack is left with no members
                return -1;
            // Starts over with the node's new pack; pak is no longer the one to use.
            return FS_FOpenFileReadFromPath(qpath, node, file, uniqueFile, allowAnyFile);
        }
        if (opened != FS_OPEN_DONE) {
            FS_ClearSlot(f);
            return -1;
        }
        *file = f;
        if (fs_debug->integer)
            Com_Print("FS_FOpenFileRead: %s (found in '%s')\n", qpath, pak->pakFilename);
        return e->size;
    }
    if (node->dir && node->policy != 2) {
        // While a pure list is in force, loose files are limited to the extensions in
        // FS_AllowedFolderFile and to demos.
        if (!allowAnyFile && fs.numPure && !FS_AllowedFolderFile(qpath))
            return -1;
        FILE *fp = Sys_OpenFile(FS_MakeOSPath(node->dir->path, node->dir->gamedir, qpath), "rb");
        if (!fp)
            return -1;
        FileHandle f = FS_HandleForFile();
        FS_LastPakIndex = -1;
        fsh[f].handle.file = fp;
        Y_strncpyz(fsh[f].name, qpath, sizeof(fsh[f].name));
        if (fs_debug->integer)
            Com_Print("FS_FOpenFileRead: %s (found in '%s/%s')\n", qpath, node->dir->path, node->dir->gamedir);
        *file = f;
        return FS_FileLength(fp);
    }
    return -1;
}

// The name is joined straight to a root without the current game folder, so it has to carry its
// own folder. Roots are tried in the order home, base, steam, and packs are not searched.
int FS_SV_FOpenFileRead(const char *name, FileHandle *file) {
    FS_REQUIRE_INIT();
    if (!file)
        return -1;
    *file = 0;
    if (!name || !name[0] || FS_IsUnsafePath(name))
        return -1;
    struct { const char *root; const char *label; } roots[3] = {
        {fs_homepath->string, "fs_homepath"}, {NULL, "fs_basepath"}, {NULL, "fs_steampath"}};
    // When both paths are the same folder the entry stays NULL and the loop skips it, which saves
    // a second look in the same place.
    if (Y_stricmp(fs_homepath->string, fs_basepath->string))
        roots[1].root = fs_basepath->string;
    if (fs_steampath->string[0])
        roots[2].root = fs_steampath->string;
    for (auto &r : roots) {
        if (!r.root || !r.root[0])
            continue;
        char path[FS_MAX_OSPATH];
        Com_sprintf(path, sizeof(path), "%s%c%s", r.root, '\\', name);
        if (fs_debug->integer)
            Com_Print("FS_SV_FOpenFileRead (%s): %s\n", r.label, path);
        FILE *fp = Sys_OpenFile(path, "rb");
        if (!fp)
            continue;
        FileHandle f = FS_HandleForFile();
        fsh[f].handle.file = fp;
        Y_strncpyz(fsh[f].name, name, sizeof(fsh[f].name));
        *file = f;
        return FS_FileLength(fp);
    }
    return -1;
}

// Reads from the current game folder under the home root alone, the place FS_FOpenFileWrite writes
// to. No pack or other root can answer instead.
int FS_Home_FOpenFileRead(const char *name, FileHandle *file) {
    FS_REQUIRE_INIT();
    if (!file)
        return -1;
    *file = 0;
    if (!name || !name[0] || FS_IsUnsafePath(name))
        return -1;
    char path[FS_MAX_OSPATH];
    Com_sprintf(path, sizeof(path), "%s%c%s%c%s", fs_homepath->string, '\\', fs.gamedir, '\\', name);
    if (fs_debug->integer)
        Com_Print("%s: %s\n", "FS_Home_FOpenFileRead", path);
    FILE *fp = Sys_OpenFile(path, "rb");
    if (!fp)
        return -1;
    FileHandle f = FS_HandleForFile();
    fsh[f].handle.file = fp;
    Y_strncpyz(fsh[f].name, name, sizeof(fsh[f].name));
    *file = f;
    return FS_FileLength(fp);
}

// Write-side names must stay inside the folder they are joined to, whatever
// folders exist; the refusal is a warning, not an error.
static bool FS_RefuseUnsafeWrite(const char *function, const char *name) {
    if (!FS_IsUnsafePath(name) && !FS_CheckDirTraversal(name))
        return false;
    Com_Print("^3%s: refusing unsafe path \"%s\"\n", function, name);
    return true;
}

// Opens first and creates folders only after a failure, so the usual case costs one call. The
// caller must have checked the name; on failure the slot was never given a stream and is still
// free.
static FileHandle FS_OpenForWriting(const char *osPath, const char *qpath, const char *mode) {
    FileHandle f = FS_HandleForFile();
    FS_LastPakIndex = -1;
    fsh[f].pak = NULL;
    FILE *fp = Sys_OpenFile(osPath, mode);
    if (!fp) {
        if (FS_CreatePath(osPath))
            return 0;
        fp = Sys_OpenFile(osPath, mode);
        if (!fp)
            return 0;
    }
    fsh[f].handle.file = fp;
    Y_strncpyz(fsh[f].name, qpath, sizeof(fsh[f].name));
    fsh[f].handleSync = false;
    fsh[f].zipFile = false;
    fsh[f].writing = true;
    fsh[f].pakIndex = -1;
    return f;
}

FileHandle FS_FOpenFileWrite(const char *qpath) {
    FS_REQUIRE_INIT();
    if (!qpath || !qpath[0] || FS_RefuseUnsafeWrite("FS_FOpenFileWrite", qpath))
        return 0;
    const char *osPath = FS_MakeOSPath(fs_homepath->string, fs.gamedir, qpath);
    if (fs_debug->integer)
        Com_Print("FS_FOpenFileWrite: %s\n", osPath);
    // The two refusals differ: an unsafe name gives 0 with a warning, while a forbidden extension
    // such as "dll" raises ERROR_FATAL.
    FS_CheckFilenameAllowed(osPath, "FS_FOpenFileWrite", false);
    return FS_OpenForWriting(osPath, qpath, "wb");
}

FileHandle FS_FOpenFileAppend(const char *qpath) {
    FS_REQUIRE_INIT();
    if (!qpath || !qpath[0] || FS_RefuseUnsafeWrite("FS_FOpenFileAppend", qpath))
        return 0;
    const char *osPath = FS_MakeOSPath(fs_homepath->string, fs.gamedir, qpath);
    if (fs_debug->integer)
        Com_Print("FS_FOpenFileAppend: %s\n", osPath);
    FS_CheckFilenameAllowed(osPath, "FS_FOpenFileAppend", false);
    return FS_OpenForWriting(osPath, qpath, "ab");
}

FileHandle FS_SV_FOpenFileWrite(const char *name) {
    FS_REQUIRE_INIT();
    if (!name || !name[0] || FS_RefuseUnsafeWrite("FS_SV_FOpenFileWrite", name))
        return 0;
    char osPath[FS_MAX_OSPATH];
    Com_sprintf(osPath, sizeof(osPath), "%s%c%s", fs_homepath->string, '\\', name);
    if (fs_debug->integer)
        Com_Print("FS_SV_FOpenFileWrite: %s\n", osPath);
    // Unlike the game folder writes this permits pk3, while the other extensions in the table
    // remain fatal.
    FS_CheckFilenameAllowed(osPath, "FS_SV_FOpenFileWrite", true);
    Com_DeveloperPrint("writing to: %s\n", osPath);
    return FS_OpenForWriting(osPath, name, "wb");
}

// Return values depend on the mode: reads give the file length or -1, writes and appends give 0 or
// -1. A null file is a length probe when reading and a failure otherwise.
int FSH_FOpenFile(const char *qpath, FileHandle *file, FileOpenMode mode) {
    if (!qpath || !qpath[0]) {
        if (file)
            *file = 0;
        return -1;
    }
    switch (mode) {
    case FS_READ: {
        // Asks for a unique stream, so several handles into one pack can be read in turn without
        // moving each other's position.
        int len = FS_FOpenFileRead(qpath, file, true);
        if (file && *file)
            fsh[*file].handleSync = false;
        return len;
    }
    case FS_WRITE:
        if (!file)
            return -1;
        *file = FS_FOpenFileWrite(qpath);
        return *file ? 0 : -1;
    case FS_APPEND:
    case FS_APPEND_SYNC:
        if (!file)
            return -1;
        *file = FS_FOpenFileAppend(qpath);
        if (!*file)
            return -1;
        // With the flag set FS_Write flushes after each call, so the data has left the C buffer
        // when it returns.
        fsh[*file].handleSync = mode == FS_APPEND_SYNC;
        return 0;
    }
    Com_Error(ERROR_FATAL, "FSH_FOpenFile: bad mode %i", (int)mode);
}

// [SECTION] Reading, writing, seeking

int FS_Read(void *buffer, int len, FileHandle f) {
    FS_REQUIRE_INIT();
    if (!FS_ValidHandle(f))
        return 0;
    if (fsh[f].zipFile)
        return Zip_ReadCurrentFile(fsh[f].handle.zip, buffer, len);
    if (len <= 0)
        return 0;
    unsigned char *buf = (unsigned char *)buffer;
    int remaining = len, tries = 0;
    while (remaining) {
        size_t r = fread(buf, 1, (size_t)remaining, fsh[f].handle.file);
        if (r == 0) {
            if (ferror(fsh[f].handle.file))
                Com_Error(ERROR_FATAL, "FS_Read: -1 bytes read");
            // One empty read is retried and the second ends the loop. With 4 bytes left and 10
            // asked for, the reads give 4, 0 and 0, and the result is 4.
            if (tries++)
                return len - remaining;
        }
        buf += r;
        remaining -= (int)r;
    }
    return len;
}

// Returns len on success and 0 on failure, even when part of the data had already been written.
// Pack members and free slots drop inside FS_FileForHandle.
int FS_Write(const void *buffer, int len, FileHandle f) {
    FS_REQUIRE_INIT();
    FILE *fp = FS_FileForHandle(f);
    const unsigned char *buf = (const unsigned char *)buffer;
    int remaining = len, tries = 0;
    while (remaining > 0) {
        size_t w = fwrite(buf, 1, (size_t)remaining, fp);
        if (w == 0) {
            if (ferror(fp)) {
                Com_Print("FS_Write: -1 bytes written\n");
                return 0;
            }
            if (tries++) {
                Com_Print("FS_Write: 0 bytes written\n");
                return 0;
            }
        }
        buf += w;
        remaining -= (int)w;
    }
    if (fsh[f].handleSync)
        fflush(fp);
    return len;
}

void FS_Printf(FileHandle f, const char *fmt, ...) {
    char text[8192];
    va_list ap;
    va_start(ap, fmt);
    Y_vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    // Writes the text without its ending 0 byte. The formatted line has to fit the 8192-byte
    // buffer.
    FS_Write(text, (int)strlen(text), f);
}

// Moves forward by reading into a scratch block and throwing the data away: 100000 bytes take
// reads of 65536 and 34464. It stops at the end of the member or on an error, so a seek past the
// end stays at the end.
static void FS_ReadForward(FileHandle f, int64_t count) {
    static unsigned char scratch[65536];
    while (count > 0) {
        int chunk = count > (int64_t)sizeof(scratch) ? (int)sizeof(scratch) : (int)count;
        int r = FS_Read(scratch, chunk, f);
        if (r <= 0)
            return;
        count -= r;
    }
}

// A member is treated as a forward-only stream: going ahead reads and discards, going back reopens
// the member and reads up to the target. Backward seeks therefore cost as much as reading
// everything before the target. The result is the given offset, not the new position.
int FS_SeekInPak(FileHandle f, long offset, int origin) {
    FileHandleData *fd = &fsh[f];
    int64_t pos = Zip_Tell(fd->handle.zip);
    int64_t len = fd->zipFileLen;
    int64_t target;
    // Negative offsets become a position from the start, held at 0 or above. At position 100,
    // FS_SEEK_CUR with -30 gives 70; FS_SEEK_END with -10 in a 500-byte member gives 490;
    // FS_SEEK_SET gives 0.
    if (offset < 0) {
        if (origin == FS_SEEK_CUR)
            target = pos + offset;
        else if (origin == FS_SEEK_END)
            target = len + offset;
        else
            target = 0;
        if (target < 0)
            target = 0;
    } else {
        switch (origin) {
        case FS_SEEK_CUR:
            FS_ReadForward(f, offset);
            return (int)offset;
        case FS_SEEK_END:
            // The distance is counted from the current position: at 200 of 500 bytes with offset
            // 0, 300 bytes are skipped.
            FS_ReadForward(f, len - pos + offset);
            return (int)offset;
        case FS_SEEK_SET:
            target = offset;
            break;
        default:
            Com_Error(ERROR_FATAL, "Bad origin in FS_Seek");
        }
    }
    if (target == pos)
        return (int)offset;
    // Selects the member again by its stored place in the archive, which puts reading back at its
    // first byte; target then counts from 0.
    Zip_SetCurrentOffset(fd->handle.zip, fd->zipFilePos);
    Zip_OpenCurrentFile(fd->handle.zip);
    FS_ReadForward(f, target);
    return (int)offset;
}

// For ordinary files the result is that of fseek, 0 on success, while pack members return the
// offset. Callers that test the result must know which kind they hold.
int FS_Seek(FileHandle f, long offset, int origin) {
    FS_REQUIRE_INIT();
    if (f <= 0 || f >= MAX_FILE_HANDLES)
        Com_Error(ERROR_DROP, "FS_FileForHandle: out of range");
    if (fsh[f].zipFile && fsh[f].handle.zip)
        return FS_SeekInPak(f, offset, origin);
    FILE *fp = FS_FileForHandle(f);
    // Indexed by FileSeekOrigin, whose order is current, end, set and differs from the C
    // constants. The range check below has to come before the lookup.
    static const int map[3] = {SEEK_CUR, SEEK_END, SEEK_SET};
    if (origin < 0 || origin > 2)
        Com_Error(ERROR_FATAL, "Bad origin in FS_Seek");
    return fseek(fp, offset, map[origin]);
}

int FS_FTell(FileHandle f) {
    if (!FS_ValidHandle(f))
        return 0;
    if (fsh[f].zipFile)
        return (int)Zip_Tell(fsh[f].handle.zip);
    return (int)ftell(fsh[f].handle.file);
}

void FS_Flush(FileHandle f) { fflush(FS_FileForHandle(f)); }
void FS_ForceFlush(FileHandle f) { setvbuf(FS_FileForHandle(f), NULL, _IONBF, 0); }

// [SECTION] Whole files

int FS_LoadStack(void) { return fs.loadStack; }

// Adapts FS_CloseFile to the cleanup signature; the handle number travels inside the pointer and
// is not an address.
static void FS_CloseAbandoned(void *handle) { FS_CloseFile((FileHandle)(intptr_t)handle); }

// Whole-file buffers whose owner was abandoned by a drop are never freed: forget
// them, or the temporary side of the hunk would never be cleared again.
static void FS_ForgetAbandonedBuffers(void *) {
    if (!fs.loadStack)
        return;
    Com_DeveloperPrint("FS: %i file buffers abandoned by the error\n", fs.loadStack);
    // Reset by hand because those buffers never reach FS_FreeFile, whose countdown to 0 is what
    // normally clears the temporary memory.
    fs.loadStack = 0;
    Hunk_ClearTempMemory();
}

// Registers a standing cleanup, in contrast to the one FS_ReadOpened pushes and pops around a
// single read.
void FS_AddDropCleanup(void) { Com_AddStandingDropCleanup(FS_ForgetAbandonedBuffers, NULL); }

// Takes over the handle and closes it on every path that returns, so the caller must not use h
// afterwards. A null buffer means only the length is wanted.
static int FS_ReadOpened(const char *qpath, FileHandle h, int len, void **buffer) {
    if (!buffer) {
        FS_CloseFile(h);
        return len;
    }
    // INT_MAX is refused because len + 1 would overflow, and because FS_FileLength reports any
    // larger file as that same value.
    if (len < 0 || len >= INT_MAX) {
        FS_CloseFile(h);
        return -1;
    }
    // The allocation drops when the hunk is short of the file's size.
    int depth = Com_PushDropCleanup(FS_CloseAbandoned, (void *)(intptr_t)h);
    unsigned char *buf = (unsigned char *)Hunk_AllocateTempMemory(len + 1);
    int r = FS_Read(buf, len, h);
    // Popped before the close: a cleanup left in place could close the slot again later, when it
    // may belong to another file.
    Com_PopDropCleanup(depth);
    FS_CloseFile(h);
    if (r != len) {
        // A short or failed read is not a good file: the rest of the block
        // would be whatever the hunk held before.
        Com_Print("^3FS_ReadFile: %s could not be read (%i of %i bytes)\n", qpath, r, len);
        Hunk_FreeTempMemory(buf);
        return -1;
    }
    buf[len] = 0;
    // Counted only once the buffer is handed out; each count is taken back by one FS_FreeFile.
    fs.loadStack++;
    *buffer = buf;
    return len;
}

// A null node searches the whole path, and allowAnyFile matters only with a node. With a null
// buffer the file is still opened, so packs are marked as referenced, unlike a probe without a
// handle.
int FS_ReadFileFromPath(const char *qpath, SearchPath *node, bool allowAnyFile, void **buffer) {
    FS_REQUIRE_INIT();
    if (!qpath || !qpath[0])
        Com_Error(ERROR_FATAL, "FS_ReadFile with empty name");
    if (buffer)
        *buffer = NULL;
    // Configuration reads are recorded into, or replayed from, the journal.
    bool journal = strstr(qpath, ".cfg") && com_journalDataFile && com_journal;
    // In mode 2 the file system is not consulted at all: each entry is a 4-byte length followed by
    // the data. Calls must come in the order in which they were recorded, or lengths and data fall
    // out of step.
    if (journal && com_journal->integer == 2) {
        Com_DeveloperPrint("Loading %s from journal file.\n", qpath);
        int32_t len = 0;
        if (FS_Read(&len, 4, com_journalDataFile) != 4)
            return -1;
        if (len == 0)
            return buffer ? -1 : 1;
        // Nothing more is read here because recording without a buffer stores the length alone.
        if (!buffer)
            return len;
        if (len < 0 || len >= INT_MAX)
            return -1;
        unsigned char *buf = (unsigned char *)Hunk_AllocateTempMemory(len + 1);
        if (FS_Read(buf, len, com_journalDataFile) != len)
            Com_Error(ERROR_FATAL, "Read from journalDataFile failed");
        buf[len] = 0;
        fs.loadStack++;
        *buffer = buf;
        return len;
    }
    bool record = journal && com_journal->integer == 1;
    FileHandle h = 0;
    // The shared stream is enough since the file is opened, read and closed within this call.
    int len = node ? FS_FOpenFileReadFromPath(qpath, node, &h, false, allowAnyFile) : FS_FOpenFileRead(qpath, &h, false);
    if (!h) {
        if (record) {
            Com_DeveloperPrint("Writing zero for %s to journal file.\n", qpath);
            // A missing file is recorded as length 0, so that replay fails at the same point and
            // does not take the next entry for this one.
            int32_t zero = 0;
            FS_Write(&zero, 4, com_journalDataFile);
            FS_Flush(com_journalDataFile);
        }
        return -1;
    }
    len = FS_ReadOpened(qpath, h, len, buffer);
    if (record) {
        // A failed read is stored as 0 as well; a negative length would not be a valid entry on
        // replay.
        int32_t l = len < 0 ? 0 : len;
        if (!buffer) {
            Com_DeveloperPrint("Writing len for %s to journal file.\n", qpath);
            FS_Write(&l, 4, com_journalDataFile);
        } else {
            Com_DeveloperPrint("Writing %s to journal file.\n", qpath);
            FS_Write(&l, 4, com_journalDataFile);
            if (len > 0)
                FS_Write(*buffer, len, com_journalDataFile);
        }
        FS_Flush(com_journalDataFile);
    }
    return len;
}

int FS_ReadFile(const char *qpath, void **buffer) { return FS_ReadFileFromPath(qpath, NULL, false, buffer); }

// Null is a fatal error here, so callers free only what a successful read gave them.
void FS_FreeFile(void *buffer) {
    FS_REQUIRE_INIT();
    if (!buffer)
        Com_Error(ERROR_FATAL, "FS_FreeFile( NULL )");
    fs.loadStack--;
    Hunk_FreeTempMemory(buffer);
    if (fs.loadStack <= 0) {
        fs.loadStack = 0;
        // When the last counted buffer goes, all temporary hunk memory is cleared, including
        // blocks that other code took from it. Such blocks must not be in use across the final
        // free.
        Hunk_ClearTempMemory();
    }
}

void FS_WriteFile(const char *qpath, const void *buffer, int size) {
    FS_REQUIRE_INIT();
    if (!qpath || !buffer)
        Com_Error(ERROR_FATAL, "FS_WriteFile: NULL parameter");
    FileHandle f = FS_FOpenFileWrite(qpath);
    if (!f) {
        Com_Print("Failed to open %s\n", qpath);
        return;
    }
    FS_Write(buffer, size, f);
    FS_CloseFile(f);
}

// Tests the current game folder under the home root by opening the file. Files in packs or other
// roots are not found; a search path probe with FS_FOpenFileRead answers that question.
bool FS_FileExists(const char *qpath) {
    FS_REQUIRE_INIT();
    if (!qpath || FS_IsUnsafePath(qpath))
        return false;
    FILE *f = Sys_OpenFile(FS_MakeOSPath(fs_homepath->string, fs.gamedir, qpath), "rb");
    if (!f)
        return false;
    fclose(f);
    return true;
}

bool FS_SV_FileExists(const char *name) {
    FS_REQUIRE_INIT();
    if (!name || FS_IsUnsafePath(name))
        return false;
    char path[FS_MAX_OSPATH];
    Com_sprintf(path, sizeof(path), "%s%c%s", fs_homepath->string, '\\', name);
    FILE *f = Sys_OpenFile(path, "rb");
    // Falls back to the base root only when it differs from the home root. The steam root is not
    // asked, although FS_SV_FOpenFileRead reads from it.
    if (!f && Y_stricmp(fs_homepath->string, fs_basepath->string)) {
        Com_sprintf(path, sizeof(path), "%s%c%s", fs_basepath->string, '\\', name);
        f = Sys_OpenFile(path, "rb");
    }
    if (!f)
        return false;
    fclose(f);
    return true;
}

// Takes a complete system path and checks only the extension, so the caller is answerable for
// where it points. Pack files may be removed here, but not through FS_HomeRemove.
void FS_Remove(const char *osPath) {
    FS_REQUIRE_INIT();
    FS_CheckFilenameAllowed(osPath, "FS_Remove", true);
    Sys_RemoveFile(osPath);
}

void FS_HomeRemove(const char *qpath) {
    FS_REQUIRE_INIT();
    if (FS_RefuseUnsafeWrite("FS_HomeRemove", qpath))
        return;
    FS_CheckFilenameAllowed(qpath, "FS_HomeRemove", false);
    Sys_RemoveFile(FS_MakeOSPath(fs_homepath->string, fs.gamedir, qpath));
}

// The copy goes to a file beside the target that replaces it only once complete:
// a failed copy (a full disk) leaves the old target whole. Copied in pieces, so no
// file size asks for memory.
bool FS_Copyfiles(const char *from, const char *to) {
    Com_Print("copy %s to %s\n", from, to);
    if (strstr(from, "journal.dat") || strstr(from, "journaldata.dat")) {
        Com_Print("Ignoring journal files\n");
        return false;
    }
    FILE *f = Sys_OpenFile(from, "rb");
    if (!f)
        return false;
    char part[FS_MAX_OSPATH];
    // sizeof(".part") is 6 with its 0 byte, so a target of up to 775 characters fits the 781-byte
    // buffer.
    if (strlen(to) + sizeof(".part") > sizeof(part)) {
        fclose(f);
        return false;
    }
    Com_sprintf(part, sizeof(part), "%s.part", to);
    FILE *out = Sys_OpenFile(part, "wb");
    if (!out) {
        if (FS_CreatePath(part) || !(out = Sys_OpenFile(part, "wb"))) {
            fclose(f);
            return false;
        }
    }
    static unsigned char piece[65536];
    bool readFailed = false, writeFailed = false;
    for (;;) {
        size_t n = fread(piece, 1, sizeof(piece), f);
        if (n && fwrite(piece, 1, n, out) != n) {
            writeFailed = true;
            break;
        }
        // A short block means the end or an error, and ferror tells which. A file of exactly 65536
        // bytes needs a second read that returns 0.
        if (n < sizeof(piece)) {
            readFailed = ferror(f) != 0;
            break;
        }
    }
    fclose(f);
    // The close comes first in the expression so it happens even after a failed write. Its result
    // matters because buffered data may be written only now, when a full disk can show up.
    writeFailed = fclose(out) != 0 || writeFailed;
    if (readFailed || writeFailed) {
        Sys_RemoveFile(part);
        Com_Error(ERROR_FATAL, readFailed ? "Short read in FS_Copyfiles()\n" : "Short write in FS_Copyfiles()\n");
    }
    // Both streams are closed by now, which Windows generally needs before a file can be renamed
    // or removed.
    if (!Sys_RenameFile(part, to)) {
        Sys_RemoveFile(part);
        return false;
    }
    return true;
}

// The copy fall-back removes the source only after a complete copy.
static void FS_RenameOrCopy(const char *from, const char *to) {
    if (Sys_RenameFile(from, to))
        return;
    if (!FS_Copyfiles(from, to)) {
        Com_Print("^3FS_Rename: could not move %s, kept it\n", from);
        return;
    }
    FS_CheckFilenameAllowed(from, "FS_Remove", true);
    Sys_RemoveFile(from);
}

void FS_Rename(const char *from, const char *to) {
    FS_REQUIRE_INIT();
    if (FS_RefuseUnsafeWrite("FS_Rename", from) || FS_RefuseUnsafeWrite("FS_Rename", to))
        return;
    // Copied out of the rotating buffers, so the paths stay valid whatever the calls below do with
    // FS_MakeOSPath.
    char fromPath[FS_MAX_OSPATH], toPath[FS_MAX_OSPATH];
    Y_strncpyz(fromPath, FS_MakeOSPath(fs_homepath->string, fs.gamedir, from), sizeof(fromPath));
    Y_strncpyz(toPath, FS_MakeOSPath(fs_homepath->string, fs.gamedir, to), sizeof(toPath));
    if (fs_debug->integer)
        Com_Print("FS_Rename: %s --> %s\n", fromPath, toPath);
    FS_RenameOrCopy(fromPath, toPath);
}

// Both names are joined to the home root without the current game folder, so a file can be moved
// from one game folder to another.
void FS_SV_Rename(const char *from, const char *to) {
    FS_REQUIRE_INIT();
    if (FS_RefuseUnsafeWrite("FS_SV_Rename", from) || FS_RefuseUnsafeWrite("FS_SV_Rename", to))
        return;
    char fromPath[FS_MAX_OSPATH], toPath[FS_MAX_OSPATH];
    Com_sprintf(fromPath, sizeof(fromPath), "%s%c%s", fs_homepath->string, '\\', from);
    Com_sprintf(toPath, sizeof(toPath), "%s%c%s", fs_homepath->string, '\\', to);
    if (fs_debug->integer)
        Com_Print("FS_SV_Rename: %s --> %s\n", fromPath, toPath);
    FS_RenameOrCopy(fromPath, toPath);
}
