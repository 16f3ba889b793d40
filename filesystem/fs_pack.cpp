// Packs: indexing a pk3 archive into one zone block, its checksums, the
// process-wide pack cache keyed by path, and the "pk3cache.dat" file that lets
// the next process rebuild packs without opening their archives.
// A record of that file whose statistics match may still be damaged, so a pack
// restored from it is checked against its archive as members are opened.
// The search path that uses packs is fs_searchpath.cpp.
#include "filesystem/fs_local.h"

#include <string.h>

#include "core/byte_reader.h"
#include "core/checksum.h"

// Turns a pk3 path into one zone allocation that later lookups search by hashed name.
// FS_LoadCachedZipFile is the usual way in: it returns a cached pack while its file statistics
// still match, otherwise it releases that pack and has FS_LoadZipFile index the archive.
// FS_ReadPakCache fills the same cache buckets from disk, and FS_WritePakCacheIfNeeded saves the
// packs on the search path. To drop unused packs, FS_ClearCacheMarks must run first, then the
// loads, then FS_ReleaseUntouchedPaks. The cache lists, the counters and the checksum feed are
// shared through fs.
bool FS_IsUserConfigName(const char *name) {
    return strcmp(name, "autoexec.cfg") == 0 || strcmp(name, "k4config.cfg") == 0;
}

// Cuts the ending off in place, ignoring case, and returns false with the text unchanged when it
// is missing. "maps.PK3" with ".pk3" becomes "maps".
bool FS_StripExt(char *text, const char *ending) {
    size_t n = strlen(text), e = strlen(ending);
    if (e > n || Y_stricmp(text + n - e, ending) != 0)
        return false;
    text[n - e] = 0;
    return true;
}

// Doubles from 2, so the result is a power of two, which FS_FindInPack needs for its mask. A count
// of 0 or 1 gives 2, and 5 gives 8 unless the cap stops it earlier.
int FS_PakHashSize(int count) {
    int size = 2;
    while (size < count && size < FS_PACK_HASH_MAX)
        size <<= 1;
    return size;
}

// The path is hashed byte for byte, so two spellings of one file land in separate cache records.
// Reading the bytes as signed char gives the same bucket whether plain char is signed or not. The
// final mask needs a power-of-two bucket count.
static uint32_t FS_CacheBucket(const char *path) {
    uint32_t h = 0;
    for (const signed char *p = (const signed char *)path; *p; p++)
        h = h * 101 + (uint32_t)(int32_t)*p;
    return (h ^ (h >> 16)) & (FS_PAK_CACHE_BUCKETS - 1);
}

// Rounds n up to a multiple of a, which must be a power of two: with a = 4, 13 becomes 16 and 12
// stays 12.
static size_t FS_Align(size_t n, size_t a) { return (n + a - 1) & ~(a - 1); }

// One block: record, hash table, entries, names, full path, base name, header longs.
static PackFile *FS_AllocPak(const char *path, int numEntries, size_t namesLen, int numHeaderLongs, char **names) {
    const char *base = path;
    for (const char *p = path; *p; p++)
        if (*p == '\\' || *p == '/')
            base = p + 1;
    // Both lengths include the terminating zero, so the memcpy calls below copy finished strings.
    size_t pathLen = strlen(path) + 1, baseLen = strlen(base) + 1;
    int hashSize = FS_PakHashSize(numEntries);
    // Parts that hold pointers come first, while the offset is still aligned for them. The names
    // and paths are plain bytes and need no alignment, so the offset has to be rounded up again
    // before the 32-bit header longs.
    size_t ofsHash = FS_Align(sizeof(PackFile), sizeof(void *));
    size_t ofsEntries = ofsHash + sizeof(PackFileEntry *) * (size_t)hashSize;
    size_t ofsNames = ofsEntries + sizeof(PackFileEntry) * (size_t)numEntries;
    size_t ofsPath = ofsNames + namesLen;
    size_t ofsBase = ofsPath + pathLen;
    size_t ofsLongs = FS_Align(ofsBase + baseLen, 4);
    size_t total = ofsLongs + 4 * (size_t)numHeaderLongs;
    unsigned char *block = (unsigned char *)Z_TagMalloc((int)total, TAG_PACK);
    // The zero fill is relied on later: hash chains start empty, there is no archive, and the
    // linked, released, excluded and fromCacheFile flags start false.
    memset(block, 0, total);
    PackFile *pak = (PackFile *)block;
    pak->hashSize = hashSize;
    pak->hashTable = (PackFileEntry **)(block + ofsHash);
    pak->entries = (PackFileEntry *)(block + ofsEntries);
    *names = (char *)(block + ofsNames);
    pak->pakFilename = (char *)(block + ofsPath);
    memcpy(pak->pakFilename, path, pathLen);
    pak->pakBasename = (char *)(block + ofsBase);
    memcpy(pak->pakBasename, base, baseLen);
    // Only the base name loses its extension. pakFilename keeps the full path because it is the
    // cache key and is used to open the archive again.
    FS_StripExt(pak->pakBasename, ".pk3");
    pak->headerLongs = (int32_t *)(block + ofsLongs);
    pak->numHeaderLongs = numHeaderLongs;
    pak->index = -1;
    return pak;
}

