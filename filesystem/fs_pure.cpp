// Pure-server and referenced pack lists: which packs a server allows, which
// packs were used (reference flags), and the texts built from them (loaded
// checksums and names, the "cp" validation text, missing-pack lists).
#include "filesystem/fs_local.h"

#include <stdlib.h>
#include <string.h>

// The lists arrive as blank-separated texts from servers and the UI. They are
// split here rather than with the command tokenizer, which would replace the
// arguments of the command that is running.
static int FS_SplitWords(const char *text, const char **starts, int *lengths, int max) {
    int n = 0;
    // A null text is treated as an empty one and gives no words.
    const char *p = text ? text : "";
    while (*p && n < max) {
        while (*p && (unsigned char)*p <= ' ')
            p++;
        // Reached after trailing blanks, which must not produce an empty last word.
        if (!*p)
            break;
        starts[n] = p;
        // The unsigned cast keeps bytes above 127 inside a word; as signed values they would
        // compare below a blank and split it.
        while (*p && (unsigned char)*p > ' ')
            p++;
        // Words are not terminated: starts points into the caller's text, which must outlive the
        // arrays, and only the length marks the end.
        lengths[n] = (int)(p - starts[n]);
        n++;
    }
    return n;
}

// Makes a terminated copy that the caller owns and gives back with Z_Free.
static char *FS_CopyWord(const char *start, int length) {
    char *s = (char *)Z_MallocGeneral(length + 1);
    memcpy(s, start, (size_t)length);
    s[length] = 0;
    return s;
}

bool FS_PureListActive(void) { return fs.numPure != 0; }

// With no list in force, every pack passes. Otherwise the plain checksum is compared, not the pure
// one, so the answer does not depend on the feed.
bool FS_PakIsPure(const PackFile *pak) {
    if (!fs.numPure)
        return true;
    for (int i = 0; i < fs.numPure; i++)
        if (pak->checksum == fs.pureChecksums[i])
            return true;
    return false;
}

// Tells whether opening this file should mark its pack as used. Scripts, configs and texts, the
// "vm/yagame.yvm" module and paths containing "levelshots" do not: "scripts/a.shader" gives false,
// "models/a.md3" gives true.
bool FS_CountsAsReference(const char *qpath) {
    static const char *exempt[] = {"config", "shader", "shaderx", "mtr", "arena", "menu", "bot", "cfg", "txt"};
    const char *dot = strrchr(qpath, '.');
    if (dot)
        for (const char *e : exempt)
            if (!Y_stricmp(dot + 1, e))
                return false;
    if (!Y_stricmp(qpath, "vm/yagame.yvm") || Y_stristr(qpath, "levelshots"))
        return false;
    return true;
}

// Adds flags and never clears one. The module names are compared whole and in exact case, so qpath
// must come without a leading slash. "vm/cgame.yvm" sets both the general and the cgame flag.
void FS_MarkReferences(PackFile *pak, const char *qpath) {
    if (!(pak->referenced & FS_GENERAL_REF) && FS_CountsAsReference(qpath))
        pak->referenced |= FS_GENERAL_REF;
    if (!strcmp(qpath, "vm/cgame.yvm"))
        pak->referenced |= FS_CGAME_REF;
    if (!strcmp(qpath, "vm/ui.yvm"))
        pak->referenced |= FS_UI_REF;
}

// Differs from FS_MarkReferences in its rules: modules are matched anywhere in the path, and the
// game module counts. "vm/yagame.yvm" sets the general and game flags here but none there. The
// list of exempt endings is shorter too.
void FS_MarkReferencesFromPath(PackFile *pak, const char *qpath) {
    static const char *exempt[] = {".shader", ".txt", ".cfg", ".config", ".bot", ".arena", ".menu"};
    bool general = !Y_stristr(qpath, "levelshots");
    size_t n = strlen(qpath);
    for (const char *e : exempt) {
        size_t l = strlen(e);
        if (n >= l && !Y_stricmp(qpath + n - l, e))
            general = false;
    }
    if (general)
        pak->referenced |= FS_GENERAL_REF;
    if (strstr(qpath, "yagame.yvm"))
        pak->referenced |= FS_GAME_REF;
    if (strstr(qpath, "cgame.yvm"))
        pak->referenced |= FS_CGAME_REF;
    if (strstr(qpath, "ui.yvm"))
        pak->referenced |= FS_UI_REF;
}

