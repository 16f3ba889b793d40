// Routing: travel times and first reachabilities between areas for a set of
// allowed travel flags, through area caches inside clusters and portal caches
// across them, computed on demand, aged in one least-recently-used list and
// evicted past a fixed cap; plus enabling areas, route prediction and the
// reachability queries of bot movement. The route cache file is
// aas_routecache.cpp's.
//
// [SECTION] Travel flags and crossing times
// [SECTION] Set-up and release
// [SECTION] Caches
// [SECTION] Route queries
// [SECTION] Enabling areas, prediction, reachability queries
#include "botlib/navigation/aas_local.h"

#include <string.h>

// Entries of the area travel-time table (two bytes each) one navigation file
// may make routing hold; past it routing stays off for the map.
constexpr int64_t MAX_AREA_TRAVEL_TIMES = 0x4000000;

// ---------------------------------------------------------------------------
// [SECTION] Travel flags and crossing times

static void AAS_InitTravelFlagTable(void) {
    int *t = aasworld.travelFlagForType;
    // Types without an entry below stay TFLAG_INVALID, so a search refuses their reachabilities
    // unless the caller allows that flag.
    for (int i = 0; i < 32; i++)
        t[i] = TFLAG_INVALID;
    t[TRAV_WALK] = TFLAG_WALK;
    t[TRAV_CROUCH] = TFLAG_CROUCH;
    t[TRAV_BARRIER_JUMP] = TFLAG_BARRIER_JUMP;
    t[TRAV_JUMP] = TFLAG_JUMP;
    t[TRAV_LADDER] = TFLAG_LADDER;
    t[TRAV_WALK_OFF_LEDGE] = TFLAG_WALK_OFF_LEDGE;
    t[TRAV_SWIM] = TFLAG_SWIM;
    t[TRAV_WATER_JUMP] = TFLAG_WATER_JUMP;
    t[TRAV_TELEPORT] = TFLAG_TELEPORT;
    t[TRAV_ELEVATOR] = TFLAG_ELEVATOR;
    t[TRAV_ROCKET_JUMP] = TFLAG_ROCKET_JUMP;
    t[TRAV_BFG_JUMP] = TFLAG_BFG_JUMP;
    t[TRAV_GRAPPLE] = TFLAG_GRAPPLE;
    t[15] = TFLAG_DOUBLE_JUMP;
    t[16] = TFLAG_RAMP_JUMP;
    t[17] = TFLAG_STRAFE_JUMP;
    t[TRAV_JUMP_PAD] = TFLAG_JUMP_PAD;
    t[TRAV_FUNC_BOB] = TFLAG_FUNC_BOB;
}

// Turns a reachability's travel type into the flags a caller must allow. The low bits pick a table
// entry and the two team bits are carried over as flags of their own. Searches test the result
// against the complement of the allowed flags, so one forbidden bit is enough to reject a link.
int AAS_TravelTypeToFlag(int travelType) {
    int type = travelType & TRAV_TYPE_MASK;
    // The table has 32 entries; a larger type must be turned away before it is used as an index.
    if (type & ~31)
        return TFLAG_INVALID;
    // A zero entry for walking means the table has not been filled yet. This lets the function
    // work before AAS_SetUpRouting has run.
    if (!aasworld.travelFlagForType[TRAV_WALK])
        AAS_InitTravelFlagTable();
    int flag = aasworld.travelFlagForType[type];
    if (travelType & TRAV_NOT_TEAM1)
        flag |= TFLAG_NOT_TEAM1;
    if (travelType & TRAV_NOT_TEAM2)
        flag |= TFLAG_NOT_TEAM2;
    return flag;
}

// Gives an area one medium flag, tested in the order water, slime, lava, with air as the fallback,
// and then adds the restriction bits. An area marked both water and lava therefore counts as
// water.
static int AAS_AreaTravelFlagsFromContents(int area) {
    const AasAreaSettings &s = aasworld.areaSettings[area];
    int flags;
    if (s.contents & NAV_CONTENTS_WATER)
        flags = TFLAG_WATER;
    else if (s.contents & NAV_CONTENTS_SLIME)
        flags = TFLAG_SLIME;
    else if (s.contents & NAV_CONTENTS_LAVA)
        flags = TFLAG_LAVA;
    else
        flags = TFLAG_AIR;
    if (s.contents & NAV_CONTENTS_DONOTENTER)
        flags |= TFLAG_DO_NOT_ENTER;
    if (s.contents & NAV_CONTENTS_NOTTEAM1)
        flags |= TFLAG_NOT_TEAM1;
    if (s.contents & NAV_CONTENTS_NOTTEAM2)
        flags |= TFLAG_NOT_TEAM2;
    if (s.areaFlags & NAV_AREA_MARKED)
        flags |= TFLAG_MARKED_AREA;
    return flags;
}

// Reads the table built at set-up when there is one and otherwise works the flags out from the
// area settings. Area numbers start at 1, so 0 and numbers past the end give no flags.
int AAS_AreaTravelFlags(int area) {
    if (area <= 0 || area >= aasworld.numAreas)
        return 0;
    return aasworld.areaTravelFlags ? aasworld.areaTravelFlags[area] : AAS_AreaTravelFlagsFromContents(area);
}

// Cost of moving in a straight line inside one area: the distance times a factor for the way of
// moving. For 300 units that is 99 when walking on dry ground, 300 in liquid and 390 where normal
// presence is impossible. The presence test comes first, so a crouch-only area costs 1.3 even in
// liquid.
uint16_t AAS_CrossingTime(int area, const float *from, const float *to) {
    Vec3 d;
    Vec3_Subtract(to, from, d);
    const AasAreaSettings &s = aasworld.areaSettings[area];
    float factor = 1;
    if (!(s.presenceType & NAV_PRESENCE_NORMAL))
        factor = 1.3f;
    else if (!(s.areaFlags & NAV_AREA_LIQUID))
        factor = 0.33f;
    // Rounded to single precision before truncating, on every build: x87 code
    // keeps more bits and would make 300 x 1.3 cost 389 instead of 390.
    volatile float distance = Vec3_Length(d);
    volatile float scaled = distance * factor;
    // The limit is tested before the cast, because converting a float too large for an int is
    // undefined. The result lies between 1 and 65535, so even a zero distance costs 1.
    int time = scaled < 65535.0f ? (int)scaled : 65535;
    return (uint16_t)(time < 1 ? 1 : time);
}

// Travel times are 16 bits; a sum that would wrap saturates and never wins.
static uint16_t AAS_AddTimes(int a, int b) {
    int t = a + b;
    return (uint16_t)(t > 0xffff ? 0xffff : t);
}