// New entries go to the front of their chain, so when an archive holds the same name twice, the
// member indexed last is the one found. A restored pack keeps this result because its records are
// written and read in entry order.
static void FS_InsertEntry(PackFile *pak, PackFileEntry *e) {
    uint32_t h = Y_HashFileName(e->name, pak->hashSize);
    e->hashNext = pak->hashTable[h];
    pak->hashTable[h] = e;
}

// Slot 0 holds the feed and the later slots hold member CRCs. checksum skips slot 0, so it
// identifies the contents under any feed, while pureChecksum includes it and changes with the
// feed. The longs and their count must be final before this is called.
static void FS_ComputeChecksums(PackFile *pak) {
    pak->headerLongs[0] = fs.checksumFeed;
    pak->checksumFeed = fs.checksumFeed;
    pak->checksum = (int32_t)Com_MD4BlockChecksum(pak->headerLongs + 1, 4 * (pak->numHeaderLongs - 1));
    pak->pureChecksum = (int32_t)Com_MD4BlockChecksum(pak->headerLongs, 4 * pak->numHeaderLongs);
}

// A member is indexed only when its method is supported and its claimed size
// is possible for its compressed size: hostile packs otherwise ask FS_ReadFile
// for gigabytes.
enum { FS_MEMBER_OK, FS_MEMBER_METHOD, FS_MEMBER_SIZE };
static int FS_MemberKind(const ZipFileInfo &info) {
    // In the zip format, method 0 is stored and method 8 is deflate.
    if (info.compressionMethod != 0 && info.compressionMethod != 8)
        return FS_MEMBER_METHOD;
    if (info.uncompressedSize > FS_MAX_MEMBER_SIZE)
        return FS_MEMBER_SIZE;
    // A stored member is a plain copy, so it cannot unpack to more bytes than it occupies.
    if (info.compressionMethod == 0 && info.uncompressedSize > info.compressedSize)
        return FS_MEMBER_SIZE;
    // The product is taken in 64 bits so that a large compressed size cannot wrap around and give
    // a small limit. The extra 64 bytes leave room for tiny members.
    if (info.compressionMethod == 8 &&
        (uint64_t)info.uncompressedSize > (uint64_t)info.compressedSize * FS_MAX_DEFLATE_RATIO + 64)
        return FS_MEMBER_SIZE;
    return FS_MEMBER_OK;
}

static void FS_LowerName(char *name) {
    for (char *p = name; *p; p++)
        if (*p >= 'A' && *p <= 'Z')
            *p += 'a' - 'A';
}

