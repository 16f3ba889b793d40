// The search path: folders, packs and ".pk3dir" folders of every root in the
// order that decides which copy of a file wins, start-up and restart, the
// base-game pack check and the fall-back when "default.cfg" is missing.
// Packs themselves are fs_pack.cpp; opening files is fs_files.cpp.
#include "filesystem/fs_local.h"

#include <string.h>

// One shared state for the whole filesystem. FS_Shutdown empties the list and its counters but
// leaves fallback, lastValidBase and lastValidGame alone, because FS_Startup begins with a
// shutdown and still needs them afterwards to fall back.
FsState fs;
// These stay NULL until FS_Startup fetches them, which is why the path getters below test the
// pointer before the string.
ConsoleVariable *fs_debug, *fs_copyfiles, *fs_basepath, *fs_basegame, *fs_include, *fs_steampath, *fs_locked,
    *fs_homepath, *fs_game, *fs_excludeReference;

void FS_NotInitialized(void) { Com_Error(ERROR_FATAL, "Filesystem call made without initialization"); }

// The list head doubles as the "started" flag: FS_AddGameDirectory makes it non-NULL and
// FS_Shutdown clears it.
bool FS_Initialized(void) { return fs.searchPaths != NULL; }

// Folds ASCII lower case to upper case and both '\\' and ':' to '/', so "maps\a" and "MAPS/A"
// compare as equal.
static int FS_PathFold(int c) {
    if (c >= 'a' && c <= 'z')
        return c - ('a' - 'A');
    if (c == '\\' || c == ':')
        return '/';
    return c;
}

int FS_PathCompare(const char *a, const char *b) {
    for (;; a++, b++) {
        // The signed char cast fixes the order of bytes above 127 whatever the platform's plain
        // char is: they become negative and sort before ASCII, even before the terminator.
        int ca = FS_PathFold((signed char)*a), cb = FS_PathFold((signed char)*b);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (!ca)
            return 0;
    }
}

// Quicksort over the inclusive range lo..hi. After the partition lo..j holds nothing greater than
// the pivot and i..hi nothing smaller. The recursion takes the smaller part and the outer loop
// goes on with the larger one.
static void FS_SortRange(char **list, int lo, int hi) {
    while (lo < hi) {
        // The pivot is the string pointer itself, not a position, so the swaps below cannot change
        // what the scans compare with.
        char *pivot = list[lo + (hi - lo) / 2];
        int i = lo, j = hi;
        while (i <= j) {
            while (FS_PathCompare(list[i], pivot) < 0) i++;
            while (FS_PathCompare(list[j], pivot) > 0) j--;
            // Swapping also when i equals j moves both indices past that element; without it the
            // loop would not end.
            if (i <= j) {
                char *t = list[i]; list[i] = list[j]; list[j] = t;
                i++; j--;
            }
        }
        // Recurse into the smaller half so the depth stays logarithmic.
        if (j - lo < hi - i) {
            FS_SortRange(list, lo, j);
            lo = i;
        } else {
            FS_SortRange(list, i, hi);
            hi = j;
        }
    }
}

// The second argument is the index of the last entry, not the count, so callers pass count - 1. An
// empty or one-entry list returns at once.
void FS_SortFileList(char **list, int lastIndex) {
    if (lastIndex < 1)
        return;
    FS_SortRange(list, 0, lastIndex);
}

// True means the name must be refused. A game folder is a single name directly under a root, so a
// separator of either kind disqualifies it.
bool FS_InvalidGameDir(const char *name) {
    if (!strcmp(name, ".") || !strcmp(name, ".."))
        return true;
    // A folder named after a device, or one Windows would rename, is no folder of ours.
    return strchr(name, '/') || strchr(name, '\\') || FS_IsUnsafePath(name);
}

// The name carries no extension: with gamedir "basek4" and a count of 9 or more, "basek4/pak0" to
// "basek4/pak8" match. A smaller count narrows the range, so 3 stops after pak2.
bool FS_IsBaseGamePak(const char *name, const char *gamedir, int count) {
    for (int n = 0; n < 9 && n < count; n++) {
        char pak[FS_MAX_GAMEDIR + 16];
        Com_sprintf(pak, sizeof(pak), "%s/pak%d", gamedir, n);
        if (FS_FilenameCompare(name, pak) == 0)
            return true;
    }
    return false;
}