// Finds an area's number inside one cluster, which is the index into that cluster's caches. A
// positive cluster field names the area's cluster and a negative one is a negated portal index: -3
// means portal 3, which has a separate number for its front and its back cluster. Callers must
// check for -1, returned when the area does not belong to the cluster.
int AAS_ClusterAreaNum(int cluster, int area) {
    const AasAreaSettings &s = aasworld.areaSettings[area];
    if (s.cluster > 0)
        return s.cluster == cluster ? s.clusterAreaNumber : -1;
    if (s.cluster < 0) {
        const AasPortal &p = aasworld.portals[-s.cluster];
        if (p.frontCluster == cluster)
            return p.clusterAreaNumber[0];
        if (p.backCluster == cluster)
            return p.clusterAreaNumber[1];
    }
    return -1;
}

static int AAS_RoutingReady(void) {
    return aasworld.initialized && aasworld.routingReady;
}

// ---------------------------------------------------------------------------
// [SECTION] Set-up and release

static uint16_t *aasZeroCrossing;   // the goal record's row

static void AAS_FreeBlock(void *block) {
    if (block)
        BotMemFree(block);
}

void AAS_ReleaseRouting(void) {
    AasWorld &w = aasworld;
    // Caches go first: freeing one looks up its list head in clusterAreaCache or portalCache and
    // reads the area settings, so those arrays and the map data must still be there.
    AAS_FreeAllCaches();
    AAS_FreeBlock(w.clusterAreaCache);
    AAS_FreeBlock(w.portalCache);
    AAS_FreeBlock(w.areaTravelFlags);
    AAS_FreeBlock(w.areaUpdate);
    AAS_FreeBlock(w.portalUpdate);
    AAS_FreeBlock(w.reversedReach);
    AAS_FreeBlock(w.reversedLinks);
    AAS_FreeBlock(w.areaTravelTimes);
    AAS_FreeBlock(w.portalMaxTravelTimes);
    AAS_FreeBlock(w.reachAreaFirst);
    AAS_FreeBlock(w.reachAreaCount);
    AAS_FreeBlock(w.reachAreas);
    AAS_FreeBlock(aasZeroCrossing);
    aasZeroCrossing = nullptr;
    // Cleared pointers and counts make a second release harmless, and set-up relies on that by
    // calling this function before it allocates.
    w.clusterAreaCache = nullptr;
    w.portalCache = nullptr;
    w.areaTravelFlags = nullptr;
    w.areaUpdate = w.portalUpdate = nullptr;
    w.reversedReach = nullptr;
    w.reversedLinks = nullptr;
    w.areaTravelTimes = nullptr;
    w.portalMaxTravelTimes = nullptr;
    w.reachAreaFirst = nullptr;
    w.reachAreaCount = nullptr;
    w.reachAreas = nullptr;
    w.numReachAreas = w.numAreaUpdate = 0;
    w.cacheSize = w.areaCacheUpdates = w.portalCacheUpdates = 0;
    w.routingReady = 0;
}

// Number of an area's outgoing reachabilities that routing uses. The reversed links and the rows
// of the travel-time table must both be sized by this same clamp, or a link's position would point
// past the rows.
static int AAS_EnteredReach(int area) {
    int n = aasworld.areaSettings[area].numReachableAreas;
    return n > MAX_REVERSED_REACH ? MAX_REVERSED_REACH : n;
}

// Builds, for each area, the list of reachabilities that lead into it, which the searches need
// because they run backwards from the goal. If area 5 owns reachability 21 and that leads to area
// 9, the list of area 9 gets a link with number 21 and area 5.
static void AAS_BuildReversedReachability(void) {
    AasWorld &w = aasworld;
    w.reversedReach = (AasReversedReachability *)BotMemAllocCleared(w.numAreas * (int)sizeof(AasReversedReachability) + 1);
    w.reversedLinks = (AasReversedLink *)BotMemAllocCleared(w.numReachability * (int)sizeof(AasReversedLink) + 1);
    int used = 0;
    for (int i = 1; i < w.numAreas; i++) {
        const AasAreaSettings &s = w.areaSettings[i];
        // Links past the limit are left out of the reversed lists, so no search will use them; the
        // rest of the area still routes.
        if (s.numReachableAreas > MAX_REVERSED_REACH)
            botImport.Print(BOTLIB_PRINT_WARNING, "area %d has more than %d reachabilities\n", i, MAX_REVERSED_REACH);
        int n = AAS_EnteredReach(i);
        for (int j = 0; j < n; j++) {
            int number = s.firstReachableArea + j;
            AasReversedReachability &r = w.reversedReach[w.reachability[number].areaNumber];
            AasReversedLink *link = &w.reversedLinks[used++];
            link->linkNumber = number;
            link->areaNumber = i;
            // Links are pushed on the front. The resulting list order also numbers the columns of
            // the travel-time table, so the lists must not be reordered once that table is built.
            link->next = r.first;
            r.first = link;
            r.numLinks++;
        }
    }
}

// Fills areaTravelTimes[area][out][in]: the time to cross an area from where incoming link number
// "in" arrives to where outgoing link number "out" departs. The first pass only counts, so that
// the size can be refused before anything is allocated. An area with 3 links out and 4 in needs 3
// row pointers and 12 times, or 24 bytes of times.
static int AAS_CalculateAreaTravelTimes(void) {
    AasWorld &w = aasworld;
    int64_t pointers = 0, times = 0;
    int maxLinks = 0;
    for (int i = 0; i < w.numAreas; i++) {
        int k = AAS_EnteredReach(i), l = w.reversedReach[i].numLinks;
        // The sums are 64 bits wide because the products over a large map could overflow an int
        // before the limit is tested.
        pointers += k;
        times += (int64_t)k * l;
        if (l > maxLinks)
            maxLinks = l;
    }
    if (times > MAX_AREA_TRAVEL_TIMES) {
        AAS_FatalPrint("AAS_SetUpRouting: %lld area travel times exceed %lld; routing is off\n", (long long)times,
                       (long long)MAX_AREA_TRAVEL_TIMES);
        return 0;
    }
    // A row of zeros as long as the longest incoming list. The search reads it for the goal area,
    // where the route ends on arrival and no crossing is to be paid.
    aasZeroCrossing = (uint16_t *)BotMemAllocCleared((maxLinks + 1) * 2);
    // One block: the per-area row pointers, then every row.
    int64_t bytes = (int64_t)w.numAreas * (int64_t)sizeof(void *) + pointers * (int64_t)sizeof(void *) + times * 2;
    char *block = (char *)BotMemAllocCleared((int)bytes + 1);
    w.areaTravelTimes = (uint16_t ***)block;
    // The pointers come before the 16-bit times in the block, which keeps both kinds aligned
    // without padding.
    uint16_t **rows = (uint16_t **)(block + w.numAreas * sizeof(void *));
    uint16_t *data = (uint16_t *)(rows + pointers);
    for (int i = 0; i < w.numAreas; i++) {
        const AasAreaSettings &s = w.areaSettings[i];
        int k = AAS_EnteredReach(i), l = w.reversedReach[i].numLinks;
        w.areaTravelTimes[i] = rows;
        for (int r = 0; r < k; r++) {
            rows[r] = data;
            const AasReachability &out = w.reachability[s.firstReachableArea + r];
            int n = 0;
            // The column counter advances with the list, so column n belongs to the n-th link of
            // this area's reversed list. The area search counts in the same way.
            for (AasReversedLink *link = w.reversedReach[i].first; link; link = link->next, n++)
                data[n] = AAS_CrossingTime(i, w.reachability[link->linkNumber].end, out.start);
            data += l;
        }
        rows += k;
    }
    return 1;
}