// Replaces the pure list; an empty or null text turns it off. Names are optional, and their count
// is kept apart from the number of checksums.
void FS_SetPureList(const char *checksums, const char *names) {
    const char *starts[MAX_PURE_PAKS];
    int lengths[MAX_PURE_PAKS];
    fs.numPure = FS_SplitWords(checksums, starts, lengths, MAX_PURE_PAKS);
    // Directories with a nonzero policy switch between 2 while a list is active and 1 without one.
    // A policy of 0 is left alone.
    for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
        if (sp->dir && sp->policy != 0)
            sp->policy = fs.numPure ? 2 : 1;
    // The numbers must be taken out before the names are split, since that reuses starts and
    // lengths. atoi stops at the blank, so no copy of the word is needed.
    for (int i = 0; i < fs.numPure; i++)
        fs.pureChecksums[i] = atoi(starts[i]);
    if (fs.numPure) {
        // Leaving a pure server after FS_ReorderPurePaks moved packs needs a full restart of the
        // search path, because the earlier order was not saved.
        Com_DeveloperPrint("Connected to a pure server.\n");
    } else if (fs.reordered) {
        Com_DeveloperPrint("FS search reorder is required\n");
        FS_Startup(fs.checksumFeed);
        return;
    }
    for (int i = 0; i < fs.numPureNames; i++)
        Z_Free(fs.pureNames[i]);
    fs.numPureNames = 0;
    if (names && names[0]) {
        int n = FS_SplitWords(names, starts, lengths, MAX_PURE_PAKS);
        for (int i = 0; i < n; i++)
            fs.pureNames[i] = FS_CopyWord(starts[i], lengths[i]);
        fs.numPureNames = n;
    }
}

// Checksums and names are paired by position, so surplus names are dropped: 3 checksums with 5
// names keep 3 pairs. Without names the count stays 0, and FS_ComparePaks and
// FS_IsReferencedPakFile then find nothing.
void FS_SetReferencedPaks(const char *checksums, const char *names) {
    const char *starts[MAX_PURE_PAKS];
    int lengths[MAX_PURE_PAKS];
    int numChecksums = FS_SplitWords(checksums, starts, lengths, MAX_PURE_PAKS);
    for (int i = 0; i < numChecksums; i++)
        fs.referencedChecksums[i] = atoi(starts[i]);
    for (int i = 0; i < fs.numReferenced; i++)
        Z_Free(fs.referencedNames[i]);
    fs.numReferenced = 0;
    if (!names || !names[0])
        return;
    int n = FS_SplitWords(names, starts, lengths, MAX_PURE_PAKS);
    if (n > numChecksums)
        n = numChecksums;
    for (int i = 0; i < n; i++) {
        if (lengths[i] > 246) {
            char shown[256];
            // The word is not terminated, so the copy is limited by its length: 250 characters
            // pass a size of 251, while 255 or more are cut to fit the buffer.
            Y_strncpyz(shown, starts[i], lengths[i] + 1 < (int)sizeof(shown) ? lengths[i] + 1 : (int)sizeof(shown));
            Com_Error(ERROR_DROP, "Referenced pak name is too long: %s", shown);
        }
        fs.referencedNames[i] = FS_CopyWord(starts[i], lengths[i]);
        // The count is raised after each copy, so if the error above ends the loop, it covers only
        // names that were really allocated.
        fs.numReferenced = i + 1;
    }
}

// Passing 0 means all flags: it becomes -1, whose complement clears every bit.
void FS_ClearPakReferences(int flags) {
    if (!flags)
        flags = -1;
    for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
        if (sp->pack)
            sp->pack->referenced &= ~flags;
}

// Moves the packs named by the pure list to the front, in the list's order, and leaves the rest
// behind them in their old order. With A, B, C on the path and a list of C, A the result is C, A,
// B. The reordered flag is set by any match, even if no pack changes place.
void FS_ReorderPurePaks(void) {
    fs.reordered = false;
    SearchPath **insert = &fs.searchPaths;
    for (int i = 0; i < fs.numPure; i++) {
        for (SearchPath **link = insert; *link; link = &(*link)->next) {
            SearchPath *sp = *link;
            if (sp->pack && sp->pack->checksum == fs.pureChecksums[i]) {
                fs.reordered = true;
                *link = sp->next;
                sp->next = *insert;
                *insert = sp;
                // The next match goes behind this one, and the search starts there too, so packs
                // already placed are not moved again.
                insert = &sp->next;
                break;
            }
        }
    }
}