// An empty fs_game means the base game is running. This getter and the next read the variables
// directly, so FS_Startup must have fetched them first.
const char *FS_GetCurrentGameDir(void) { return fs_game->string[0] ? fs_game->string : fs_basegame->string; }
const char *FS_GetBaseGameDir(void) { return fs_basegame->string; }
const char *FS_GetBasePath(void) { return fs_basepath && fs_basepath->string[0] ? fs_basepath->string : ""; }
// Without a home path the base path stands in, so the result is empty only when both are unset.
const char *FS_GetHomePath(void) {
    return fs_homepath && fs_homepath->string[0] ? fs_homepath->string : FS_GetBasePath();
}
// The result lives in a static buffer that the next call overwrites; copy it to keep it. With no
// mod selected the result is an empty string.
const char *FS_GetGamePath(void) {
    static char path[517];
    if (!fs_game || !fs_game->string[0])
        return "";
    Com_sprintf(path, sizeof(path), "%s%c%s", FS_GetHomePath(), '\\', fs_game->string);
    return path;
}

static bool FS_EndsWith(const char *name, const char *ending) {
    size_t n = strlen(name), e = strlen(ending);
    // The length test comes first so that the pointer never starts before the name.
    return n >= e && Y_stricmp(name + n - e, ending) == 0;
}

// Folder nodes keep both strings in the node's block.
static SearchPath *FS_NewFolderNode(const char *path, const char *gamedir, int policy) {
    // Both lengths include the terminator, so the memcpy calls below copy complete strings.
    size_t pl = strlen(path) + 1, gl = strlen(gamedir) + 1;
    size_t size = sizeof(SearchPath) + sizeof(SearchPathDir) + pl + gl;
    // A single allocation holds the node, its SearchPathDir, the path and then the gamedir, so the
    // one Z_Free per node in FS_Shutdown releases it all.
    unsigned char *block = (unsigned char *)Z_TagMalloc((int)size, TAG_SEARCH_DIR);
    memset(block, 0, size);
    SearchPath *sp = (SearchPath *)block;
    sp->dir = (SearchPathDir *)(block + sizeof(SearchPath));
    sp->dir->path = (char *)(block + sizeof(SearchPath) + sizeof(SearchPathDir));
    sp->dir->gamedir = sp->dir->path + pl;
    memcpy(sp->dir->path, path, pl);
    memcpy(sp->dir->gamedir, gamedir, gl);
    // Policy 0 marks a plain game folder and 1 a ".pk3dir" folder; the duplicate check and
    // FS_ReorderPacksFirst depend on that difference.
    sp->policy = policy;
    return sp;
}

// Adds one game folder of one root with its packs. Nodes are pushed at the head of the list, so
// what is added later is found earlier and the order of the calls sets the priority.
void FS_AddGameDirectory(const char *root, const char *gamedir) {
    // Two roots can name the same place, for instance equal steam and base paths. A second scan
    // would list the same packs twice.
    for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
        if (sp->dir && sp->policy == 0 && !Y_stricmp(sp->dir->path, root) && !Y_stricmp(sp->dir->gamedir, gamedir))
            return;

    Y_strncpyz(fs.gamedir, gamedir, sizeof(fs.gamedir));
    SearchPath *node = FS_NewFolderNode(root, gamedir, 0);
    // The folder node goes in before its packs, which therefore end up ahead of it.
    node->next = fs.searchPaths;
    fs.searchPaths = node;
    fs.numDirs++;

    char folder[521];
    // Copied out because FS_MakeOSPath is called again for each pack while this string is still
    // needed for the ".pk3dir" nodes.
    Y_strncpyz(folder, FS_MakeOSPath(root, gamedir, NULL), sizeof(folder));

    int numPaks = 0, numDirs = 0;
    char **paks = Sys_ListDirectory(folder, ".pk3", NULL, &numPaks, false);
    if (numPaks > 1)
        FS_SortFileList(paks, numPaks - 1);
    char **dirs = NULL;
    // With a pure list in force ".pk3dir" folders are not even listed, and numDirs stays 0 for the
    // merge below.
    if (!fs.numPure) {
        dirs = Sys_ListDirectory(folder, "/", NULL, &numDirs, true);
        if (numDirs > 1)
            FS_SortFileList(dirs, numDirs - 1);
    }

    int ip = 0, id = 0;
    // Merges the two sorted lists so packs and ".pk3dir" folders share one name order. As each is
    // pushed at the head, the last name wins: "a.pk3" sorts before "a.pk3dir", so the folder lands
    // in front of the pack.
    while (ip < numPaks || id < numDirs) {
        if (ip < numPaks && (id >= numDirs || FS_PathCompare(paks[ip], dirs[id]) < 0)) {
            const char *name = paks[ip++];
            if (!FS_EndsWith(name, ".pk3"))
                continue;
            PackFile *pak = FS_LoadCachedZipFile(FS_MakeOSPath(root, gamedir, name));
            // A pack that fails to load is skipped and takes neither an index nor a share of the
            // counts.
            if (!pak)
                continue;
            // FS_Shutdown frees the list nodes but not the PackFile, so marks from an earlier
            // start have to be reset here.
            pak->referenced = 0;
            pak->excluded = false;
            fs.packFiles += pak->numFiles;
            Y_strncpyz(pak->pakGamename, gamedir, sizeof(pak->pakGamename));
            pak->index = fs.numPaks++;
            SearchPath *sp = (SearchPath *)Z_TagMalloc(sizeof(SearchPath), TAG_SEARCH_PACK);
            memset(sp, 0, sizeof(*sp));
            sp->pack = pak;
            sp->next = fs.searchPaths;
            fs.searchPaths = sp;
        } else {
            const char *name = dirs[id++];
            // The listing holds every subfolder, "." and ".." included, so the ending is tested
            // here.
            if (!FS_EndsWith(name, ".pk3dir"))
                continue;
            // The node's root is the game folder and its gamedir the ".pk3dir" name, so paths are
            // built as for a plain folder, one level deeper.
            SearchPath *sp = FS_NewFolderNode(folder, name, 1);
            sp->next = fs.searchPaths;
            fs.searchPaths = sp;
            fs.numPk3Dirs++;
        }
    }
    Sys_FreeFileList(paks);
    Sys_FreeFileList(dirs);
}