// Works in two passes over the archive's directory: the first counts members, name bytes and CRCs
// so that a single block can be sized, the second fills it. Returns NULL when the archive does not
// open or has no usable member. The new pack is put in the cache, so it is given up through
// FS_ReleasePak.
PackFile *FS_LoadZipFile(const char *path) {
    ZipArchive *z = Zip_Open(path);
    if (!z)
        return NULL;
    const char *fileName = path;
    for (const char *p = path; *p; p++)
        if (*p == '\\' || *p == '/')
            fileName = p + 1;

    char name[FS_MEMBER_NAME];
    ZipFileInfo info;
    int count = 0, crcs = 0;
    size_t namesLen = 0;
    int err = Zip_GoToFirstFile(z);
    for (int i = 0; i < z->numEntries && err == ZIP_OK; i++) {
        if (Zip_GetCurrentFileInfo(z, &info, name, sizeof(name), NULL, 0, NULL, 0) != ZIP_OK)
            break;
        // Terminates the name even when the member's name filled the whole buffer.
        name[sizeof(name) - 1] = 0;
        int kind = FS_MemberKind(info);
        if (kind == FS_MEMBER_METHOD) {
            Com_Print("^3%s|%s: unsupported compression method %i\n", fileName, name, info.compressionMethod);
        } else if (kind == FS_MEMBER_SIZE) {
            Com_Print("^3%s|%s: impossible member size %u (%u compressed)\n", fileName, name,
                      (unsigned)info.uncompressedSize, (unsigned)info.compressedSize);
        } else {
            // User config files are counted here although the second pass does not index them, so
            // the block may end up slightly larger than needed.
            count++;
            namesLen += strlen(name) + 1;
            // Empty members are indexed but add no CRC, so there can be fewer header longs than
            // files.
            if (info.uncompressedSize)
                crcs++;
        }
        err = Zip_GoToNextFile(z);
    }
    if (count == 0) {
        Zip_Close(z);
        return NULL;
    }

    char *names;
    // The extra long is slot 0, which FS_ComputeChecksums fills with the feed.
    PackFile *pak = FS_AllocPak(path, count, namesLen, 1 + crcs, &names);
    size_t namePos = 0;
    int indexed = 0, longs = 1;
    err = Zip_GoToFirstFile(z);
    for (int i = 0; i < z->numEntries && err == ZIP_OK; i++) {
        if (Zip_GetCurrentFileInfo(z, &info, name, sizeof(name), NULL, 0, NULL, 0) != ZIP_OK)
            break;
        name[sizeof(name) - 1] = 0;
        // Both passes must apply the same test, or the counts that sized the block would not fit
        // what is stored in it.
        if (FS_MemberKind(info) != FS_MEMBER_OK) {
            err = Zip_GoToNextFile(z);
            continue;
        }
        size_t len = strlen(name) + 1;
        // The archive could have changed between the passes; never overrun the block.
        if (indexed >= count || len > namesLen - namePos || (info.uncompressedSize && longs >= pak->numHeaderLongs))
            break;
        // The CRC is stored before the config name test, so a packed autoexec.cfg still affects
        // the pack's checksums although it can't be found by name.
        if (info.uncompressedSize)
            pak->headerLongs[longs++] = (int32_t)info.crc;
        // Names are stored in lower case. The config name test below compares exact case and
        // depends on this step, as does FS_CachedMemberMatches.
        FS_LowerName(name);
        if (!FS_IsUserConfigName(name)) {
            PackFileEntry *e = &pak->entries[indexed++];
            e->name = names + namePos;
            memcpy(e->name, name, len);
            namePos += len;
            int64_t pos = 0;
            Zip_GetCurrentOffset(z, &pos);
            // This offset is what the cache file saves, and what is later used to select the
            // member without walking the directory.
            e->pos = (int32_t)pos;
            e->size = (int32_t)info.uncompressedSize;
            FS_InsertEntry(pak, e);
        }
        err = Zip_GoToNextFile(z);
    }
    pak->numFiles = indexed;
    // Cut to the number of longs really stored, because the checksums hash exactly this many.
    pak->numHeaderLongs = longs;
    FS_ComputeChecksums(pak);
    // With fs_locked set, the archive stays open for the life of the pack and FS_FreePak closes
    // it. Otherwise it is closed as soon as the index is built.
    if (fs_locked && fs_locked->integer) {
        pak->archive = z;
    } else {
        Zip_Close(z);
        pak->archive = NULL;
    }
    FS_CacheLinkPak(pak);
    fs.paksReaded++;
    return pak;
}

// Records the file's current statistics, which later decide whether the pack is still valid, and
// pushes it to the front of its bucket. If the file's statistics cannot be read, the pack stays
// usable but unlinked, so no cache lookup or sweep reaches it.
void FS_CacheLinkPak(PackFile *pak) {
    if (!Sys_FileStats(pak->pakFilename, &pak->size, &pak->mtime, &pak->ctime)) {
        pak->touched = true;
        return;
    }
    int h = (int)FS_CacheBucket(pak->pakFilename);
    pak->cacheHash = h;
    pak->cachePrev = NULL;
    pak->cacheNext = fs.cache[h];
    if (fs.cache[h])
        fs.cache[h]->cachePrev = pak;
    fs.cache[h] = pak;
    pak->linked = true;
    pak->touched = true;
}