// Finds the slowest crossing of each portal area over its pairs of incoming and outgoing links.
// Portal caches do not record by which link a portal is entered, so routes through it are charged
// this worst case. Needs the finished travel-time table.
static void AAS_CalculatePortalMaxTravelTimes(void) {
    AasWorld &w = aasworld;
    w.portalMaxTravelTimes = (uint16_t *)BotMemAllocCleared(w.numPortals * 2 + 2);
    for (int p = 0; p < w.numPortals; p++) {
        int area = w.portals[p].areaNumber;
        int best = 0;
        for (int r = 0; r < AAS_EnteredReach(area); r++)
            for (int l = 0; l < w.reversedReach[area].numLinks; l++)
                if (w.areaTravelTimes[area][r][l] > best)
                    best = w.areaTravelTimes[area][r][l];
        w.portalMaxTravelTimes[p] = (uint16_t)best;
    }
}

// Records which areas a bot passes through between the two ends of a barrier jump, water jump,
// ledge drop or grapple, for use by route prediction. The lists share one array, and each
// reachability has a first index and a count into it.
static void AAS_CalculateReachAreas(void) {
    AasWorld &w = aasworld;
    w.reachAreaFirst = (int *)BotMemAllocCleared(w.numReachability * (int)sizeof(int) + 1);
    w.reachAreaCount = (uint8_t *)BotMemAllocCleared(w.numReachability + 1);
    int capacity = 1024;
    w.reachAreas = (int *)BotMemAlloc(capacity * (int)sizeof(int));
    w.numReachAreas = 0;
    for (int i = 0; i < w.numReachability; i++) {
        const AasReachability &r = w.reachability[i];
        Vec3 from, to;
        switch (r.travelType & TRAV_TYPE_MASK) {
        case TRAV_BARRIER_JUMP:
        case TRAV_WATER_JUMP:
            // A jump up is traced as a vertical line at its start: from (0,0,0) to (40,0,32) the
            // trace runs from (0,0,0) to (0,0,32).
            Vec3_Copy(r.start, from);
            Vec3_Copy(r.start, to);
            to[2] = r.end[2];
            break;
        case TRAV_WALK_OFF_LEDGE:
            // A drop is traced vertically above its landing point: from (0,0,100) to (20,0,0) the
            // trace runs from (20,0,100) down to (20,0,0).
            Vec3_Copy(r.end, from);
            from[2] = r.start[2];
            Vec3_Copy(r.end, to);
            break;
        case TRAV_GRAPPLE:
            Vec3_Copy(r.start, from);
            Vec3_Copy(r.end, to);
            break;
        default:
            // Other travel types keep the count of 0 from the cleared array, so prediction looks
            // at their destination area alone.
            continue;
        }
        // Room for a full trace result is made beforehand, since AAS_TraceAreas writes straight
        // into the array. Growing moves the array, which is why the entries are kept as indices
        // and not as pointers.
        if (w.numReachAreas + MAX_REACH_AREAS > capacity) {
            int *grown = (int *)BotMemAlloc(capacity * 2 * (int)sizeof(int));
            memcpy(grown, w.reachAreas, (size_t)w.numReachAreas * sizeof(int));
            BotMemFree(w.reachAreas);
            w.reachAreas = grown;
            capacity *= 2;
        }
        w.reachAreaFirst[i] = w.numReachAreas;
        int n = AAS_TraceAreas(from, to, &w.reachAreas[w.numReachAreas], nullptr, MAX_REACH_AREAS);
        w.reachAreaCount[i] = (uint8_t)n;
        w.numReachAreas += n;
    }
}

// Builds the routing data for the loaded map and returns 0 if its travel-time table would be too
// large. The order matters: the travel times need the reversed links, the portal maxima need the
// travel times, and the route cache file is read last, when the cache lists exist and the counters
// have been reset.
int AAS_SetUpRouting(void) {
    AasWorld &w = aasworld;
    AAS_ReleaseRouting();
    AAS_InitTravelFlagTable();
    w.areaTravelFlags = (int *)BotMemAllocCleared(w.numAreas * (int)sizeof(int) + 1);
    for (int i = 0; i < w.numAreas; i++)
        w.areaTravelFlags[i] = AAS_AreaTravelFlagsFromContents(i);

    // Search records are indexed by cluster area number, so one array as long as the largest
    // cluster's count serves every cluster. It is shared, which means two area searches must not
    // run at the same time.
    w.numAreaUpdate = 0;
    for (int i = 0; i < w.numClusters; i++)
        if (w.clusters[i].numReachabilityAreas > w.numAreaUpdate)
            w.numAreaUpdate = w.clusters[i].numReachabilityAreas;
    w.areaUpdate = (AasRoutingUpdate *)BotMemAllocCleared((w.numAreaUpdate + 1) * (int)sizeof(AasRoutingUpdate));
    // The extra record past the last portal holds the goal of a portal search, which need not be a
    // portal itself.
    w.portalUpdate = (AasRoutingUpdate *)BotMemAllocCleared((w.numPortals + 1) * (int)sizeof(AasRoutingUpdate));

    AAS_BuildReversedReachability();

    // Cache lists: one pointer per cluster area of every cluster, in one block.
    int total = 0;
    for (int i = 0; i < w.numClusters; i++)
        total += w.clusters[i].numAreas;
    char *block = (char *)BotMemAllocCleared((w.numClusters + total) * (int)sizeof(void *) + 1);
    w.clusterAreaCache = (AasRoutingCache ***)block;
    AasRoutingCache **lists = (AasRoutingCache **)(block + w.numClusters * sizeof(void *));
    for (int i = 0; i < w.numClusters; i++) {
        w.clusterAreaCache[i] = lists;
        lists += w.clusters[i].numAreas;
    }
    w.portalCache = (AasRoutingCache **)BotMemAllocCleared(w.numAreas * (int)sizeof(void *) + 1);

    if (!AAS_CalculateAreaTravelTimes()) {
        // Gives back what has been allocated so far and leaves routingReady at 0, so that queries
        // report no route.
        AAS_ReleaseRouting();
        return 0;
    }
    AAS_CalculatePortalMaxTravelTimes();
    AAS_CalculateReachAreas();
    w.cacheSize = w.areaCacheUpdates = w.portalCacheUpdates = 0;
    BotLibVarGetOrCreate("max_routingcache", "4096");
    w.routingReady = 1;
    AAS_LoadRouteCacheFile();
    return 1;
}