// Packs and pk3dir folders before plain folders, each group keeping its order.
static void FS_ReorderPacksFirst(void) {
    // Each tail points at the link to fill next, so appending keeps the order and an empty group
    // needs no special case. The list packB, dir2, packA, dir1 becomes packB, packA, dir2, dir1.
    SearchPath *packs = NULL, **packTail = &packs, *dirs = NULL, **dirTail = &dirs;
    for (SearchPath *sp = fs.searchPaths, *next; sp; sp = next) {
        next = sp->next;
        sp->next = NULL;
        if (sp->pack || sp->policy != 0) {
            *packTail = sp;
            packTail = &sp->next;
        } else {
            *dirTail = sp;
            dirTail = &sp->next;
        }
    }
    *packTail = dirs;
    fs.searchPaths = packs;
}

static void FS_CheckBaseGamePaks(void) {
    if (Y_stricmp(fs_basegame->string, "basek4") && Y_stricmp(fs_basegame->string, "demok4"))
        return;
    bool demo = false;
    // Bit n stands for pak n of "basek4", so the full set pak0 to pak8 is 0x1ff.
    unsigned found = 0;
    for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next) {
        const PackFile *pak = sp->pack;
        if (!pak)
            continue;
        if (!Y_stricmp(pak->pakGamename, "demok4") && !Y_stricmp(pak->pakBasename, "pak0")) {
            demo = true;
            if ((uint32_t)pak->checksum == 0xb1f4d354u)
                Com_Print("\n\n**************************************************\n"
                          "WARNING: It looks like you're using pak0.pk3\n"
                          "from the demo. This may work fine, but it is not\n"
                          "guaranteed or supported.\n"
                          "**************************************************\n\n\n");
        }
        const char *b = pak->pakBasename;
        // The length test keeps out names such as "pak01", which would otherwise count as pak0.
        if (!Y_stricmp(pak->pakGamename, "basek4") && strlen(b) == 4 && !Y_strnicmp(b, "pak", 3) && b[3] >= '0' &&
            b[3] <= '8')
            found |= 1u << (b[3] - '0');
    }
    if (demo || found == 0x1ff)
        return;
    if (!(found & 1))
        Com_Print("\n\npak0.pk3 is missing. Please copy it\nfrom your legitimate K4 CDROM.\n");
    // 0x1fe covers pak1 to pak8. With only pak0 and pak1 present found is 3, the masked value is
    // 2, and the message appears.
    if ((found & 0x1fe) != 0x1fe)
        Com_Print("\n\nPoint Release files are missing. Please\nre-install the 1.32 point release.\n");
    Com_Print("\n\nAlso check that your K4 executable is in\nthe correct place and that every file\n"
              "in the %s directory is present and readable.\n",
              "basek4");
    // Incomplete packs are fatal for the base game and "missionpack"; another mod gets the
    // messages and goes on.
    const char *g = fs_game->string;
    if (!g[0] || !Y_stricmp(g, "basek4") || !Y_stricmp(g, "missionpack"))
        Com_Error(ERROR_FATAL, "\n*** you need to install Ostra in order to play ***");
}