// Can be called twice, or on a pack that was never linked, since the linked flag makes it return
// at once.
void FS_CacheUnlinkPak(PackFile *pak) {
    if (!pak->linked)
        return;
    // A linked pack without neighbours has to be the head of its bucket. Anything else means the
    // list is corrupt, and going on would overwrite another pack's chain.
    if (!pak->cachePrev && !pak->cacheNext && fs.cache[pak->cacheHash] != pak)
        Com_Error(ERROR_FATAL, "Invalid pak link");
    if (pak->cachePrev)
        pak->cachePrev->cacheNext = pak->cacheNext;
    else
        fs.cache[pak->cacheHash] = pak->cacheNext;
    if (pak->cacheNext)
        pak->cacheNext->cachePrev = pak->cachePrev;
    pak->cacheNext = pak->cachePrev = NULL;
    pak->linked = false;
}

// One Z_Free releases entries, names and paths too, as they share the pack's block. The pack must
// already be out of the cache, or its bucket would keep a dangling pointer.
void FS_FreePak(PackFile *pak) {
    if (pak->archive) {
        Zip_Close(pak->archive);
        pak->archive = NULL;
    }
    Z_Free(pak);
}

// Open handles keep a pack alive: it leaves the cache now and is freed when
// its last reader closes (FS_CloseFile).
void FS_ReleasePak(PackFile *pak) {
    FS_CacheUnlinkPak(pak);
    if (pak->handleUsed > 0) {
        pak->released = true;
        return;
    }
    FS_FreePak(pak);
}

// Returns a pack owned by the cache, so callers must not free it. A hit needs the same path
// spelling and the same size, modification time and change time. Any difference releases the old
// pack and indexes the file afresh.
PackFile *FS_LoadCachedZipFile(const char *path) {
    int h = (int)FS_CacheBucket(path);
    PackFile *pak = fs.cache[h];
    while (pak && strcmp(pak->pakFilename, path) != 0)
        pak = pak->cacheNext;
    if (pak) {
        int32_t size;
        int64_t mtime, ctime;
        if (Sys_FileStats(path, &size, &mtime, &ctime) && size == pak->size && mtime == pak->mtime &&
            ctime == pak->ctime) {
            // A new feed changes only slot 0, so the pure checksum is recomputed from the longs in
            // memory without opening the archive. The plain checksum does not cover that slot and
            // stays valid.
            if (pak->checksumFeed != fs.checksumFeed) {
                pak->headerLongs[0] = fs.checksumFeed;
                pak->pureChecksum = (int32_t)Com_MD4BlockChecksum(pak->headerLongs, 4 * pak->numHeaderLongs);
                pak->checksumFeed = fs.checksumFeed;
            }
            // Marks the pack as in use, so the next FS_ReleaseUntouchedPaks keeps it.
            pak->touched = true;
            return pak;
        }
        FS_ReleasePak(pak);
    }
    return FS_LoadZipFile(path);
}

// Gives -1 when the file cannot be indexed. A pack loaded for this question stays in the cache.
int FS_PakChecksumForFile(const char *osPath) {
    PackFile *pak = FS_LoadCachedZipFile(osPath);
    return pak ? pak->checksum : -1;
}

// fullHash is the hash before it is reduced to a table size, so a caller can hash a name once and
// probe many packs with it. Each pack masks it to its own size: with 8 slots, hash 29 selects slot
// 5.
const PackFileEntry *FS_FindInPack(const PackFile *pak, const char *qpath, uint32_t fullHash) {
    for (const PackFileEntry *e = pak->hashTable[fullHash & (uint32_t)(pak->hashSize - 1)]; e; e = e->hashNext)
        if (FS_FilenameCompare(e->name, qpath) == 0)
            return e;
    return NULL;
}

// Starts a new round: packs loaded or looked up after this are touched again, and those left
// unmarked are what FS_ReleaseUntouchedPaks drops. Reference flags are cleared too.
void FS_ClearCacheMarks(void) {
    for (int i = 0; i < FS_PAK_CACHE_BUCKETS; i++)
        for (PackFile *p = fs.cache[i]; p; p = p->cacheNext) {
            p->touched = false;
            p->referenced = 0;
        }
}