// ---------------------------------------------------------------------------
// [SECTION] Caches

AasRoutingCache *AAS_AllocRoutingCache(int count) {
    // One block holds the header, the 16-bit times, a gap of four 16-bit entries and the one-byte
    // reachability positions. For 100 entries that is 200 + 8 + 100 = 308 bytes after the header.
    // The cleared memory matters: a time of 0 means that no route is known.
    int bytes = (int)sizeof(AasRoutingCache) + 3 * count + 8;
    AasRoutingCache *cache = (AasRoutingCache *)BotMemAllocCleared(bytes);
    cache->size = AAS_CACHE_BLOCK(count);
    cache->count = count;
    cache->travelTimes = (uint16_t *)(cache + 1);
    cache->reachabilities = (uint8_t *)(cache->travelTimes + count + 4);
    return cache;
}

// Finds the list a cache hangs in from its type, cluster and area number. These must be set before
// the cache is linked and must stay unchanged until it is freed, and the area must belong to the
// cluster.
static AasRoutingCache **AAS_CacheListHead(const AasRoutingCache *cache) {
    if (cache->type == 0)
        return &aasworld.portalCache[cache->areaNumber];
    return &aasworld.clusterAreaCache[cache->cluster][AAS_ClusterAreaNum(cache->cluster, cache->areaNumber)];
}

static void AAS_UnlinkCacheTime(AasRoutingCache *cache) {
    if (cache->timePrev)
        cache->timePrev->timeNext = cache->timeNext;
    else if (aasworld.oldestCache == cache)
        aasworld.oldestCache = cache->timeNext;
    if (cache->timeNext)
        cache->timeNext->timePrev = cache->timePrev;
    else if (aasworld.newestCache == cache)
        aasworld.newestCache = cache->timePrev;
    cache->timePrev = cache->timeNext = nullptr;
}

static void AAS_LinkCacheTime(AasRoutingCache *cache) {
    cache->timeNext = nullptr;
    cache->timePrev = aasworld.newestCache;
    if (aasworld.newestCache)
        aasworld.newestCache->timeNext = cache;
    else
        aasworld.oldestCache = cache;
    aasworld.newestCache = cache;
}

// Enters a filled-in cache into its lookup list and at the newest end of the age list, and counts
// its size towards the total. Its type, cluster, area number and size must be set by then.
void AAS_LinkCache(AasRoutingCache *cache) {
    AasRoutingCache **head = AAS_CacheListHead(cache);
    cache->prev = nullptr;
    cache->next = *head;
    if (*head)
        (*head)->prev = cache;
    *head = cache;
    AAS_LinkCacheTime(cache);
    aasworld.cacheSize += cache->size;
}

// Takes a cache out of its lookup list and the age list, subtracts the size that was added when it
// was linked, and frees it. The caller must not use the pointer afterwards.
static void AAS_FreeCache(AasRoutingCache *cache) {
    AasRoutingCache **head = AAS_CacheListHead(cache);
    if (cache->prev)
        cache->prev->next = cache->next;
    else
        *head = cache->next;
    if (cache->next)
        cache->next->prev = cache->prev;
    AAS_UnlinkCacheTime(cache);
    aasworld.cacheSize -= cache->size;
    BotMemFree(cache);
}

void AAS_FreeAllCaches(void) {
    // Freeing the oldest cache moves oldestCache on to the next one, so the loop ends when the age
    // list is empty.
    while (aasworld.oldestCache)
        AAS_FreeCache(aasworld.oldestCache);
    aasworld.cacheSize = 0;
}

int AAS_CountCaches(int type) {
    int count = 0;
    for (AasRoutingCache *c = aasworld.oldestCache; c; c = c->timeNext)
        if (c->type == type)
            count++;
    return count;
}

// Frees the least recently used cache that may go. Area caches whose goal is a cluster portal are
// passed over, because routes out of a cluster are put together from them. Returns 0 when only
// such caches are left, and the caller must then stop although the total is still above the cap.
static int AAS_EvictOldestCache(void) {
    for (AasRoutingCache *c = aasworld.oldestCache; c; c = c->timeNext) {
        if (c->type == 0 || !(aasworld.areaSettings[c->areaNumber].contents & NAV_CONTENTS_CLUSTERPORTAL)) {
            AAS_FreeCache(c);
            return 1;
        }
    }
    return 0;
}

// Appends a search record to the queue. A record that is already waiting keeps its place; the
// caller has by then written the better time into it, so it is expanded once with the newest
// values.
static void AAS_QueueUpdate(AasRoutingUpdate **head, AasRoutingUpdate **tail, AasRoutingUpdate *update) {
    if (update->inList)
        return;
    update->inList = 1;
    update->next = nullptr;
    update->prev = *tail;
    if (*tail)
        (*tail)->next = update;
    else
        *head = update;
    *tail = update;
}

static AasRoutingUpdate *AAS_PopUpdate(AasRoutingUpdate **head, AasRoutingUpdate **tail) {
    AasRoutingUpdate *update = *head;
    *head = update->next;
    if (*head)
        (*head)->prev = nullptr;
    else
        *tail = nullptr;
    // Clearing the mark lets the same area be queued again if a shorter way to it turns up later.
    // The queue must not be empty when this is called.
    update->inList = 0;
    return update;
}