// Rebuilds the whole search path from the variables. If "default.cfg" cannot be read, it restores
// the last working settings and calls itself once more.
void FS_Startup(int checksumFeed) {
    // Open file handles are kept across a restart, since closeFiles is false.
    FS_Shutdown(false);
    fs.checksumFeed = checksumFeed;
    Com_Print("----- FS_Startup -----\n");

    fs_debug = Cvar_Get("fs_debug", "0", 0);
    fs_copyfiles = Cvar_Get("fs_copyfiles", "0", CVAR_INIT);
    fs_basepath = Cvar_Get("fs_basepath", Sys_DefaultBasePath(), CVAR_INIT | CVAR_PROTECTED | CVAR_PRIVATE);
    fs_basegame = Cvar_Get("fs_basegame", "basek4", CVAR_INIT | CVAR_PROTECTED);
    fs_include = Cvar_Get("fs_include", "", CVAR_INIT | CVAR_PROTECTED);
    fs_steampath = Cvar_Get("fs_steampath", "", CVAR_INIT | CVAR_PROTECTED | CVAR_PRIVATE);
    fs_locked = Cvar_Get("fs_locked", "0", CVAR_INIT);
    Cvar_SetDescription(fs_locked,
                        "Set file handle policy for pk3 files:\n"
                        " 0 - release after use, unlimited number of pk3 files can be loaded\n"
                        " 1 - keep file handle locked, more consistent, total pk3 files count limited to ~1k-4k\n");
    if (!fs_basegame->string[0])
        Com_Error(ERROR_FATAL, "* fs_basegame is not set *");
    const char *home = Sys_DefaultHomePath();
    fs_homepath = Cvar_Get("fs_homepath", home && home[0] ? home : fs_basepath->string,
                           CVAR_INIT | CVAR_PROTECTED | CVAR_PRIVATE);
    fs_game = Cvar_Get("fs_game", "", CVAR_INIT | CVAR_SYSTEMINFO);
    Cvar_SetValidation(fs_game, NULL, NULL, CV_FSPATH);
    // Back to the table's default (empty), whatever default an earlier set left.
    if (!Y_stricmp(fs_game->string, fs_basegame->string))
        Cvar_Set("fs_game", "");
    fs_excludeReference = Cvar_Get("fs_excludeReference", "", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_ND);

    int start = Sys_ElapsedMilliseconds();
    fs.paksReaded = 0;
    fs.paksReleased = 0;
    FS_ReadPakCache();

    const char *base = fs_basepath->string, *steam = fs_steampath->string, *homePath = fs_homepath->string;
    // When home and base are the same folder, one set of calls is enough.
    bool homeDiffers = homePath[0] && Y_stricmp(homePath, base) != 0;
    // Lowest priority first: the include folder, then the base game in steam, base and home, then
    // the mod in the same three roots. A mod file in the home path thus beats its copies in the
    // other roots.
    if (base[0] && fs_include->string[0])
        FS_AddGameDirectory(base, fs_include->string);
    if (steam[0])
        FS_AddGameDirectory(steam, fs_basegame->string);
    if (base[0])
        FS_AddGameDirectory(base, fs_basegame->string);
    if (homeDiffers)
        FS_AddGameDirectory(homePath, fs_basegame->string);
    if (fs_game->string[0] && Y_stricmp(fs_game->string, fs_basegame->string)) {
        if (steam[0])
            FS_AddGameDirectory(steam, fs_game->string);
        if (base[0])
            FS_AddGameDirectory(base, fs_game->string);
        if (homeDiffers)
            FS_AddGameDirectory(homePath, fs_game->string);
    }

    // The grouping runs before FS_ReorderPurePaks, which therefore sees packs already in front of
    // the plain folders.
    FS_ReorderPacksFirst();
    FS_ReorderPurePaks();
    FS_BuildLocalPureChecksums();
    FS_RegisterCommands();

    Com_Print("...loaded in %i milliseconds\n", Sys_ElapsedMilliseconds() - start);
    Com_Print("----------------------\n");
    Com_Print("%d files in %d pk3 files\n", fs.packFiles, fs.numPaks);
    // The new value is now in effect; left set, the flag would make FS_ConditionalRestart restart
    // again.
    fs_game->modified = 0;

    FS_CheckBaseGamePaks();
    FS_ReleaseUntouchedPaks();
    FS_WritePakCacheIfNeeded();

    // A damaged cache record can hide the file; the archives have the last word.
    if (FS_ReadFile("default.cfg", NULL) > 0 || (FS_ReindexCachedPaks() && FS_ReadFile("default.cfg", NULL) > 0)) {
        // Applies to the nested fall-back start, where lastValidGame was blanked just before.
        // Returning to a mod therefore queues its config, while returning to the base game, with
        // fs_game empty, does not.
        if (fs.fallback && Y_stricmp(fs_game->string, fs.lastValidGame) && !Com_SafeModeRequested())
            Cbuf_AddText("exec k4config.cfg\n");
        fs.fallback = false;
        // These settings are known to work and become the target of a later fall-back.
        Y_strncpyz(fs.lastValidBase, fs_basepath->string, sizeof(fs.lastValidBase));
        Y_strncpyz(fs.lastValidGame, fs_game->string, sizeof(fs.lastValidGame));
        return;
    }
    // Empty on the first start and during a fall-back, so a second failure ends here instead of
    // recursing forever.
    if (!fs.lastValidBase[0])
        Com_Error(ERROR_FATAL, "Couldn't load default.cfg");
    FS_SetPureList("", "");
    // The saved strings must reach the variables before they are blanked below.
    Cvar_Set("fs_basepath", fs.lastValidBase);
    Cvar_Set("fs_game", fs.lastValidGame);
    fs.lastValidBase[0] = 0;
    fs.lastValidGame[0] = 0;
    Cvar_Set("fs_restrict", "0");
    fs.fallback = true;
    FS_Startup(checksumFeed);
    // Raised only after the nested start has succeeded, so the error is handled with a working
    // search path.
    Com_Error(ERROR_DROP, "Invalid game folder");
}