void FS_ReleaseUntouchedPaks(void) {
    for (int i = 0; i < FS_PAK_CACHE_BUCKETS; i++) {
        PackFile *p = fs.cache[i];
        while (p) {
            // The next pointer is read first because FS_ReleasePak unlinks the pack and may free
            // it.
            PackFile *next = p->cacheNext;
            if (!p->touched) {
                FS_ReleasePak(p);
                fs.paksReleased++;
            }
            p = next;
        }
    }
}

// ---------------------------------------------------------------------------
// "pk3cache.dat": a header value, then one record per pack (little-endian,
// packed). A record may describe at most what a zip end record can hold.
constexpr int FS_CACHE_MAX_PATH = 784;
constexpr int64_t FS_CACHE_MAX_FILES = 65535;
// Five 32-bit values, two 64-bit times and the 32-bit file size: 20 + 16 + 4 = 40 bytes.
constexpr int FS_CACHE_RECORD_HEADER = 40;

static int64_t FS_GetLe64(const unsigned char *p) {
    return (int64_t)((uint64_t)Com_LoadLittle32(p) | ((uint64_t)Com_LoadLittle32(p + 4) << 32));
}
static void FS_PutLe32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)v; p[1] = (unsigned char)(v >> 8); p[2] = (unsigned char)(v >> 16); p[3] = (unsigned char)(v >> 24);
}
// Writes the low half first, so 0x100000002 is stored as 02 00 00 00 01 00 00 00, which FS_GetLe64
// reads back.
static void FS_PutLe64(unsigned char *p, int64_t v) {
    FS_PutLe32(p, (uint32_t)(uint64_t)v);
    FS_PutLe32(p + 4, (uint32_t)((uint64_t)v >> 32));
}

static bool FS_CacheRead(FILE *f, void *buf, size_t len) { return len == 0 || fread(buf, 1, len, f) == len; }

