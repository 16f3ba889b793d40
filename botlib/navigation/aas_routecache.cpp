// The route cache file "maps/%s.rcd": every routing cache held, written field
// by field in the file's layout (five 8-byte link fields whatever the pointer
// width), and read back only for the exact navigation data it was written from.
#include "botlib/navigation/aas_local.h"

#include <string.h>

// Saves the routing caches held in aasworld to a per-map file and loads them back later. Saving
// walks the portal and area cache lists twice, first to count the records and find the largest,
// then to write each one after a 32-byte header. Loading rebuilds the same header from the current
// world and compares it with the stored one, then checks each record on its own. Loaded caches
// wait on a private chain and reach AAS_LinkCache once the whole file has proved readable.
constexpr int32_t RCD_IDENT = 0x4352454d;   // "MERC"
constexpr int32_t RCD_VERSION = 2;

// Written and read as one raw 32-byte block, so field order and widths are the file format;
// changing them calls for a new RCD_VERSION.
struct AasRouteCacheHeader {
    int32_t ident;
    int32_t version;
    int32_t numAreas;
    int32_t numClusters;
    int32_t areaCrc;
    int32_t clusterCrc;
    int32_t numPortalCaches;
    int32_t numAreaCaches;
};
static_assert(sizeof(AasRouteCacheHeader) == 32, "route cache file header");

// The longest result fits the callers' 80 bytes: 5 for "maps/", at most 63 of map name, 4 for
// ".rcd" and the terminator make 73.
static void AAS_RouteCacheName(char *name, int size) {
    char mapName[64];
    Y_strncpyz(mapName, aasworld.mapName, sizeof(mapName));
    Com_sprintf(name, size, "maps/%s.rcd", mapName);
}

// Leaves both cache counts at zero: saving counts up from there, while loading compares just the
// identity fields.
static void AAS_RouteCacheHeaderNow(AasRouteCacheHeader *h) {
    memset(h, 0, sizeof(*h));
    h->ident = RCD_IDENT;
    h->version = RCD_VERSION;
    h->numAreas = aasworld.numAreas;
    h->numClusters = aasworld.numClusters;
    // The checksums cover the raw array bytes, so an edit that keeps the area and cluster counts
    // is still likely to be noticed.
    h->areaCrc = BotCrc16Buffer(aasworld.areas, aasworld.numAreas * (int)sizeof(AasArea));
    h->clusterCrc = BotCrc16Buffer(aasworld.clusters, aasworld.numClusters * (int)sizeof(AasCluster));
}

static void AAS_Put32(uint8_t *p, const void *value) { memcpy(p, value, 4); }

// The buffer must hold at least cache->size bytes. Returns nonzero only if the whole record was
// written.
static int AAS_WriteCache(FileHandle file, const AasRoutingCache *cache, uint8_t *buffer) {
    int n = cache->count;
    // The buffer is shared by successive records. Clearing it makes the link fields and the unused
    // bytes after the type zero instead of leftovers from the previous record.
    memset(buffer, 0, (size_t)cache->size);
    buffer[0] = cache->type;
    AAS_Put32(buffer + 4, &cache->time);
    AAS_Put32(buffer + 8, &cache->size);
    AAS_Put32(buffer + 12, &cache->cluster);
    AAS_Put32(buffer + 16, &cache->areaNumber);
    memcpy(buffer + 20, cache->origin, 12);
    AAS_Put32(buffer + 32, &cache->startTravelTime);
    AAS_Put32(buffer + 36, &cache->travelFlags);
    memcpy(buffer + AAS_CACHE_FILE_HEADER, cache->travelTimes, (size_t)n * 2);
    // Skips one 8-byte link field after the times. With n = 10, the times take 20 bytes and the
    // indexes start 28 bytes past the header.
    memcpy(buffer + AAS_CACHE_FILE_HEADER + 2 * n + 8, cache->reachabilities, (size_t)n);
    return botImport.Write(buffer, cache->size, file) == cache->size;
}

// Portal caches for areas 0, 1, ..., then area caches cluster by cluster in
// cluster-area order; each list from its head.
template <typename Visit> static void AAS_VisitCaches(Visit visit) {
    for (int i = 0; i < aasworld.numAreas; i++)
        for (AasRoutingCache *c = aasworld.portalCache[i]; c; c = c->next)
            visit(c);
    for (int i = 0; i < aasworld.numClusters; i++)
        for (int j = 0; j < aasworld.clusters[i].numAreas; j++)
            for (AasRoutingCache *c = aasworld.clusterAreaCache[i][j]; c; c = c->next)
                visit(c);
}