// Searches backwards from the goal and stores, for the areas of one cluster, the best time to the
// goal and the link to leave by. From the goal's starting time of 1, a link of 50 gives its source
// area 1 + 0 + 50 = 51. If crossing that area costs 20 and the link into it 30, the area before
// gets 51 + 20 + 30 = 101.
static void AAS_UpdateAreaRoutingCache(AasRoutingCache *cache) {
    AasWorld &w = aasworld;
    w.areaCacheUpdates++;
    const AasCluster &cluster = w.clusters[cache->cluster];
    int goalNumber = AAS_ClusterAreaNum(cache->cluster, cache->areaNumber);
    // Only the areas numbered below numReachabilityAreas have entries in the cache. For another
    // goal the cache stays empty, which reads as no route.
    if (goalNumber < 0 || goalNumber >= cluster.numReachabilityAreas)
        return;
    cache->travelTimes[goalNumber] = (uint16_t)cache->startTravelTime;
    int bad = ~cache->travelFlags;
    AasRoutingUpdate *head = nullptr, *tail = nullptr;
    AasRoutingUpdate *goal = &w.areaUpdate[goalNumber];
    goal->areaNumber = cache->areaNumber;
    goal->time = (uint16_t)cache->startTravelTime;
    goal->crossingTimes = aasZeroCrossing;
    goal->inList = 0;
    AAS_QueueUpdate(&head, &tail, goal);
    while (head) {
        AasRoutingUpdate *current = AAS_PopUpdate(&head, &tail);
        int area = current->areaNumber;
        // A disabled area is not expanded, so no route leads into or through it. It can still be
        // given a time of its own, so a bot standing in one finds a way out.
        if (w.areaSettings[area].areaFlags & NAV_AREA_DISABLED)
            continue;
        if (w.areaTravelFlags[area] & bad)
            continue;
        int i = 0;
        // The column counter is stepped in the loop header so that links skipped by "continue" are
        // counted too; otherwise the crossing times would belong to the wrong links.
        for (AasReversedLink *link = w.reversedReach[area].first; link; link = link->next, i++) {
            const AasReachability &reach = w.reachability[link->linkNumber];
            if (AAS_TravelTypeToFlag(reach.travelType) & bad)
                continue;
            int from = link->areaNumber;
            // A portal of two other clusters must not borrow a number of this one.
            int number = AAS_ClusterAreaNum(cache->cluster, from);
            if (number < 0 || number >= cluster.numReachabilityAreas)
                continue;
            uint16_t t = AAS_AddTimes(AAS_AddTimes(current->time, current->crossingTimes[i]), reach.travelTime);
            // Zero means not reached yet. After that only a strictly shorter time counts, which
            // keeps equal routes from queueing each other forever.
            if (cache->travelTimes[number] && t >= cache->travelTimes[number])
                continue;
            cache->travelTimes[number] = t;
            // The link is stored as its position within the source area's own range, which is
            // small enough for a byte. AAS_CachedReach adds the first index back.
            int position = link->linkNumber - w.areaSettings[from].firstReachableArea;
            cache->reachabilities[number] = (uint8_t)position;
            AasRoutingUpdate *update = &w.areaUpdate[number];
            update->areaNumber = from;
            update->time = t;
            // The row for leaving by this link, with one crossing time for each link that enters
            // the area. It is used when the record is expanded.
            update->crossingTimes = w.areaTravelTimes[from][position];
            AAS_QueueUpdate(&head, &tail, update);
        }
    }
}

// Returns the cache of travel times to a goal inside one cluster, building it on first use. The
// travel flags must match exactly, so each combination in use has a cache of its own. The result
// is null for cluster 0, or when the goal does not lie in the cluster.
static AasRoutingCache *AAS_FetchAreaCache(int clusterNumber, int goal, int travelFlags) {
    AasWorld &w = aasworld;
    if (clusterNumber <= 0 || clusterNumber >= w.numClusters)
        return nullptr;
    int number = AAS_ClusterAreaNum(clusterNumber, goal);
    if (number < 0 || number >= w.clusters[clusterNumber].numAreas)
        return nullptr;
    AasRoutingCache *cache;
    for (cache = w.clusterAreaCache[clusterNumber][number]; cache; cache = cache->next)
        if (cache->travelFlags == travelFlags)
            break;
    if (cache) {
        // Taken out here and linked again at the end, which makes a cache that was found the
        // newest. A new one joins the age list at the same place, once it has been filled.
        AAS_UnlinkCacheTime(cache);
    } else {
        cache = AAS_AllocRoutingCache(w.clusters[clusterNumber].numReachabilityAreas);
        cache->type = 1;
        cache->cluster = clusterNumber;
        cache->areaNumber = goal;
        Vec3_Copy(w.areas[goal].center, cache->origin);
        cache->startTravelTime = 1;
        cache->travelFlags = travelFlags;
        AasRoutingCache **head = &w.clusterAreaCache[clusterNumber][number];
        cache->next = *head;
        if (*head)
            (*head)->prev = cache;
        *head = cache;
        w.cacheSize += cache->size;
        AAS_UpdateAreaRoutingCache(cache);
    }
    cache->type = 1;
    cache->time = AAS_CurrentTime();
    AAS_LinkCacheTime(cache);
    return cache;
}