// Reads one record; false on any damage. bytesLeft bounds every length, so a
// damaged file cannot ask for more memory than it holds.
static bool FS_ReadCacheRecordBounded(FILE *f, int64_t *bytesLeft) {
    unsigned char h[FS_CACHE_RECORD_HEADER];
    if (*bytesLeft < FS_CACHE_RECORD_HEADER || !FS_CacheRead(f, h, sizeof(h)))
        return false;
    *bytesLeft -= FS_CACHE_RECORD_HEADER;
    // Lengths are read as signed 32-bit values and widened to 64 bits, so negative ones are caught
    // below and the sums cannot overflow.
    int64_t pathLen = (int32_t)Com_LoadLittle32(h), namesLen = (int32_t)Com_LoadLittle32(h + 4);
    int64_t numFiles = (int32_t)Com_LoadLittle32(h + 8), numHeaderLongs = (int32_t)Com_LoadLittle32(h + 12);
    int64_t skip = (int32_t)Com_LoadLittle32(h + 16);
    int64_t ctime = FS_GetLe64(h + 20), mtime = FS_GetLe64(h + 28);
    int32_t size = (int32_t)Com_LoadLittle32(h + 36);
    if (pathLen < 1 || pathLen > FS_CACHE_MAX_PATH || (pathLen & 3))
        return false;
    // Each name takes at least its terminator, so a record with more files than name bytes cannot
    // be valid.
    if (namesLen < 0 || (namesLen & 3) || numFiles < 0 || numFiles > namesLen || numFiles > FS_CACHE_MAX_FILES)
        return false;
    if (numHeaderLongs < 1 || numHeaderLongs > numFiles + 1 || skip < 0 || (skip & 3))
        return false;
    // Slot 0 of the header longs is not stored, hence the minus one. With 16 name bytes, 2 files
    // and 3 longs the body is 16 + 24 + 8 = 48 bytes.
    int64_t body = namesLen + 12 * numFiles + 4 * (numHeaderLongs - 1);
    // Must come before FS_AllocPak, since it ties the size of that allocation to bytes the file
    // really has.
    if (pathLen + body + skip > *bytesLeft)
        return false;
    char path[FS_CACHE_MAX_PATH];
    if (!FS_CacheRead(f, path, (size_t)pathLen) || path[pathLen - 1] != 0)
        return false;
    *bytesLeft -= pathLen;

    int32_t curSize;
    int64_t curMtime, curCtime;
    // A pack that is gone or has changed does not count as damage: its record is stepped over and
    // true is returned, so the reader goes on with the next one.
    if (!Sys_FileStats(path, &curSize, &curMtime, &curCtime) || curSize != size || curMtime != mtime ||
        curCtime != ctime) {
        if (fseek(f, (long)(skip + body), SEEK_CUR) != 0)
            return false;
        *bytesLeft -= skip + body;
        fs.paksSkipped++;
        return true;
    }

    // The names block is read into the pack's own block; entries point into it.
    char *names;
    PackFile *pak = FS_AllocPak(path, (int)numFiles, (size_t)namesLen, (int)numHeaderLongs, &names);
    // With a zero as the last byte of the block, a name starting at any offset inside it is
    // terminated.
    bool ok = FS_CacheRead(f, names, (size_t)namesLen) && (namesLen == 0 || names[namesLen - 1] == 0);
    if (ok && numFiles > 0 && namesLen == 0)
        ok = false;
    int indexed = 0;
    for (int64_t i = 0; ok && i < numFiles; i++) {
        unsigned char m[12];
        if (!FS_CacheRead(f, m, sizeof(m))) {
            ok = false;
            break;
        }
        int64_t nameOffset = (int32_t)Com_LoadLittle32(m);
        int32_t msize = (int32_t)Com_LoadLittle32(m + 4), mpos = (int32_t)Com_LoadLittle32(m + 8);
        if (nameOffset < 0 || nameOffset >= namesLen || msize < 0 || mpos < 0) {
            ok = false;
            break;
        }
        char *name = names + nameOffset;
        if (FS_IsUserConfigName(name))
            continue;
        PackFileEntry *e = &pak->entries[indexed++];
        e->name = name;
        e->size = msize;
        e->pos = mpos;
        FS_InsertEntry(pak, e);
    }
    pak->numFiles = indexed;
    if (ok && numHeaderLongs > 1)
        ok = FS_CacheRead(f, pak->headerLongs + 1, 4 * (size_t)(numHeaderLongs - 1));
    if (ok) {
        // Converts the longs from file order to the machine's own, in place, before they are
        // hashed.
        for (int64_t i = 1; i < numHeaderLongs; i++) {
            unsigned char *b = (unsigned char *)&pak->headerLongs[i];
            pak->headerLongs[i] = (int32_t)Com_LoadLittle32(b);
        }
        if (skip > 0 && fseek(f, (long)skip, SEEK_CUR) != 0)
            ok = false;
    }
    if (!ok) {
        // A direct Z_Free is enough here, because the pack has not been linked yet and has no open
        // archive.
        Z_Free(pak);
        return false;
    }
    *bytesLeft -= body + skip;
    FS_ComputeChecksums(pak);
    // Marks the index as unconfirmed, which lets FS_ReindexCachedPaks pick out these packs.
    pak->fromCacheFile = true;
    fs.paksRestored++;
    FS_CacheLinkPak(pak);
    return true;
}

// Sets cacheRead only when the header value matches. After a missing or foreign file it stays
// false, and FS_WritePakCacheIfNeeded then writes a new one. Records read before a damaged one are
// kept.
void FS_ReadPakCache(void) {
    if (fs.cacheRead)
        return;
    fs.paksRestored = fs.paksSkipped = 0;
    char osPath[FS_MAX_OSPATH];
    Com_sprintf(osPath, sizeof(osPath), "%s%c%s", fs_homepath->string, '\\', FS_PAK_CACHE_NAME);
    FILE *f = Sys_OpenFile(osPath, "rb");
    if (!f)
        return;
    unsigned char head[4];
    if (FS_CacheRead(f, head, 4) && Com_LoadLittle32(head) == FS_PAK_CACHE_HEADER) {
        int64_t left = 0;
        if (fseek(f, 0, SEEK_END) == 0) {
            long end = ftell(f);
            left = end > 4 ? end - 4 : 0;
        }
        // Each successful record lowers left by at least its 40-byte header, so the loop ends.
        if (fseek(f, 4, SEEK_SET) == 0)
            while (left > 0 && FS_ReadCacheRecordBounded(f, &left)) {
            }
        fs.cacheRead = true;
        Com_Print("...found %i cached paks\n", fs.paksRestored);
    }
    fclose(f);
}