void AAS_SaveRouteCacheFile(void) {
    if (!aasworld.routingReady)
        return;
    AasRouteCacheHeader header;
    AAS_RouteCacheHeaderNow(&header);
    // Stays 0 when no caches exist; the buffer is then one byte and the file holds just its
    // header.
    int largest = 0;
    AAS_VisitCaches([&](AasRoutingCache *c) {
        if (c->type == 0)
            header.numPortalCaches++;
        else
            header.numAreaCaches++;
        if (c->size > largest)
            largest = c->size;
    });
    char name[80];
    AAS_RouteCacheName(name, sizeof(name));
    FileHandle file = 0;
    botImport.FOpenFile(name, &file, FS_WRITE);
    if (!file) {
        AAS_FatalPrint("Unable to open file: %s\n", name);
        return;
    }
    int ok = botImport.Write(&header, (int)sizeof(header), file) == (int)sizeof(header);
    uint8_t *buffer = (uint8_t *)BotMemAlloc(largest + 1);
    int total = 0;
    AAS_VisitCaches([&](AasRoutingCache *c) {
        // After the first failed write the short circuit skips the remaining records, though the
        // walk itself runs on.
        ok = ok && AAS_WriteCache(file, c, buffer);
        total += c->size;
    });
    BotMemFree(buffer);
    botImport.CloseFile(file);
    if (!ok) {
        botImport.Print(BOTLIB_PRINT_ERROR, "couldn't write %s\n", name);
        return;
    }
    botImport.Print(BOTLIB_PRINT_MESSAGE, "\nroute cache written to %s\n", name);
    botImport.Print(BOTLIB_PRINT_MESSAGE, "written %d bytes of routing cache\n", total);
}

// One record: checked against the current world before it joins the lists;
// null on any mismatch or short read.
static AasRoutingCache *AAS_ReadCache(FileHandle file, int expectType, int *remaining) {
    uint8_t head[AAS_CACHE_FILE_HEADER];
    // The first 12 bytes are read alone because they contain the size, which must be checked
    // before more of the record is read.
    if (*remaining < AAS_CACHE_FILE_HEADER || botImport.Read(head, 12, file) != 12)
        return nullptr;
    int32_t size;
    memcpy(&size, head + 8, 4);
    // The record must fit what is left of the file and hold n times and n indexes.
    if (size < AAS_CACHE_BLOCK(0) || size > *remaining || (size - AAS_CACHE_BLOCK(0)) % 3)
        return nullptr;
    if (botImport.Read(head + 12, AAS_CACHE_FILE_HEADER - 12, file) != AAS_CACHE_FILE_HEADER - 12)
        return nullptr;
    // Each entry takes three bytes, a 2-byte time and a 1-byte index, so a record 30 bytes larger
    // than the empty block has n = 10.
    int n = (size - AAS_CACHE_BLOCK(0)) / 3;
    // Fields are gathered here first, so a rejected record costs no allocation.
    AasRoutingCache probe;
    memset(&probe, 0, sizeof(probe));
    probe.type = head[0];
    memcpy(&probe.time, head + 4, 4);
    probe.size = size;
    memcpy(&probe.cluster, head + 12, 4);
    memcpy(&probe.areaNumber, head + 16, 4);
    memcpy(probe.origin, head + 20, 12);
    memcpy(&probe.startTravelTime, head + 32, 4);
    memcpy(&probe.travelFlags, head + 36, 4);
    const AasWorld &w = aasworld;
    if (probe.type != expectType || probe.areaNumber <= 0 || probe.areaNumber >= w.numAreas)
        return nullptr;
    if (probe.type == 1) {
        // An area cache has one entry per reachability area of its cluster; a portal cache, below,
        // has one per portal. Any other count belongs to different data.
        if (probe.cluster <= 0 || probe.cluster >= w.numClusters || n != w.clusters[probe.cluster].numReachabilityAreas)
            return nullptr;
        // The cluster-local number must lie within the range AAS_VisitCaches walks for this
        // cluster.
        int number = AAS_ClusterAreaNum(probe.cluster, probe.areaNumber);
        if (number < 0 || number >= w.clusters[probe.cluster].numAreas)
            return nullptr;
    } else if (n != w.numPortals) {
        return nullptr;
    }
    AasRoutingCache *cache = AAS_AllocRoutingCache(n);
    int rest = size - AAS_CACHE_FILE_HEADER;
    uint8_t *body = (uint8_t *)BotMemAlloc(rest + 1);
    int got = botImport.Read(body, rest, file);
    if (got != rest) {
        BotMemFree(body);
        BotMemFree(cache);
        return nullptr;
    }
    // Copying probe over the whole struct would replace these array pointers with its nulls, so
    // they are kept aside and put back along with the count.
    uint16_t *times = cache->travelTimes;
    uint8_t *indexes = cache->reachabilities;
    *cache = probe;
    cache->count = n;
    cache->travelTimes = times;
    cache->reachabilities = indexes;
    memcpy(cache->travelTimes, body, (size_t)n * 2);
    memcpy(cache->reachabilities, body + 2 * n + 8, (size_t)n);
    BotMemFree(body);
    *remaining -= size;
    return cache;
}