// Works out the time from each portal to the goal, going from cluster to cluster. A record names a
// cluster, an area in it to be reached, and the time from there to the goal; the cluster's area
// cache for that area then yields the times of its other portals. Each portal that improves is
// queued for the cluster on its far side.
static void AAS_UpdatePortalRoutingCache(AasRoutingCache *cache) {
    AasWorld &w = aasworld;
    w.portalCacheUpdates++;
    AasRoutingUpdate *head = nullptr, *tail = nullptr;
    AasRoutingUpdate *first = &w.portalUpdate[w.numPortals];
    first->cluster = cache->cluster;
    first->areaNumber = cache->areaNumber;
    first->time = (uint16_t)cache->startTravelTime;
    first->inList = 0;
    int goalCluster = w.areaSettings[cache->areaNumber].cluster;
    AAS_QueueUpdate(&head, &tail, first);
    if (goalCluster < 0) {
        cache->travelTimes[-goalCluster] = (uint16_t)cache->startTravelTime;
        // A goal on a portal lies in both its clusters: the search starts on the
        // far side too, or goals beyond the front cluster's other portals alone
        // would be found. The portal's own record is free: nothing improves on 1.
        const AasPortal &portal = w.portals[-goalCluster];
        int other = portal.frontCluster == cache->cluster ? portal.backCluster : portal.frontCluster;
        if (other > 0 && other != cache->cluster) {
            AasRoutingUpdate *second = &w.portalUpdate[-goalCluster];
            second->cluster = other;
            second->areaNumber = cache->areaNumber;
            second->time = (uint16_t)cache->startTravelTime;
            second->inList = 0;
            AAS_QueueUpdate(&head, &tail, second);
        }
    }
    while (head) {
        AasRoutingUpdate *current = AAS_PopUpdate(&head, &tail);
        // May build a new area cache. No cache is evicted during the search, so the pointers in
        // use here stay valid.
        AasRoutingCache *areaCache = AAS_FetchAreaCache(current->cluster, current->areaNumber, cache->travelFlags);
        if (!areaCache)
            continue;
        const AasCluster &cluster = w.clusters[current->cluster];
        for (int i = 0; i < cluster.numPortals; i++) {
            int portalNumber = w.portalIndex[cluster.firstPortal + i];
            const AasPortal &portal = w.portals[portalNumber];
            if (portal.areaNumber == current->areaNumber)
                continue;
            int side = portal.frontCluster == current->cluster ? 0 : 1;
            int number = portal.clusterAreaNumber[side];
            if (number >= cluster.numReachabilityAreas)
                continue;
            int u = areaCache->travelTimes[number];
            if (!u)
                continue;
            // With 120 from this portal to the current area and 1 from there to the goal, the
            // portal gets 121. If its slowest crossing is 40, the record for the far cluster
            // starts at 161.
            uint16_t t = AAS_AddTimes(u, current->time);
            if (cache->travelTimes[portalNumber] && t >= cache->travelTimes[portalNumber])
                continue;
            cache->travelTimes[portalNumber] = t;
            AasRoutingUpdate *update = &w.portalUpdate[portalNumber];
            update->cluster = side == 0 ? portal.backCluster : portal.frontCluster;
            update->areaNumber = portal.areaNumber;
            // The crossing is added to the queued record but not to the cached time, because it is
            // owed by routes that pass through the portal and not by one that starts on it.
            update->time = AAS_AddTimes(t, w.portalMaxTravelTimes[portalNumber]);
            AAS_QueueUpdate(&head, &tail, update);
        }
    }
}

// Returns the portal times for a goal and an exact set of travel flags, building them on first
// use. The lookup does not compare goalCluster, so a goal must be passed with the same cluster
// each time; the route query uses the front cluster for goals on a portal.
static AasRoutingCache *AAS_FetchPortalCache(int goalCluster, int goal, int travelFlags) {
    AasWorld &w = aasworld;
    AasRoutingCache *cache;
    for (cache = w.portalCache[goal]; cache; cache = cache->next)
        if (cache->travelFlags == travelFlags)
            break;
    if (cache) {
        AAS_UnlinkCacheTime(cache);
    } else {
        cache = AAS_AllocRoutingCache(w.numPortals);
        cache->type = 0;
        cache->cluster = goalCluster;
        cache->areaNumber = goal;
        Vec3_Copy(w.areas[goal].center, cache->origin);
        cache->startTravelTime = 1;
        cache->travelFlags = travelFlags;
        cache->next = w.portalCache[goal];
        if (cache->next)
            cache->next->prev = cache;
        w.portalCache[goal] = cache;
        w.cacheSize += cache->size;
        AAS_UpdatePortalRoutingCache(cache);
    }
    cache->type = 0;
    cache->time = AAS_CurrentTime();
    AAS_LinkCacheTime(cache);
    return cache;
}

void AAS_PrintRoutingCounters(void) {
    botImport.Print(BOTLIB_PRINT_MESSAGE, "%d area cache updates\n", aasworld.areaCacheUpdates);
    botImport.Print(BOTLIB_PRINT_MESSAGE, "%d portal cache updates\n", aasworld.portalCacheUpdates);
    botImport.Print(BOTLIB_PRINT_MESSAGE, "%d bytes routing cache\n", aasworld.cacheSize);
}

// ---------------------------------------------------------------------------
// [SECTION] Route queries

// The reachability the cache names for an area, checked against the area's
// own range (a cache read from a file may hold any byte).
static int AAS_CachedReach(int area, const AasRoutingCache *cache, int index) {
    const AasAreaSettings &s = aasworld.areaSettings[area];
    int position = cache->reachabilities[index];
    if (position >= s.numReachableAreas)
        return 0;
    return s.firstReachableArea + position;
}