// Returns false only when a write fails; a pack that is left out counts as success, so the caller
// carries on. A pack with a non-empty autoexec.cfg and one other non-empty member has 1 file and 3
// longs, and 3 > 2 leaves it out.
static bool FS_WriteCacheRecord(FILE *f, const PackFile *pak) {
    size_t pathLen = FS_Align(strlen(pak->pakFilename) + 1, 4);
    // A pack the reader's limits cannot describe is left out (indexed afresh
    // next time) rather than written as a record that stops the reader.
    if (pathLen > (size_t)FS_CACHE_MAX_PATH || pak->numHeaderLongs > pak->numFiles + 1)
        return true;
    size_t names = 0;
    for (int i = 0; i < pak->numFiles; i++)
        names += strlen(pak->entries[i].name) + 1;
    size_t namesLen = FS_Align(names, 4);
    // numFiles may not exceed namesLen; a pack of indexed members always has names.
    unsigned char h[FS_CACHE_RECORD_HEADER];
    FS_PutLe32(h, (uint32_t)pathLen);
    FS_PutLe32(h + 4, (uint32_t)namesLen);
    FS_PutLe32(h + 8, (uint32_t)pak->numFiles);
    FS_PutLe32(h + 12, (uint32_t)pak->numHeaderLongs);
    FS_PutLe32(h + 16, 0);
    FS_PutLe64(h + 20, pak->ctime);
    FS_PutLe64(h + 28, pak->mtime);
    FS_PutLe32(h + 36, (uint32_t)pak->size);
    // The zero fill supplies the padding after the path, so the last byte is zero as the reader
    // demands.
    char path[FS_CACHE_MAX_PATH] = {};
    memcpy(path, pak->pakFilename, strlen(pak->pakFilename) + 1);
    if (fwrite(h, 1, sizeof(h), f) != sizeof(h) || fwrite(path, 1, pathLen, f) != pathLen)
        return false;
    static const char zeros[4] = {};
    for (int i = 0; i < pak->numFiles; i++) {
        size_t n = strlen(pak->entries[i].name) + 1;
        if (fwrite(pak->entries[i].name, 1, n, f) != n)
            return false;
    }
    // Pads the names to a multiple of 4: 13 bytes of names are followed by 3 zeros.
    if (namesLen > names && fwrite(zeros, 1, namesLen - names, f) != namesLen - names)
        return false;
    // Offsets are rebuilt by adding up name lengths, so this loop must visit the entries in the
    // same order as the one that wrote the names.
    uint32_t ofs = 0;
    for (int i = 0; i < pak->numFiles; i++) {
        unsigned char m[12];
        FS_PutLe32(m, ofs);
        FS_PutLe32(m + 4, (uint32_t)pak->entries[i].size);
        FS_PutLe32(m + 8, (uint32_t)pak->entries[i].pos);
        if (fwrite(m, 1, 12, f) != 12)
            return false;
        ofs += (uint32_t)strlen(pak->entries[i].name) + 1;
    }
    // Starts at 1 because slot 0 is the feed, which the reader fills in from its own state.
    for (int i = 1; i < pak->numHeaderLongs; i++) {
        unsigned char b[4];
        FS_PutLe32(b, (uint32_t)pak->headerLongs[i]);
        if (fwrite(b, 1, 4, f) != 4)
            return false;
    }
    return true;
}

static void FS_WritePakCache(void) {
    char osPath[FS_MAX_OSPATH];
    Com_sprintf(osPath, sizeof(osPath), "%s%c%s", fs_homepath->string, '\\', FS_PAK_CACHE_NAME);
    FILE *f = Sys_OpenFile(osPath, "wb");
    if (!f)
        return;
    unsigned char head[4];
    FS_PutLe32(head, FS_PAK_CACHE_HEADER);
    bool ok = fwrite(head, 1, 4, f) == 4;
    // Only packs on the search path are saved, so one that is merely cached is not in the file.
    for (SearchPath *sp = fs.searchPaths; sp && ok; sp = sp->next)
        if (sp->pack && sp->pack->numFiles > 0)
            ok = FS_WriteCacheRecord(f, sp->pack);
    fclose(f);
    fs.paksReaded = fs.paksSkipped = fs.paksReleased = 0;
    fs.cacheWritten = true;
}