int AAS_LoadRouteCacheFile(void) {
    char name[80];
    AAS_RouteCacheName(name, sizeof(name));
    FileHandle file = 0;
    int length = botImport.FOpenFile(name, &file, FS_READ);
    if (!file)
        return 0;
    AasRouteCacheHeader header;
    // If the read comes up short, the unread fields are zero rather than stack contents, so the
    // ident test gives a definite answer.
    memset(&header, 0, sizeof(header));
    int got = botImport.Read(&header, (int)sizeof(header), file);
    if (header.ident != RCD_IDENT) {
        AAS_FatalPrint("%s is not a route cache dump\n", name);
        botImport.CloseFile(file);
        return 0;
    }
    if (header.version != RCD_VERSION) {
        AAS_FatalPrint("route cache dump has wrong version %d, should be %d\n", header.version, RCD_VERSION);
        botImport.CloseFile(file);
        return 0;
    }
    AasRouteCacheHeader now;
    AAS_RouteCacheHeaderNow(&now);
    // A file from other navigation data is passed over without a message.
    if (got != (int)sizeof(header) || header.numAreas != now.numAreas || header.numClusters != now.numClusters ||
        header.areaCrc != now.areaCrc || header.clusterCrc != now.clusterCrc || header.numPortalCaches < 0 ||
        header.numAreaCaches < 0) {
        botImport.CloseFile(file);
        return 0;
    }
    // A 1032-byte file leaves 1000 bytes for records; AAS_ReadCache lowers this by the size of
    // each one it accepts.
    int remaining = length - (int)sizeof(header);
    // Records are read whole before any joins the lists, so a bad one leaves
    // routing with no stored caches rather than some of them.
    AasRoutingCache *read = nullptr;
    int ok = 1;
    for (int pass = 0; pass < 2 && ok; pass++) {
        int count = pass == 0 ? header.numPortalCaches : header.numAreaCaches;
        for (int i = 0; i < count; i++) {
            // The file must keep the saver's order, portal caches (type 0) before area caches
            // (type 1).
            AasRoutingCache *cache = AAS_ReadCache(file, pass == 0 ? 0 : 1, &remaining);
            if (!cache) {
                ok = 0;
                break;
            }
            cache->timeNext = read;   // a private chain until all are read
            read = cache;
        }
    }
    botImport.CloseFile(file);
    if (!ok) {
        while (read) {
            AasRoutingCache *next = read->timeNext;
            BotMemFree(read);
            read = next;
        }
        AAS_FatalPrint("%s is damaged; routing caches are computed anew\n", name);
        return 0;
    }
    // The chain is newest first; link oldest first so the file order is kept.
    AasRoutingCache *ordered = nullptr;
    // Records read as A, B, C are chained C, B, A; this loop turns them back to A, B, C.
    while (read) {
        AasRoutingCache *next = read->timeNext;
        read->timeNext = ordered;
        ordered = read;
        read = next;
    }
    while (ordered) {
        // The successor is taken first because the next line clears timeNext, so AAS_LinkCache
        // gets a cache with no trace of the private chain.
        AasRoutingCache *next = ordered->timeNext;
        ordered->timeNext = ordered->timePrev = nullptr;
        AAS_LinkCache(ordered);
        ordered = next;
    }
    return 1;
}