// Only the count is put aside; the checksums stay in their array, so FS_RestorePureList needs
// nothing else. Calls must alternate, since a second suspend would save 0 over the real count.
void FS_SuspendPureList(void) {
    fs.savedPureCount = fs.numPure;
    fs.numPure = 0;
}

void FS_RestorePureList(void) { fs.numPure = fs.savedPureCount; }

// Copies the pure checksums of the packs on the path, so it has to run again whenever a pack is
// replaced or the feed changes.
void FS_BuildLocalPureChecksums(void) {
    fs.numLocalPure = 0;
    for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next) {
        if (!sp->pack)
            continue;
        if (fs.numLocalPure == FS_MAX_LOCAL_PURE) {
            Com_DeveloperPrint("WARNING: pure checksums overflowed\n");
            // A partial list would reject valid packs, so it is dropped whole.
            // FS_IsLocalPureChecksum accepts any value when the list is empty.
            fs.numLocalPure = 0;
            return;
        }
        fs.localPure[fs.numLocalPure++] = sp->pack->pureChecksum;
    }
}

bool FS_IsLocalPureChecksum(int checksum) {
    if (!fs.numLocalPure)
        return true;
    for (int i = 0; i < fs.numLocalPure; i++)
        if (fs.localPure[i] == checksum)
            return true;
    return false;
}

// Returns a static buffer that the next call overwrites. Numbers are separated by single blanks,
// as in "12 -7", and one that does not fit is left out whole and reported through overflow, which
// may be null.
const char *FS_LoadedPakChecksums(bool *overflow) {
    static char info[8192];
    info[0] = 0;
    if (overflow)
        *overflow = false;
    size_t len = 0;
    for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next) {
        if (!sp->pack || sp->pack->excluded)
            continue;
        char num[24];
        Com_sprintf(num, sizeof(num), len ? " %i" : "%i", sp->pack->checksum);
        size_t n = strlen(num);
        if (len + n > sizeof(info) - 1) {
            if (overflow)
                *overflow = true;
            break;
        }
        memcpy(info + len, num, n + 1);
        len += n;
    }
    return info;
}

const char *FS_LoadedPakNames(void) {
    static char info[8192];
    info[0] = 0;
    size_t len = 0;
    for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next) {
        if (!sp->pack || sp->pack->excluded)
            continue;
        // The separating blank is counted in the size test, so a name and its blank are added
        // together or not at all.
        size_t n = strlen(sp->pack->pakBasename) + (len ? 1 : 0);
        if (len + n > sizeof(info) - 1)
            break;
        if (len)
            info[len++] = ' ';
        memcpy(info + len, sp->pack->pakBasename, strlen(sp->pack->pakBasename) + 1);
        len += strlen(sp->pack->pakBasename);
    }
    return info;
}

// A pack from outside the base game folder counts even if nothing in it was used. One from the
// base game needs a reference flag, and an excluded pack never counts.
static bool FS_IsReferencedForNames(const PackFile *pak) {
    return !pak->excluded && (pak->referenced || Y_stricmp(pak->pakGamename, fs_basegame->string));
}

// Stops before a name that does not fit, so no cut name is announced.
const char *FS_ReferencedPakNames(void) {
    static char info[8192];
    info[0] = 0;
    size_t len = 0;
    for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next) {
        if (!sp->pack || !FS_IsReferencedForNames(sp->pack))
            continue;
        char name[FS_MAX_GAMEDIR * 2 + 4];
        Com_sprintf(name, sizeof(name), len ? " %s/%s" : "%s/%s", sp->pack->pakGamename, sp->pack->pakBasename);
        size_t n = strlen(name);
        if (len + n > sizeof(info) - 1)
            break;
        memcpy(info + len, name, n + 1);
        len += n;
    }
    return info;
}

// Walks the same packs in the same order as FS_ReferencedPakNames, so the nth number belongs to
// the nth name while both texts fit. Each number is followed by a blank, the last one too.
const char *FS_ReferencedPakChecksums(void) {
    static char info[8192];
    info[0] = 0;
    for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
        if (sp->pack && FS_IsReferencedForNames(sp->pack))
            Y_strcat(info, sizeof(info), Com_TempFormat("%i ", sp->pack->checksum));
    return info;
}