// Finds the travel time to a goal and the first reachability to take, and returns 0 with both
// outputs at 0 if there is no route. A route inside a shared cluster is tried first and taken if
// it exists; otherwise the way leads over the portals. The case of start and goal being the same
// area is left to the callers.
int AAS_AreaTravelTimeToGoalArea(int area, const float *origin, int goal, int travelFlags, int *time, int *reach) {
    AasWorld &w = aasworld;
    *time = 0;
    *reach = 0;
    if (!AAS_RoutingReady())
        return 0;
    if (area <= 0 || area >= w.numAreas) {
        if (botDeveloper)
            botImport.Print(BOTLIB_PRINT_ERROR, "AAS_AreaTravelTimeToGoalArea: areanum %d out of range\n", area);
        return 0;
    }
    if (goal <= 0 || goal >= w.numAreas) {
        if (botDeveloper)
            botImport.Print(BOTLIB_PRINT_ERROR, "AAS_AreaTravelTimeToGoalArea: goalareanum %d out of range\n", goal);
        return 0;
    }
    if (!w.areaSettings[area].numReachableAreas || !w.areaSettings[goal].numReachableAreas)
        return 0;
    // Eviction happens here, before the query holds any cache. A query may go past the cap while
    // it builds caches, and the next one brings the total down again.
    while (w.cacheSize > AAS_ROUTING_CACHE_CAP && AAS_EvictOldestCache()) {
    }
    // Without this flag the search would refuse to expand such a goal. The permission covers the
    // whole route, so it may cross other areas of this kind as well.
    if ((w.areaSettings[area].contents | w.areaSettings[goal].contents) & NAV_CONTENTS_DONOTENTER)
        travelFlags |= TFLAG_DO_NOT_ENTER;

    int cluster = w.areaSettings[area].cluster;
    int goalCluster = w.areaSettings[goal].cluster;
    // A portal belongs to two clusters, so it takes the side it shares with the other end. A start
    // on the portal between clusters 2 and 5 with a goal in 5 counts as being in 5, and one area
    // cache can answer. Two ends that are both portals go through the portal cache.
    if (cluster < 0 && goalCluster > 0) {
        const AasPortal &p = w.portals[-cluster];
        if (p.frontCluster == goalCluster || p.backCluster == goalCluster)
            cluster = goalCluster;
    } else if (cluster > 0 && goalCluster < 0) {
        const AasPortal &p = w.portals[-goalCluster];
        if (p.frontCluster == cluster || p.backCluster == cluster)
            goalCluster = cluster;
    }
    if (cluster > 0 && cluster == goalCluster) {
        AasRoutingCache *cache = AAS_FetchAreaCache(cluster, goal, travelFlags);
        int number = AAS_ClusterAreaNum(cluster, area);
        if (cache && number >= 0 && number < w.clusters[cluster].numReachabilityAreas && cache->travelTimes[number]) {
            int r = AAS_CachedReach(area, cache, number);
            if (r) {
                int t = cache->travelTimes[number];
                // The cached time begins where the first link departs, so the way from the bot's
                // position to that point is added. Without an origin it is left out.
                if (origin)
                    t = AAS_AddTimes(t, AAS_CrossingTime(area, origin, w.reachability[r].start));
                *reach = r;
                *time = t;
                return 1;
            }
        }
    }

    // The cluster is read again because goalCluster may have been replaced by the start's cluster
    // above. The front cluster is the fixed choice for a portal goal, whose other side the portal
    // search covers itself.
    int portalGoalCluster = w.areaSettings[goal].cluster;
    if (portalGoalCluster < 0)
        portalGoalCluster = w.portals[-portalGoalCluster].frontCluster;
    AasRoutingCache *portalCache = AAS_FetchPortalCache(portalGoalCluster, goal, travelFlags);
    int startCluster = w.areaSettings[area].cluster;
    if (startCluster < 0) {
        // A start on a portal: the portal cache has its time; no route when it has none.
        int t = portalCache->travelTimes[-startCluster];
        if (!t)
            return 0;
        *time = t;
        *reach = w.areaSettings[area].firstReachableArea + portalCache->reachabilities[-startCluster];
        return 1;
    }
    if (startCluster == 0 || startCluster >= w.numClusters)
        return 0;
    int number = AAS_ClusterAreaNum(startCluster, area);
    const AasCluster &c = w.clusters[startCluster];
    int bestTime = 0, bestReach = 0;
    // Adds up, for each portal of the start cluster, the way to it, its slowest crossing and its
    // time to the goal. With 200 + 40 + 300 = 540 over one portal and 250 + 20 + 150 = 420 over
    // another, the second wins.
    for (int i = 0; i < c.numPortals; i++) {
        int portalNumber = w.portalIndex[c.firstPortal + i];
        if (!portalCache->travelTimes[portalNumber])
            continue;
        AasRoutingCache *areaCache =
            AAS_FetchAreaCache(startCluster, w.portals[portalNumber].areaNumber, travelFlags);
        if (!areaCache || number < 0 || number >= c.numReachabilityAreas || !areaCache->travelTimes[number])
            continue;
        int r = AAS_CachedReach(area, areaCache, number);
        if (!r)
            continue;
        int t = AAS_AddTimes(areaCache->travelTimes[number],
                             AAS_AddTimes(portalCache->travelTimes[portalNumber],
                                          w.portalMaxTravelTimes[portalNumber]));
        if (origin)
            t = AAS_AddTimes(t, AAS_CrossingTime(area, origin, w.reachability[r].start));
        if (!bestTime || t < bestTime) {
            bestTime = t;
            bestReach = r;
        }
    }
    if (!bestTime)
        return 0;
    *time = bestTime;
    *reach = bestReach;
    return 1;
}

// Returns 1 when the bot is already in the goal area, because 0 means that there is no route.
int AAS_TravelTimeToGoal(int area, const float *origin, int goal, int travelFlags) {
    if (!AAS_RoutingReady())
        return 0;
    if (area == goal)
        return 1;
    int time, reach;
    if (!AAS_AreaTravelTimeToGoalArea(area, origin, goal, travelFlags, &time, &reach))
        return 0;
    return time;
}

// Returns 0 both when the bot is already in the goal area and when no route exists; a caller that
// must tell them apart has to compare the areas itself.
int AAS_FirstReachabilityToGoal(int area, const float *origin, int goal, int travelFlags) {
    if (!AAS_RoutingReady() || area == goal)
        return 0;
    int time, reach;
    if (!AAS_AreaTravelTimeToGoalArea(area, origin, goal, travelFlags, &time, &reach))
        return 0;
    return reach;
}

// ---------------------------------------------------------------------------
// [SECTION] Enabling areas, prediction, reachability queries

static void AAS_RemoveClusterAreaCaches(int clusterNumber) {
    if (clusterNumber <= 0 || clusterNumber >= aasworld.numClusters)
        return;
    for (int i = 0; i < aasworld.clusters[clusterNumber].numAreas; i++)
        while (aasworld.clusterAreaCache[clusterNumber][i])
            AAS_FreeCache(aasworld.clusterAreaCache[clusterNumber][i]);
}

static void AAS_RemovePortalCaches(void) {
    for (int i = 0; i < aasworld.numAreas; i++)
        while (aasworld.portalCache[i])
            AAS_FreeCache(aasworld.portalCache[i]);
}

// Enables or disables an area and returns whether it was enabled before; a negative value only
// asks. The flag is stored even while routing is off.
int AAS_EnableRoutingArea(int area, int enable) {
    AasWorld &w = aasworld;
    if (area <= 0 || area >= w.numAreas) {
        if (botDeveloper)
            botImport.Print(BOTLIB_PRINT_ERROR, "AAS_EnableRoutingArea: areanum %d out of range\n", area);
        return 0;
    }
    int flags = w.areaSettings[area].areaFlags;
    int wasEnabled = !(flags & NAV_AREA_DISABLED);
    if (enable < 0)
        return wasEnabled;
    int now = enable ? flags & ~NAV_AREA_DISABLED : flags | NAV_AREA_DISABLED;
    w.areaSettings[area].areaFlags = now;
    // Caches are dropped only on a real change, so setting the same state again costs nothing. An
    // area search stays within its cluster, so the area's own cluster is enough, or both clusters
    // for a portal. Portal caches go altogether, since a route to any goal may pass through this
    // area.
    if (now != flags && w.routingReady) {
        int cluster = w.areaSettings[area].cluster;
        if (cluster < 0) {
            AAS_RemoveClusterAreaCaches(w.portals[-cluster].frontCluster);
            AAS_RemoveClusterAreaCaches(w.portals[-cluster].backCluster);
        } else {
            AAS_RemoveClusterAreaCaches(cluster);
        }
        AAS_RemovePortalCaches();
    }
    return wasEnabled;
}