// Drops the search path and its counters. FS_Startup calls it first on every start, including the
// very first, when the list is still empty.
void FS_Shutdown(bool closeFiles) {
    if (closeFiles)
        for (int i = 1; i < MAX_FILE_HANDLES; i++)
            if (fsh[i].handle.file || fsh[i].handle.zip)
                FS_CloseFile(i);
    // The configuration is written while the search path still exists; on the first start there is
    // nothing to save.
    if (fs.searchPaths)
        com_hooks.writeConfiguration();
    FS_ClearCacheMarks();
    for (SearchPath *sp = fs.searchPaths, *next; sp; sp = next) {
        next = sp->next;
        Z_Free(sp);
    }
    fs.searchPaths = NULL;
    // FS_AddGameDirectory adds to these counters and takes pack indices from numPaks, so they must
    // start again at zero.
    fs.numDirs = fs.numPk3Dirs = fs.numPaks = fs.packFiles = 0;
    FS_RemoveCommands();
}

// Returns true if a restart was made. A changed fs_game goes through the game restart hook; a
// changed checksum feed alone needs only FS_Startup.
bool FS_ConditionalRestart(int checksumFeed, bool disconnect) {
    if (fs_game->modified) {
        com_hooks.gameRestart(checksumFeed, disconnect);
        return true;
    }
    if (checksumFeed == fs.checksumFeed) {
        // Same feed and same game: the existing list is good, and at most the pure order still has
        // to be applied.
        if (fs.numPure && !fs.reordered)
            FS_ReorderPurePaks();
        return false;
    }
    FS_Startup(checksumFeed);
    return true;
}

void FS_InitFilesystem(void) {
    // Start-up settings must be applied before FS_Startup, which builds the search path from these
    // variables.
    Com_ApplyStartupVariables("fs_basepath");
    Com_ApplyStartupVariables("fs_homepath");
    Com_ApplyStartupVariables("fs_game");
    Com_ApplyStartupVariables("fs_basegame");
    Com_ApplyStartupVariables("fs_copyfiles");
    Com_ApplyStartupVariables("fs_restrict");
    Com_ApplyStartupVariables("fs_locked");
    FS_RegisterExecCommands();
    FS_AddDropCleanup();
    FS_Startup(0);
}