// Builds the first cgame pack's and first ui pack's pure checksums, then "@ ", then those of
// generally referenced packs, then a closing number: the feed XORed with each listed value and
// with their count. With feed 5 and one general pack of 12, it is 5 ^ 12 ^ 1 = 8, giving "@ 12 8
// ".
const char *FS_ReferencedPakPureChecksums(int maxlen) {
    static char info[2048];
    char text[8192];
    text[0] = 0;
    size_t len = 0;
    int feed = fs.checksumFeed, count = 0;
    auto append = [&](int value) {
        char num[24];
        Com_sprintf(num, sizeof(num), "%i ", value);
        size_t n = strlen(num);
        if (len + n < sizeof(text)) {
            memcpy(text + len, num, n + 1);
            len += n;
        }
    };
    for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
        if (sp->pack && (sp->pack->referenced & FS_CGAME_REF)) {
            append(sp->pack->pureChecksum);
            break;
        }
    for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
        if (sp->pack && (sp->pack->referenced & FS_UI_REF)) {
            append(sp->pack->pureChecksum);
            break;
        }
    memcpy(text + len, "@ ", 3);
    len += 2;
    // Stops adding once the text is longer than maxlen, as it will be cut anyway. The comparison
    // is signed, so a negative maxlen adds no packs.
    for (SearchPath *sp = fs.searchPaths; sp && (int)len <= maxlen; sp = sp->next)
        if (sp->pack && (sp->pack->referenced & FS_GENERAL_REF)) {
            append(sp->pack->pureChecksum);
            feed ^= sp->pack->pureChecksum;
            count++;
        }
    append(feed ^ count);
    if (maxlen < 0)
        maxlen = 0;
    if ((int)len > maxlen) {
        Com_Print("^3WARNING: pure checksum list is too long (%i), you might be not able to play on remote server!\n",
                  (int)len);
        len = (size_t)maxlen;
    }
    // maxlen may exceed the static buffer, so the length is limited again to leave room for the
    // terminator.
    if (len >= sizeof(info))
        len = sizeof(info) - 1;
    memcpy(info, text, len);
    info[len] = 0;
    return info;
}

static bool FS_HavePakChecksum(int checksum) {
    for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
        if (sp->pack && sp->pack->checksum == checksum)
            return true;
    return false;
}

// A download name from a server must be "gamedir/basename": one '/', a valid
// game folder, no ':' and nothing that steps out of the home root.
static bool FS_ValidDownloadName(const char *name) {
    const char *slash = strchr(name, '/');
    // "mod/pak1" has the right form. "pak1", "/pak1", "mod/" and "a/b/c" are refused, as is a name
    // with a backslash.
    if (!slash || strchr(slash + 1, '/') || strchr(name, '\\') || FS_IsUnsafePath(name) || slash == name ||
        !slash[1])
        return false;
    char game[FS_MAX_GAMEDIR];
    size_t n = (size_t)(slash - name);
    if (n >= sizeof(game))
        return false;
    memcpy(game, name, n);
    game[n] = 0;
    return !FS_InvalidGameDir(game);
}