// Follows the route link by link and reports where it ends. Returns 1 when the goal or a requested
// stop is reached, and stopEvent tells the two apart. If the first step finds no route, endArea
// still names the goal, so callers must look at the result before using it.
int AAS_PredictRouteToGoal(AasPredictRoute *route, int area, const float *origin, int goal, int travelFlags,
                           int maxSteps, int maxTime, int stopEvent, int stopContents, int stopTravelFlags,
                           int stopArea) {
    AasWorld &w = aasworld;
    route->endArea = goal;
    route->stopEvent = 0;
    route->endContents = 0;
    route->endTravelFlags = 0;
    route->time = 0;
    Vec3_Copy(origin, route->endPos);
    if (area == goal)
        return 1;
    if (maxSteps < 0)
        return 0;
    int current = area;
    Vec3 point;
    Vec3_Copy(origin, point);
    // A maxSteps of 0 means no limit from the caller. The number of areas still bounds the loop,
    // which ends a walk that would go in circles.
    for (int steps = 0; steps < w.numAreas && (maxSteps == 0 || steps < maxSteps); steps++) {
        int r = AAS_FirstReachabilityToGoal(current, point, goal, travelFlags);
        if (!r) {
            route->stopEvent = ROUTE_STOP_NO_ROUTE;
            return 0;
        }
        const AasReachability &reach = w.reachability[r];
        int crossing = AAS_CrossingTime(current, point, reach.start);
        if (stopEvent & ROUTE_STOP_TRAVEL_TYPE) {
            int flag = AAS_TravelTypeToFlag(reach.travelType);
            // The link itself is tested before the area it leads to. A match here stops the bot at
            // the link's start and does not charge the link, while a match on the area below stops
            // it at the link's end and charges the full time.
            if (flag & stopTravelFlags) {
                route->stopEvent = ROUTE_STOP_TRAVEL_TYPE;
                route->endArea = current;
                route->endContents = w.areaSettings[current].contents;
                route->endTravelFlags = flag;
                Vec3_Copy(reach.start, route->endPos);
                return 1;
            }
            int areaFlags = AAS_AreaTravelFlags(reach.areaNumber);
            if (areaFlags & stopTravelFlags) {
                route->stopEvent = ROUTE_STOP_TRAVEL_TYPE;
                route->endArea = reach.areaNumber;
                route->endContents = w.areaSettings[reach.areaNumber].contents;
                route->endTravelFlags = areaFlags;
                Vec3_Copy(reach.end, route->endPos);
                route->time += crossing + reach.travelTime;
                return 1;
            }
        }
        int count = w.reachAreaCount ? w.reachAreaCount[r] : 0;
        // The last turn, with j equal to count, tests the destination, so areas passed on the way
        // are tested before it.
        for (int j = 0; j <= count; j++) {
            int crossed = j < count ? w.reachAreas[w.reachAreaFirst[r] + j] : reach.areaNumber;
            int contents = w.areaSettings[crossed].contents;
            if ((stopEvent & ROUTE_STOP_ENTER_CONTENTS) && (contents & stopContents)) {
                route->stopEvent = ROUTE_STOP_ENTER_CONTENTS;
                route->endArea = crossed;
                route->endContents = contents;
                // Even if the matching area is only passed on the way, the reported position is
                // the link's end and the time covers the whole link.
                Vec3_Copy(reach.end, route->endPos);
                route->time += crossing + reach.travelTime;
                return 1;
            }
            if ((stopEvent & ROUTE_STOP_ENTER_AREA) && crossed == stopArea) {
                route->stopEvent = ROUTE_STOP_ENTER_AREA;
                route->endArea = crossed;
                route->endContents = contents;
                // Entering the given area stops the route before the link is taken: the position
                // is the link's start and its time is not added.
                Vec3_Copy(reach.start, route->endPos);
                return 1;
            }
        }
        route->time += crossing + reach.travelTime;
        route->endArea = reach.areaNumber;
        route->endContents = w.areaSettings[reach.areaNumber].contents;
        route->endTravelFlags = AAS_TravelTypeToFlag(reach.travelType);
        Vec3_Copy(reach.end, route->endPos);
        current = reach.areaNumber;
        Vec3_Copy(reach.end, point);
        // The limit is tested after the step has been added, so the reported time can exceed
        // maxTime. A limit of 0 means none.
        if (maxTime && route->time > maxTime)
            return current == goal;
        if (current == goal)
            return 1;
    }
    // The step limit was reached first; route holds the part followed so far, with stopEvent at 0.
    return 0;
}

// Copies a reachability out, or zeroes the result if routing is off or the number is out of range,
// so the caller does not read leftovers.
void AAS_CopyReachability(int number, AasReachability *out) {
    if (!AAS_RoutingReady() || number < 0 || number >= aasworld.numReachability) {
        memset(out, 0, sizeof(*out));
        return;
    }
    *out = aasworld.reachability[number];
}

// Steps through an area's reachabilities: pass 0 to get the first, then the previous result, until
// 0 comes back. With a first index of 20 and a count of 3, the results are 20, 21, 22 and 0.
int AAS_NextAreaReachability(int area, int reach) {
    if (!AAS_RoutingReady())
        return 0;
    if (area <= 0 || area >= aasworld.numAreas) {
        botImport.Print(BOTLIB_PRINT_ERROR, "AAS_NextAreaReachability: areanum %d out of range\n", area);
        return 0;
    }
    const AasAreaSettings &s = aasworld.areaSettings[area];
    // An area without reachabilities has none to start from (its first index
    // would name another area's).
    if (!s.numReachableAreas)
        return 0;
    if (reach == 0)
        return s.firstReachableArea;
    if (reach < s.firstReachableArea) {
        botImport.Print(BOTLIB_PRINT_FATAL, "AAS_NextAreaReachability: reachnum < settings->firstreachableara");
        return 0;
    }
    reach++;
    if (reach >= s.firstReachableArea + s.numReachableAreas)
        return 0;
    return reach;
}

// Finds the next elevator or bobbing platform reachability that uses a given model, starting after
// the one passed in. Pass 0 to begin; entry 0 is skipped because 0 is the answer for none left.
int AAS_NextReachabilityOfMover(int reach, int model) {
    for (int i = reach > 0 ? reach + 1 : 1; i < aasworld.numReachability; i++) {
        const AasReachability &r = aasworld.reachability[i];
        int type = r.travelType & TRAV_TYPE_MASK;
        if (type == TRAV_ELEVATOR && r.faceNumber == model)
            return i;
        // For this type only the low 16 bits hold the model number, so 0x00030007 matches model 7.
        // An elevator's field is compared whole.
        if (type == TRAV_FUNC_BOB && (r.faceNumber & 0xffff) == model)
            return i;
    }
    return 0;
}