// Writes when no usable file was read, when at least 8 packs were indexed, skipped or released
// since the last write (5 + 2 + 1, say), or when this process has not written the file yet. Fewer
// changes do not cause a rewrite.
void FS_WritePakCacheIfNeeded(void) {
    if (!fs.searchPaths)
        return;
    if (!fs.cacheRead) {
        Com_DeveloperPrint("synced FS cache on startup\n");
        fs.cacheRead = true;
        FS_WritePakCache();
    } else if (fs.paksReaded + fs.paksSkipped + fs.paksReleased > 7) {
        Com_DeveloperPrint("synced FS cache on readed=%i, released=%i, skipped=%i\n", fs.paksReaded,
                           fs.paksReleased, fs.paksSkipped);
        FS_WritePakCache();
    } else if (!fs.cacheWritten) {
        FS_WritePakCache();
    }
}

// ---------------------------------------------------------------------------
// Packs restored from "pk3cache.dat" are trusted only as far as their archive
// agrees: a damaged record (a changed name, a position pointing at another
// member, a wrong size) is dropped, the pack indexed again and the file rewritten.

// z has the member's recorded position selected. True when the central header
// there is readable, names the member (as the indexer stores names) and has
// its size, and the indexer would have taken it.
bool FS_CachedMemberMatches(const PackFileEntry *e, ZipArchive *z) {
    ZipFileInfo info;
    char name[FS_MEMBER_NAME];
    if (!z->currentFileOk || Zip_GetCurrentFileInfo(z, &info, name, sizeof(name), NULL, 0, NULL, 0) != ZIP_OK)
        return false;
    name[sizeof(name) - 1] = 0;
    FS_LowerName(name);
    return FS_MemberKind(info) == FS_MEMBER_OK && info.uncompressedSize == (uint32_t)e->size &&
           strcmp(name, e->name) == 0;
}

// Puts the archive's fresh index in the place of pak on the search path; pak
// leaves the cache (freed now, or when its last reader closes). When the archive
// no longer indexes, pak stays on the path with no members and stale statistics,
// so the next start-up drops it.
static void FS_ReplacePak(PackFile *pak) {
    PackFile *fresh = FS_LoadZipFile(pak->pakFilename);
    if (!fresh) {
        // Emptying the hash table is what makes FS_FindInPack miss for each name in this pack.
        memset(pak->hashTable, 0, sizeof(PackFileEntry *) * (size_t)pak->hashSize);
        fs.packFiles -= pak->numFiles;
        pak->numFiles = 0;
        pak->fromCacheFile = false;
        pak->size = -1;
        pak->mtime = pak->ctime = -1;
        return;
    }
    // These values were set on the old pack outside the indexer, so they have to be carried over
    // by hand.
    Y_strncpyz(fresh->pakGamename, pak->pakGamename, sizeof(fresh->pakGamename));
    fresh->index = pak->index;
    fresh->referenced = pak->referenced;
    fresh->excluded = pak->excluded;
    for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
        if (sp->pack == pak)
            sp->pack = fresh;
    // Keeps the total in step with the swap: a pack going from 120 to 123 files adds 3.
    fs.packFiles += fresh->numFiles - pak->numFiles;
    FS_ReleasePak(pak);
}

// The caller must not use pak afterwards, as it may have been freed. The pure checksums are
// rebuilt because their list holds copies of values from the packs, and the cache file is
// rewritten so the bad record is not read again.
void FS_ReindexPak(PackFile *pak) {
    Com_Print("^3%s: the cached index does not match the archive, indexing it again\n", pak->pakFilename);
    FS_ReplacePak(pak);
    FS_BuildLocalPureChecksums();
    FS_WritePakCache();
}

// For a start-up that misses a file it needs: every pack on the search path
// that came from the cache file is indexed again. False when there was none.
bool FS_ReindexCachedPaks(void) {
    int count = 0;
    for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
        if (sp->pack && sp->pack->fromCacheFile)
            count++;
    if (!count)
        return false;
    Com_Print("^3The pack index cache may be damaged, indexing %i cached packs again\n", count);
    // Replacing a pack changes sp->pack but not the list links, so walking on is fine. Fresh packs
    // do not carry the fromCacheFile mark, so a second call finds nothing to do and a caller that
    // retries comes to an end.
    for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
        if (sp->pack && sp->pack->fromCacheFile)
            FS_ReplacePak(sp->pack);
    FS_BuildLocalPureChecksums();
    FS_WritePakCache();
    return true;
}
