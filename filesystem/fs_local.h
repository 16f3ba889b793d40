// Records and state shared by the file system's own files; nothing outside
// filesystem/ includes this header.
#pragma once

#include "filesystem/filesystem.h"
#include "filesystem/zip/zip.h"
#include "core/core.h"
#include "core/sys.h"

#include "core/utils.h"

constexpr int FS_MAX_GAMEDIR = 260;      // fs_gamedir and the last good values: 259 characters
constexpr int FS_PACK_HASH_MAX = 4096;   // bucket heads of one pack
constexpr int FS_PAK_CACHE_BUCKETS = 512;
constexpr int FS_MAX_LOCAL_PURE = 0x5000;
constexpr int FS_MEMBER_NAME = 256;      // member names are cut to 255 characters
// A deflate stream cannot expand more than about 1032:1; claims beyond that are
// refused at indexing so a tiny pack cannot ask for gigabytes.
constexpr uint64_t FS_MAX_DEFLATE_RATIO = 1032;
constexpr uint32_t FS_MAX_MEMBER_SIZE = 0x7ffffffe;   // length + 1 must fit an int32

#if UINTPTR_MAX > 0xffffffffu
constexpr uint32_t FS_PAK_CACHE_HEADER = 0x375c0000;
#else
constexpr uint32_t FS_PAK_CACHE_HEADER = 0x335c0000;  // the 32-bit program rewrites the 64-bit cache
#endif
constexpr const char *FS_PAK_CACHE_NAME = "pk3cache.dat";

struct PackFileEntry {
    char *name;              // lower case, in the pack's block
    int32_t pos;             // central header offset
    int32_t size;            // uncompressed size
    PackFileEntry *hashNext;
};

struct PackFile {
    char *pakFilename;       // full OS path
    char *pakBasename;
    char pakGamename[FS_MAX_GAMEDIR];
    ZipArchive *archive;     // none while released
    int32_t checksum;
    int32_t pureChecksum;
    int32_t numFiles;
    int32_t referenced;
    bool excluded;
    int32_t hashSize;
    PackFileEntry **hashTable;
    PackFileEntry *entries;
    int32_t index;
    int32_t handleUsed;
    int32_t cacheHash;
    PackFile *cacheNext;
    PackFile *cachePrev;
    bool linked;             // in the pack cache
    bool released;           // dropped from the cache, freed when its last handle closes
    bool fromCacheFile;      // restored from "pk3cache.dat": members are checked when opened
    int32_t size;
    int64_t mtime;
    int64_t ctime;
    bool touched;
    int32_t checksumFeed;
    int32_t numHeaderLongs;
    int32_t *headerLongs;
};

struct SearchPathDir {
    char *path;
    char *gamedir;
};

struct SearchPath {
    SearchPath *next;
    PackFile *pack;
    SearchPathDir *dir;
    int policy;              // 0 folder, 1 pk3dir, 2 pk3dir skipped under a pure list
};

struct FileHandleData {
    union {
        FILE *file;
        ZipArchive *zip;
    } handle;
    bool isPipe;
    bool uniqueFile;
    bool handleSync;
    bool zipFile;
    bool writing;   // opened to write: a read would fail, fatally
    int32_t zipFilePos;
    int32_t zipFileLen;
    char name[256];
    HandleOwner owner;
    int32_t pakIndex;
    PackFile *pak;
};

// Process-wide state of the file system.
struct FsState {
    SearchPath *searchPaths;
    char gamedir[FS_MAX_GAMEDIR];
    int numDirs, numPk3Dirs, numPaks, packFiles;
    int checksumFeed;
    char lastValidBase[FS_MAX_GAMEDIR];
    char lastValidGame[FS_MAX_GAMEDIR];
    bool fallback;
    int loadStack;
    FilenameCallback filenameCallback;
    // pack cache
    PackFile *cache[FS_PAK_CACHE_BUCKETS];
    bool cacheRead, cacheWritten;
    int paksReaded, paksReleased, paksSkipped, paksRestored;
    // pure lists
    int numPure;
    int pureChecksums[MAX_PURE_PAKS];
    char *pureNames[MAX_PURE_PAKS];
    int numPureNames;
    int savedPureCount;
    bool reordered;
    int numReferenced;
    int referencedChecksums[MAX_PURE_PAKS];
    char *referencedNames[MAX_PURE_PAKS];
    int numLocalPure;
    int localPure[FS_MAX_LOCAL_PURE];
};

extern FsState fs;
extern FileHandleData fsh[MAX_FILE_HANDLES];
extern ConsoleVariable *fs_debug, *fs_copyfiles, *fs_basepath, *fs_basegame, *fs_include, *fs_steampath,
    *fs_locked, *fs_homepath, *fs_game, *fs_excludeReference;

[[noreturn]] void FS_NotInitialized(void);
#define FS_REQUIRE_INIT()            \
    do {                             \
        if (!fs.searchPaths)         \
            FS_NotInitialized();     \
    } while (0)

// fs_pack.cpp
PackFile *FS_LoadZipFile(const char *path);
PackFile *FS_LoadCachedZipFile(const char *path);
void FS_CacheLinkPak(PackFile *pak);
void FS_CacheUnlinkPak(PackFile *pak);
void FS_FreePak(PackFile *pak);
void FS_ReleasePak(PackFile *pak);         // free now, or when its last handle closes
void FS_ReadPakCache(void);
void FS_WritePakCacheIfNeeded(void);
void FS_ReleaseUntouchedPaks(void);
void FS_ClearCacheMarks(void);
bool FS_IsUserConfigName(const char *name);
const PackFileEntry *FS_FindInPack(const PackFile *pak, const char *qpath, uint32_t fullHash);
int FS_PakHashSize(int count);
bool FS_CachedMemberMatches(const PackFileEntry *e, ZipArchive *z);
void FS_ReindexPak(PackFile *pak);
bool FS_ReindexCachedPaks(void);

// fs_pure.cpp
bool FS_PakIsPure(const PackFile *pak);
void FS_MarkReferences(PackFile *pak, const char *qpath);
void FS_MarkReferencesFromPath(PackFile *pak, const char *qpath);
void FS_BuildLocalPureChecksums(void);

// fs_list.cpp
void FS_RegisterCommands(void);
void FS_RegisterExecCommands(void);
void FS_RemoveCommands(void);

// fs_files.cpp
FileHandle FS_HandleForFile(void);
int FS_SeekInPak(FileHandle f, long offset, int origin);
bool FS_IsExecutableName(const char *name);
void FS_AddDropCleanup(void);   // standing drop clean-up of the load stack; once, from FS_InitFilesystem