// Lists referenced packs that are not loaded, and returns true if there are any. The download form
// gives "@remote@local" pairs, the other one line of text per pack. If nothing is referenced, it
// returns before touching buffer, so callers must check the result before reading it.
bool FS_ComparePaks(char *buffer, int size, bool downloadForm) {
    if (!fs.numReferenced)
        return false;
    buffer[0] = 0;
    for (int i = 0; i < fs.numReferenced; i++) {
        const char *name = fs.referencedNames[i];
        if (FS_IsBaseGamePak(name, "basek4", 9) || FS_IsBaseGamePak(name, "missionpack", 4))
            continue;
        if (FS_CheckDirTraversal(name) || !FS_ValidDownloadName(name)) {
            Com_Print("WARNING: Invalid download name %s\n", name);
            continue;
        }
        // Compares contents, not names, so a pack loaded under another name is not listed as
        // missing.
        if (FS_HavePakChecksum(fs.referencedChecksums[i]) || !name[0])
            continue;
        char file[FS_MAX_OSPATH];
        Com_sprintf(file, sizeof(file), "%s.pk3", name);
        bool exists = FS_SV_FileExists(file);
        if (downloadForm) {
            size_t before = strlen(buffer);
            Y_strcat(buffer, size, "@");
            Y_strcat(buffer, size, file);
            Y_strcat(buffer, size, "@");
            // A file of that name exists with other contents, so the checksum goes into the local
            // name to keep both. For "mod/a" with checksum 0x1a2b the pair is
            // "@mod/a.pk3@mod/a.00001a2b.pk3".
            if (exists)
                Y_strcat(buffer, size, Com_TempFormat("%s.%08x.pk3", name, (unsigned)fs.referencedChecksums[i]));
            else
                Y_strcat(buffer, size, file);
            // A full buffer means the pair may have been cut, so it is taken back and the list
            // ends with the last whole pair.
            if ((int)strlen(buffer) >= size - 1) {
                buffer[before] = 0;
                return buffer[0] != 0;
            }
        } else {
            Y_strcat(buffer, size, file);
            if (exists)
                Y_strcat(buffer, size, " (local file exists with wrong checksum)");
            Y_strcat(buffer, size, "\n");
        }
    }
    return buffer[0] != 0;
}

// Judges the file by its checksum rather than its name. It is indexed if it is not cached yet, and
// a file that cannot be indexed gives false.
bool FS_IsReferencedPakFile(const char *osPath) {
    PackFile *pak = FS_LoadCachedZipFile(osPath);
    if (!pak)
        return false;
    for (int i = 0; i < fs.numReferenced; i++)
        if (fs.referencedChecksums[i] == pak->checksum)
            return true;
    return false;
}

static PackFile *FS_FirstPakHolding(const char *qpath) {
    while (*qpath == '/' || *qpath == '\\')
        qpath++;
    if (FS_CheckDirTraversal(qpath))
        return NULL;
    // Hashed once with size 0; FS_FindInPack then masks the value for each pack's table.
    uint32_t hash = Y_HashFileName(qpath, 0);
    for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
        if (sp->pack && !sp->pack->excluded && FS_FindInPack(sp->pack, qpath, hash))
            return sp->pack;
    return NULL;
}

// Both outputs may be null and are written only when a pack is found. A pakName buffer must hold
// 260 characters.
bool FS_FileIsInPak(const char *qpath, int *pureChecksum, char *pakName) {
    FS_REQUIRE_INIT();
    PackFile *pak = FS_FirstPakHolding(qpath);
    if (!pak)
        return false;
    if (pureChecksum)
        *pureChecksum = pak->pureChecksum;
    if (pakName)
        Com_sprintf(pakName, 260, "%s/%s", pak->pakGamename, pak->pakBasename);
    return true;
}

void FS_TouchFileInPaks(const char *qpath) {
    PackFile *pak = FS_FirstPakHolding(qpath);
    if (!pak)
        return;
    // FS_FirstPakHolding skipped the slashes in its own copy of the pointer. They have to go here
    // as well, or "/vm/ui.yvm" would not match the module name.
    while (*qpath == '/' || *qpath == '\\')
        qpath++;
    FS_MarkReferences(pak, qpath);
}

// Only packs that already carry a reference flag are considered, so this has to run after
// references were marked. A match sets excluded, which hides the pack from the name and checksum
// lists and from FS_FirstPakHolding. Returns true if any pack matched.
bool FS_ApplyExcludeReference(void) {
    if (!fs_excludeReference || !fs_excludeReference->string[0])
        return false;
    const char *starts[MAX_PURE_PAKS];
    int lengths[MAX_PURE_PAKS];
    int n = FS_SplitWords(fs_excludeReference->string, starts, lengths, MAX_PURE_PAKS);
    bool any = false;
    for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next) {
        PackFile *pak = sp->pack;
        if (!pak || !pak->referenced)
            continue;
        char name[FS_MAX_GAMEDIR * 2 + 4];
        Com_sprintf(name, sizeof(name), "%s/%s", pak->pakGamename, pak->pakBasename);
        // The lengths are compared first because the words are not terminated: without that,
        // "mod/pak1" would be matched by the start of a longer word such as "mod/pak10".
        for (int i = 0; i < n; i++)
            if ((int)strlen(name) == lengths[i] && !Y_strnicmp(name, starts[i], lengths[i])) {
                pak->excluded = true;
                any = true;
            }
    }
    return any;
}
