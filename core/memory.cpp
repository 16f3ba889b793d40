// Zone memory (main and small zone: tagged first-fit heaps with guards) and the
// two-ended hunk.
//
// [SECTION] zone records
// [SECTION] zone allocation: Z_TagMalloc Z_MallocGeneral Z_MallocSmall Z_CopyString
// [SECTION] zone free and checks: Z_Free Com_TouchMemory
// [SECTION] hunk: Hunk_Alloc Hunk_AllocateTempMemory Hunk_FreeTempMemory Hunk_Clear ...
// [SECTION] meminfo
#include "core/common_local.h"
#include "core/sys.h"

#include <stdlib.h>
#include <string.h>

// [SECTION] zone records

struct ZoneBlock {
    ZoneBlock *next;   // chain, in address order within a segment
    ZoneBlock *prev;
    int32_t    size;   // whole block: header, data and trailer
    int32_t    tag;    // MemoryTag; 0 = free
    int32_t    id;     // ZONEID, or SENTINEL_ID for sentinels and segment markers
    // Fills the header to 32 bytes whatever the pointer size: 4 bytes with 8-byte pointers, 12
    // with 4-byte ones.
    char       pad[32 - 2 * sizeof(void *) - 3 * sizeof(int32_t)];
};
static_assert(sizeof(ZoneBlock) == 32, "zone header occupies 32 bytes on every target");

// A free block keeps its free-list links at the start of its data.
struct FreeLinks {
    ZoneBlock *next;
    ZoneBlock *prev;
};

constexpr int32_t SENTINEL_ID = (int32_t)0xffe2b5efu;
constexpr int MIN_FRAGMENT = 64;              // smaller free remainders stay inside the block
constexpr int SMALL_CLASS = 64;               // free-list size classes
constexpr int MEDIUM_CLASS = 128;
constexpr int SEGMENT_ROUND = 0x200000;       // zones grow in multiples of 2 MB
constexpr int SMALL_ZONE_BYTES = 0x80000;     // short strings and command records
constexpr int TRAILER = 4;
constexpr int64_t MAX_BLOCK = 0x7fff0000;     // block sizes are int32

struct MemoryZone {
    // Grows by the rounded bytes plus one 32-byte marker whenever AddSegment extends the zone.
    int32_t    size;     // all segments
    int32_t    used;     // allocated blocks plus 32 per added segment
    ZoneBlock  sentinel;
    // Heads of the free lists, indexed by SizeClass. The lists are unsorted, with the block filed
    // last at the front.
    ZoneBlock *freeList[3];
    const char *name;
};

static MemoryZone *mainZone;
static MemoryZone *smallZone;
alignas(64) static unsigned char smallZoneMemory[SMALL_ZONE_BYTES];

static FreeLinks *Links(ZoneBlock *b) { return (FreeLinks *)(b + 1); }
// The trailer is found through the block's size, so it can only be written once the size is final,
// and reading it with a damaged size would look at the wrong place.
static int32_t *Trailer(ZoneBlock *b) { return (int32_t *)((char *)b + b->size - TRAILER); }

// Sanitized builds: a free block keeps its header and free-list links addressable
// and the rest poisoned; an allocated block keeps its header and exactly the bytes
// asked for, its rounding slack and trailer poisoned.
constexpr int FREE_KEPT = (int)(sizeof(ZoneBlock) + sizeof(FreeLinks));
static void PoisonFreeBlock(ZoneBlock *b) { ARENA_POISON((char *)b + FREE_KEPT, b->size - FREE_KEPT); }

// A block's list follows from its size alone: 64 gives list 0, 72 gives list 1, 136 gives list 2.
// A filed block must therefore keep its size until UnfileFree has taken it out.
static int SizeClass(int size) {
    if (size <= SMALL_CLASS)
        return 0;
    if (size <= MEDIUM_CLASS)
        return 1;
    return 2;
}

// Pushes the block at the head of its list. The links overwrite the first data bytes, so the block
// must already have its final size and hold nothing that is still needed.
static void FileFree(MemoryZone *zone, ZoneBlock *b) {
    int c = SizeClass(b->size);
    FreeLinks *l = Links(b);
    l->prev = nullptr;
    l->next = zone->freeList[c];
    if (l->next)
        Links(l->next)->prev = b;
    zone->freeList[c] = b;
}

// Unlinks in constant time through the block's own links. A block without a predecessor is the
// head of its list, which is looked up by size; call this before changing b->size or the wrong
// list head is overwritten.
static void UnfileFree(MemoryZone *zone, ZoneBlock *b) {
    FreeLinks *l = Links(b);
    if (l->prev)
        Links(l->prev)->next = l->next;
    else
        zone->freeList[SizeClass(b->size)] = l->next;
    if (l->next)
        Links(l->next)->prev = l->prev;
}

// Lays out a zone in one piece of memory: the MemoryZone record at the front, then a single free
// block covering the rest. The chain is a ring through the sentinel, so insertion and removal need
// no null checks.
static void ClearZone(MemoryZone *zone, int size, const char *name) {
    memset(zone, 0, sizeof(*zone));
    zone->size = size;
    zone->name = name;
    zone->sentinel.size = 0;
    // A sentinel tagged as in use stops Z_Free from merging the first or last block with it.
    zone->sentinel.tag = TAG_GENERAL;
    zone->sentinel.id = SENTINEL_ID;
    // Rounds the record up to 32 bytes. With 8-byte pointers it takes 72 bytes, so the first block
    // starts at offset 96 and the small zone's first free block holds 524288 - 96 = 524192 bytes.
    constexpr int head = (sizeof(MemoryZone) + 31) & ~31;
    ZoneBlock *b = (ZoneBlock *)((char *)zone + head);
    b->size = (size - head) & ~7;
    b->tag = TAG_FREE;
    b->id = ZONEID;
    b->next = b->prev = &zone->sentinel;
    zone->sentinel.next = zone->sentinel.prev = b;
    FileFree(zone, b);
    PoisonFreeBlock(b);
}

// Wipes the static buffer and rebuilds the zone in it, so pointers into that buffer from an
// earlier small zone are void afterwards.
void Com_InitSmallZone(void) {
    ARENA_UNPOISON(smallZoneMemory, sizeof(smallZoneMemory));   // an earlier zone's marks
    memset(smallZoneMemory, 0, sizeof(smallZoneMemory));
    smallZone = (MemoryZone *)smallZoneMemory;
    ClearZone(smallZone, SMALL_ZONE_BYTES, "small");
}

void Com_InitMainZone(int megs) {
    // Sizes are int32: more than 2047 MB cannot be described.
    void *memory = (megs >= 1 && megs <= 2047) ? calloc((size_t)megs, 1024 * 1024) : nullptr;
    if (!memory)
        Com_Error(ERROR_FATAL, "Zone data failed to allocate %i megs", megs);
    // The zone record sits at the start of the allocation it describes, so mainZone is also the
    // address of the whole piece.
    mainZone = (MemoryZone *)memory;
    ClearZone(mainZone, megs * 1024 * 1024, "main");
}

// [SECTION] zone allocation

static ZoneBlock *AddSegment(MemoryZone *zone, int needed) {
    // Rounds up to whole 2 MB steps in 64 bits: 3000000 needed becomes 4194304. The marker's 32
    // bytes are added on top at the allocation.
    int64_t rounded = ((int64_t)needed + SEGMENT_ROUND - 1) / SEGMENT_ROUND * SEGMENT_ROUND;
    void *memory = rounded <= MAX_BLOCK ? calloc(1, (size_t)rounded + sizeof(ZoneBlock)) : nullptr;
    if (!memory)
        Com_Error(ERROR_FATAL, "Z_Malloc: failed on allocation of %i bytes from the %s zone", (int)rounded, zone->name);
    ZoneBlock *marker = (ZoneBlock *)memory;
    marker->size = 0;
    // Tagged as in use so that Z_Free never joins free blocks across two separate allocations.
    marker->tag = TAG_GENERAL;
    marker->id = SENTINEL_ID;
    ZoneBlock *b = marker + 1;
    b->size = (int32_t)rounded;
    b->tag = TAG_FREE;
    b->id = ZONEID;
    // The new segment goes to the end of the chain, between the old last block and the sentinel.
    ZoneBlock *last = zone->sentinel.prev;
    marker->prev = last;
    marker->next = b;
    b->prev = marker;
    b->next = &zone->sentinel;
    last->next = marker;
    zone->sentinel.prev = b;
    zone->size += (int32_t)rounded + (int32_t)sizeof(ZoneBlock);
    zone->used += (int32_t)sizeof(ZoneBlock);
    FileFree(zone, b);
    PoisonFreeBlock(b);
    return b;
}

// Takes the first fitting free block, splits off a large enough remainder and stamps the guards.
// The contents are not cleared: reused space still carries whatever Z_Free and the free-list links
// left there.
void *Z_TagMalloc(int size, MemoryTag tag) {
    if (tag == TAG_FREE)
        Com_Error(ERROR_FATAL, "Z_TagMalloc: tried to use with TAG_FREE");
    // Sizes often come from file data; a negative one would give a block too small to write.
    if (size < 0 || size > MAX_BLOCK - 64)
        Com_Error(ERROR_DROP, "Z_TagMalloc: bad size %i", size);
    // TAG_SMALL alone selects the small zone. Z_Free makes the same choice from the stored tag, so
    // the two must stay in step.
    MemoryZone *zone = (tag == TAG_SMALL) ? smallZone : mainZone;
    if (!zone)
        Com_Error(ERROR_FATAL, "Z_TagMalloc: zone not initialized");
    // Header (32) plus trailer (4) plus 7 for rounding to 8 makes 43: size 20 gives 56, size 21
    // gives 64. The minimum of 56 guarantees that the block can hold the free-list links once it
    // is freed, even for size 0.
    int needed = size <= 15 ? 56 : (int)(((int64_t)size + 43) & ~7);

    ZoneBlock *found = nullptr;
    // Starts at the list for the needed size, since the lists below hold only smaller blocks, and
    // moves on to larger classes when nothing fits.
    for (int c = SizeClass(needed); c < 3 && !found; c++)
        for (ZoneBlock *b = zone->freeList[c]; b; b = Links(b)->next)
            if (b->size >= needed) {
                found = b;
                break;
            }
    if (!found)
        found = AddSegment(zone, needed);

    // Must come before the split, because the split changes the size that tells which list the
    // block is in.
    UnfileFree(zone, found);
    // A free block of 112 with 56 needed leaves 56, below MIN_FRAGMENT, so all 112 are handed out.
    // With 120 the remaining 64 become a free block of their own.
    if (found->size - needed >= MIN_FRAGMENT) {
        ZoneBlock *rest = (ZoneBlock *)((char *)found + needed);
        // The remainder's header lies in space poisoned while the block was free, so it has to be
        // opened before the writes below.
        ARENA_UNPOISON(rest, FREE_KEPT);   // the rest of the free space stays poisoned
        rest->size = found->size - needed;
        rest->tag = TAG_FREE;
        rest->id = ZONEID;
        rest->prev = found;
        rest->next = found->next;
        found->next->prev = rest;
        found->next = rest;
        found->size = needed;
        FileFree(zone, rest);
    }
    // Counts the whole block, including header, rounding and any fragment left inside, just as
    // Z_Free subtracts it.
    zone->used += found->size;
    found->tag = tag;
    found->id = ZONEID;
    char *data = (char *)(found + 1);
    // Opens the complete data area so that the trailer can be written at the end of the final
    // size; the slack is closed again right after.
    ARENA_UNPOISON(data, found->size - (int)sizeof(ZoneBlock));
    *Trailer(found) = ZONEID;
    // For size 10 the block is 56 bytes with 24 after the header; the last 14, slack and trailer,
    // are poisoned. Z_Free has to unpoison them before it reads the trailer.
    ARENA_POISON(data + size, found->size - (int)sizeof(ZoneBlock) - size);
    return data;
}

void *Z_MallocGeneral(int size) {
    void *p = Z_TagMalloc(size, TAG_GENERAL);
    // Z_TagMalloc leaves old contents in place, so the zero fill that callers of this function get
    // is done here.
    memset(p, 0, (size_t)size);
    return p;
}

void *Z_MallocSmall(int size) {
    return Z_TagMalloc(size, TAG_SMALL);
}

// Reports a fixed 1 GB without looking at either zone, so the answer does not shrink as blocks are
// taken.
int Z_AvailableMemory(void) {
    return 0x40000000;
}

// "" and "0".."9" as complete read-only blocks, handed out instead of copies.
struct StaticBlock {
    ZoneBlock header;
    char      data[8];   // text, then the trailer in the last 4 bytes
};
static_assert(sizeof(StaticBlock) == 40, "static strings are 40-byte zone blocks");

#define STATIC_BLOCK(text) {{nullptr, nullptr, 40, TAG_STATIC, ZONEID, {}}, {text, 0, 0, 0, 0x11, 0x4a, 0x1d, 0}}
// Index 0 is the empty string and index d + 1 the digit d, the order Z_CopyString relies on.
static StaticBlock staticStrings[11] = {
    STATIC_BLOCK('\0'), STATIC_BLOCK('0'), STATIC_BLOCK('1'), STATIC_BLOCK('2'), STATIC_BLOCK('3'), STATIC_BLOCK('4'),
    STATIC_BLOCK('5'), STATIC_BLOCK('6'), STATIC_BLOCK('7'), STATIC_BLOCK('8'), STATIC_BLOCK('9'),
};
#undef STATIC_BLOCK

// Returns a string to be released with Z_Free. The empty string and single digits come back as
// shared blocks, so two callers may hold the same pointer and must not write through it; "7"
// yields entry 8.
char *Z_CopyString(const char *text) {
    if (!text[0])
        return staticStrings[0].data;
    if (text[0] >= '0' && text[0] <= '9' && !text[1])
        return staticStrings[text[0] - '0' + 1].data;
    size_t len = strlen(text);
    char *copy = (char *)Z_TagMalloc((int)len + 1, TAG_SMALL);
    memcpy(copy, text, len + 1);
    return copy;
}

// [SECTION] zone free and checks

void Z_Free(void *pointer) {
    if (!pointer)
        Com_Error(ERROR_DROP, "Z_Free: NULL pointer");
    // The header lies directly before the data, so only the exact pointer that was handed out can
    // be freed, not one into the middle of a block.
    ZoneBlock *b = (ZoneBlock *)pointer - 1;
    if (b->id != ZONEID)
        Com_Error(ERROR_FATAL, "Z_Free: freed a pointer without ZONEID");
    if (b->tag == TAG_FREE)
        Com_Error(ERROR_FATAL, "Z_Free: freed a freed pointer");
    // Shared strings end here, before the trailer, the usage count and the free lists are touched,
    // so they can be freed any number of times.
    if (b->tag == TAG_STATIC)
        return;
    // Checked before the trailer is located, since a size below 36 would place the trailer inside
    // the header.
    if (b->size < (int)sizeof(ZoneBlock) + TRAILER)
        Com_Error(ERROR_FATAL, "Z_Free: memory block wrote past end");
    ARENA_UNPOISON(b + 1, b->size - (int)sizeof(ZoneBlock));
    if (*Trailer(b) != ZONEID)
        Com_Error(ERROR_FATAL, "Z_Free: memory block wrote past end");

    // The tag has to be read here, before it is replaced by TAG_FREE below.
    MemoryZone *zone = (b->tag == TAG_SMALL) ? smallZone : mainZone;
    zone->used -= b->size;
    // Overwrites the data and the trailer with a fixed pattern, so stale pointers do not go on
    // reading plausible old values.
    memset(b + 1, 0xaa, (size_t)b->size - sizeof(ZoneBlock));
    // Set before merging: if the block is absorbed by its predecessor, this header stays behind in
    // the free space and still exposes a second free until the space is reused.
    b->tag = TAG_FREE;
    b->id = ZONEID;

    ZoneBlock *prev = b->prev;
    if (prev->tag == TAG_FREE) {
        // The neighbour leaves its list before it grows. A 64-byte block joined by 56 bytes
        // becomes 120 and moves from list 0 to list 1.
        UnfileFree(zone, prev);
        prev->size += b->size;
        prev->next = b->next;
        prev->next->prev = prev;
        b = prev;
    }
    // Runs after the merge backwards, so b may already be the predecessor; a block freed between
    // two free ones makes one block of all three. This keeps two free blocks from ever being
    // adjacent, which Com_TouchMemory checks.
    ZoneBlock *next = b->next;
    if (next->tag == TAG_FREE) {
        UnfileFree(zone, next);
        b->size += next->size;
        b->next = next->next;
        b->next->prev = b;
    }
    FileFree(zone, b);
    // Done last, on the merged size, so the headers and links of absorbed neighbours are poisoned
    // too.
    PoisonFreeBlock(b);
}

static bool IsMarker(const ZoneBlock *b) {
    return b->size == 0 && b->tag == TAG_GENERAL && b->id == SENTINEL_ID;
}

// A block touches the next one, or the next is a segment marker; a marker's own
// block follows it directly.
static bool Touches(const ZoneBlock *b, const ZoneBlock *next) {
    if (IsMarker(b))
        return next == b + 1;
    // The last block of a segment is followed in the chain by a marker from another allocation,
    // where comparing addresses would mean nothing.
    return (const char *)b + b->size == (const char *)next || IsMarker(next);
}

// Verifies the main zone's chain and stops with a fatal error at the first inconsistency, then
// times a second walk over the block headers. The small zone is not visited.
void Com_TouchMemory(void) {
    if (!mainZone)
        return;
    MemoryZone *zone = mainZone;
    for (ZoneBlock *b = zone->sentinel.next; b != &zone->sentinel; b = b->next) {
        ZoneBlock *next = b->next;
        // The last block has no neighbour to compare with; the sentinel is not adjacent to it in
        // memory.
        if (next == &zone->sentinel)
            break;
        if (!Touches(b, next))
            Com_Error(ERROR_FATAL, "Z_CheckHeap: block size does not touch the next block");
        if (next->prev != b)
            Com_Error(ERROR_FATAL, "Z_CheckHeap: next block doesn't have proper back link");
        if (b->tag == TAG_FREE && next->tag == TAG_FREE)
            Com_Error(ERROR_FATAL, "Z_CheckHeap: two consecutive free blocks");
    }
    int start = Sys_ElapsedMilliseconds();
    int sum = 0;
    for (ZoneBlock *b = zone->sentinel.next; b != &zone->sentinel; b = b->next)
        sum += b->size;
    // The volatile store keeps the compiler from dropping the sum and with it the loop being
    // timed.
    volatile int keep = sum;   // the walk itself is what is timed
    (void)keep;
    int end = Sys_ElapsedMilliseconds();
    Com_Print("Com_TouchMemory: %i msec\n", end - start);
}

// [SECTION] hunk

struct HunkUsage {
    // This and the other counters are byte distances from their own end of the hunk: upward from
    // the base for hunkLow, downward from the top for hunkHigh.
    int mark;
    int permanent;
    // Includes the permanent part, so temp equal to permanent means that this end holds no
    // temporary blocks.
    int temp;
    // Highest value temp reached through temporary allocations. Permanent ones do not raise it,
    // and only Hunk_Clear resets it.
    int tempHighwater;
};

constexpr uint32_t HUNK_MAGIC = 0x89537892u;
constexpr uint32_t HUNK_FREE_MAGIC = 0x89537893u;

struct HunkHeader {
    uint32_t magic;
    int32_t  size;   // whole block including this header
};
static_assert(sizeof(HunkHeader) == 8, "temporary hunk blocks carry an 8-byte header");

static HunkUsage hunkLow, hunkHigh;
// The roles of the two ends, not fixed sides: SwapHunkRoles exchanges them while the temporary end
// is empty.
static HunkUsage *hunkPermanent = &hunkLow, *hunkTemp = &hunkHigh;
static unsigned char *hunkBase;
// The pointer calloc returned, kept because hunkBase is rounded up and cannot be passed to free.
static void *hunkAllocation;
static int hunkTotal;
static int hunkGeneration;       // counts the clears, so a saved position knows it is stale
static int hunkFailCountdown;    // fault injection for tests; 0 off

static int HunkTop(const HunkUsage *end) { return end->permanent > end->temp ? end->permanent : end->temp; }

// Sanitized builds: the bytes between the counters from and to of one end are
// handed out no more.
static void HunkPoisonSpan(const HunkUsage *end, int from, int to) {
    if (to <= from)
        return;
    // At the high end larger counters mean lower addresses: with a total of 1000, the span 100 to
    // 300 starts at offset 700.
    if (end == &hunkLow)
        ARENA_POISON(hunkBase + from, to - from);
    else
        ARENA_POISON(hunkBase + hunkTotal - to, to - from);
}

// Makes the nth following hunk request fail, permanent or temporary: with 3, two succeed, the
// third raises the error and the countdown is off again. Zero or less cancels it.
void Hunk_FailAllocation(int nth) { hunkFailCountdown = nth > 0 ? nth : 0; }

static bool HunkFaultInjected(void) { return hunkFailCountdown > 0 && --hunkFailCountdown == 0; }

void Com_InitHunk(int megs) {
    // The 63 extra bytes leave room to round the base up to a 64-byte boundary without losing any
    // of the requested size.
    void *memory = (megs >= 1 && megs <= 2047) ? calloc(1, (size_t)megs * 1024 * 1024 + 63) : nullptr;
    if (!memory)
        Com_Error(ERROR_FATAL, "Hunk data failed to allocate %i megs", megs);
    free(hunkAllocation);
    hunkAllocation = memory;
    hunkBase = (unsigned char *)(((uintptr_t)memory + 63) & ~(uintptr_t)63);
    hunkTotal = megs * 1024 * 1024;
    Hunk_Clear();   // in sanitized builds this poisons the whole of it
}

static void SwapHunkRoles(void) {
    HunkUsage *t = hunkTemp;
    hunkTemp = hunkPermanent;
    hunkPermanent = t;
}

// Hands out zeroed, 64-byte aligned memory that has no free of its own; it goes away with
// Hunk_ClearToMark, Hunk_RestorePosition or Hunk_Clear.
void *Hunk_Alloc(int size, HunkPreference preference) {
    if (!hunkBase)
        Com_Error(ERROR_FATAL, "Hunk_Alloc: Hunk memory system not initialized");
    if (size < 0)
        Com_Error(ERROR_DROP, "Hunk_Alloc: bad size %i", size);
    // Roles may change only while no temporary block exists, or Hunk_FreeTempMemory would look at
    // the wrong end. The end with more unused highwater becomes permanent. After a clear, a first
    // 64-byte block goes low; the second compares 0 - 0 with 0 - 64 and goes high, so the ends
    // fill in turn.
    if (hunkTemp->temp == hunkTemp->permanent) {
        // The preference only decides whether a swap is considered. If the highwater comparison
        // fails, the block goes to the current permanent end despite the wish.
        bool consider = preference == HUNK_DONT_CARE ||
                        (preference == HUNK_PREFER_LOW && hunkPermanent != &hunkLow) ||
                        (preference == HUNK_PREFER_HIGH && hunkPermanent != &hunkHigh);
        if (consider && hunkTemp->tempHighwater - hunkTemp->temp > hunkPermanent->tempHighwater - hunkPermanent->permanent)
            SwapHunkRoles();
    }
    // Size 1 takes 64 bytes and size 65 takes 128; size 0 takes none, so its address belongs to no
    // reserved space.
    int64_t rounded = ((int64_t)size + 63) & ~(int64_t)63;
    // Adds in 64 bits so that a huge size cannot wrap. The fault countdown is evaluated only for
    // requests that would fit.
    if ((int64_t)hunkLow.temp + hunkHigh.temp + rounded > hunkTotal || HunkFaultInjected())
        Com_Error(ERROR_DROP, "Hunk_Alloc failed on %i", (int)rounded);
    unsigned char *block;
    if (hunkPermanent == &hunkLow) {
        block = hunkBase + hunkLow.permanent;
        hunkLow.permanent += (int)rounded;
    } else {
        // The high end grows downward, so the counter moves first and the block starts at the new
        // boundary.
        hunkHigh.permanent += (int)rounded;
        block = hunkBase + hunkTotal - hunkHigh.permanent;
    }
    // Keeps the permanent end free of temporary space, so that it can take over the temporary role
    // at the next swap.
    hunkPermanent->temp = hunkPermanent->permanent;
    ARENA_UNPOISON(block, rounded);
    memset(block, 0, (size_t)rounded);
    ARENA_POISON(block + size, rounded - size);
    return block;
}

// Stack-like scratch memory: blocks are best freed in reverse order of allocation. Hunk contents
// are not cleared, although the zone fallback used before the hunk exists does return zeros.
void *Hunk_AllocateTempMemory(int size) {
    if (!hunkBase)
        return Z_MallocGeneral(size);
    if (size < 0)
        Com_Error(ERROR_DROP, "Hunk_AllocateTempMemory: bad size %i", size);
    if (hunkTemp->temp == hunkTemp->permanent &&
        hunkTemp->tempHighwater - hunkTemp->temp > hunkPermanent->tempHighwater - hunkPermanent->permanent)
        SwapHunkRoles();
    // Rounds the data to 8 and adds the 8-byte header: 10 bytes become 16 + 8 = 24. Temporary
    // blocks are thus aligned to 8, not to 64.
    int64_t blockSize = (((int64_t)size + 7) & ~(int64_t)7) + (int64_t)sizeof(HunkHeader);
    if ((int64_t)hunkTemp->temp + hunkPermanent->permanent + blockSize > hunkTotal || HunkFaultInjected())
        Com_Error(ERROR_DROP, "Hunk_AllocateTempMemory: failed on %i", (int)blockSize);
    HunkHeader *h;
    if (hunkTemp == &hunkLow) {
        h = (HunkHeader *)(hunkBase + hunkLow.temp);
        hunkLow.temp += (int)blockSize;
    } else {
        hunkHigh.temp += (int)blockSize;
        h = (HunkHeader *)(hunkBase + hunkTotal - hunkHigh.temp);
    }
    if (hunkTemp->temp > hunkTemp->tempHighwater)
        hunkTemp->tempHighwater = hunkTemp->temp;
    ARENA_UNPOISON(h, blockSize);
    h->magic = HUNK_MAGIC;
    h->size = (int32_t)blockSize;
    ARENA_POISON(h, sizeof(HunkHeader));   // the header guards the block below it
    ARENA_POISON((char *)(h + 1) + size, blockSize - (int64_t)sizeof(HunkHeader) - size);
    return h + 1;
}

void Hunk_FreeTempMemory(void *block) {
    // Decided by address: a block taken from the zone before the hunk existed stays a zone block.
    if (!hunkBase || (unsigned char *)block < hunkBase || (unsigned char *)block >= hunkBase + hunkTotal) {
        Z_Free(block);
        return;
    }
    HunkHeader *h = (HunkHeader *)block - 1;
    ARENA_UNPOISON(h, sizeof(HunkHeader));
    if (h->magic != HUNK_MAGIC)
        Com_Error(ERROR_FATAL, "Hunk_FreeTempMemory: bad magic");
    // The changed magic makes a second free of the same block fail the check above as long as the
    // space is not reused.
    h->magic = HUNK_FREE_MAGIC;
    int32_t size = h->size;
    ARENA_POISON(h, size);   // a second free unpoisons the header for its check
    bool last;
    // The newest block borders on the temp counter: with its end at the low side, with its start
    // at the high side.
    if (hunkTemp == &hunkLow)
        last = (unsigned char *)h + size == hunkBase + hunkLow.temp;
    else
        last = (unsigned char *)h == hunkBase + hunkTotal - hunkHigh.temp;
    // Only the newest block gives its space back. If A and B are taken and A is freed first, its
    // bytes stay reserved even after B is freed, until the temporary memory is cleared or the hunk
    // is rolled back.
    if (last)
        hunkTemp->temp -= size;
    else
        Com_Print("Hunk_FreeTempMemory: not the final block\n");
}

void Hunk_ClearTempMemory(void) {
    if (!hunkBase)
        return;
    // The span is computed from temp, so it has to be poisoned before the counter drops.
    HunkPoisonSpan(hunkTemp, hunkTemp->permanent, hunkTemp->temp);
    // Drops every temporary block at once. tempHighwater stays, so the next role decision still
    // sees how far this end was used.
    hunkTemp->temp = hunkTemp->permanent;
}

int Hunk_MemoryRemaining(void) {
    int low = hunkLow.permanent > hunkLow.temp ? hunkLow.permanent : hunkLow.temp;
    int high = hunkHigh.permanent > hunkHigh.temp ? hunkHigh.permanent : hunkHigh.temp;
    return hunkTotal - (low + high);
}

void Hunk_SetMark(void) {
    // Only permanent space is recorded; Hunk_ClearToMark drops temporary blocks even if they were
    // there when the mark was set.
    hunkLow.mark = hunkLow.permanent;
    hunkHigh.mark = hunkHigh.permanent;
}

void Hunk_ClearToMark(void) {
    if (hunkBase) {
        // Uses the old counters to find what is being released, so it must run before they are
        // reset.
        HunkPoisonSpan(&hunkLow, hunkLow.mark, HunkTop(&hunkLow));
        HunkPoisonSpan(&hunkHigh, hunkHigh.mark, HunkTop(&hunkHigh));
    }
    hunkLow.permanent = hunkLow.temp = hunkLow.mark;
    hunkHigh.permanent = hunkHigh.temp = hunkHigh.mark;
    // Positions taken earlier become stale, and Hunk_RestorePosition then ignores them.
    hunkGeneration++;
}

int Hunk_CheckMark(void) {
    return hunkLow.mark || hunkHigh.mark;
}

void Hunk_Clear(void) {
    // The modules' data regions and the videos live on the hunk: they go first.
    com_hooks.hunkClearing();
    // Also zeroes the marks, so Hunk_CheckMark reports none until a mark is set above new
    // permanent data.
    hunkLow = HunkUsage{};
    hunkHigh = HunkUsage{};
    hunkPermanent = &hunkLow;
    hunkTemp = &hunkHigh;
    hunkGeneration++;
    if (hunkBase)
        ARENA_POISON(hunkBase, hunkTotal);
    Com_Print("Hunk_Clear: reset the hunk ok\n");
}

void Hunk_GetPosition(HunkPosition *out) {
    out->lowPermanent = hunkLow.permanent;
    out->lowTemp = hunkLow.temp;
    out->highPermanent = hunkHigh.permanent;
    out->highTemp = hunkHigh.temp;
    out->permanentIsLow = hunkPermanent == &hunkLow;
    out->generation = hunkGeneration;
}

// Permanent space only grows between a position and its restore (a clear starts a
// new generation); a temporary block older than the position may have been freed
// since, so a temp counter never moves up.
void Hunk_RestorePosition(const HunkPosition *position) {
    if (!hunkBase || position->generation != hunkGeneration)
        return;
    // The old tops are saved first; the spans poisoned at the end run from the new top to these.
    int lowTop = HunkTop(&hunkLow), highTop = HunkTop(&hunkHigh);
    // With 4096 saved and 1024 now, blocks have been freed since, so 1024 is kept.
    int lowTemp = position->lowTemp < hunkLow.temp ? position->lowTemp : hunkLow.temp;
    int highTemp = position->highTemp < hunkHigh.temp ? position->highTemp : hunkHigh.temp;
    hunkLow.permanent = position->lowPermanent;
    hunkHigh.permanent = position->highPermanent;
    // The temp counter may not fall below the permanent one, or the next temporary block would
    // overlap permanent data.
    hunkLow.temp = lowTemp > hunkLow.permanent ? lowTemp : hunkLow.permanent;
    hunkHigh.temp = highTemp > hunkHigh.permanent ? highTemp : hunkHigh.permanent;
    // The roles are restored with the counters, since a swap may have happened since and temporary
    // space belongs to the end that had that role.
    hunkPermanent = position->permanentIsLow ? &hunkLow : &hunkHigh;
    hunkTemp = position->permanentIsLow ? &hunkHigh : &hunkLow;
    HunkPoisonSpan(&hunkLow, HunkTop(&hunkLow), lowTop);
    HunkPoisonSpan(&hunkHigh, HunkTop(&hunkHigh), highTop);
}

// [SECTION] meminfo

static const char *TagName(int tag) {
    // Indexed by tag value, so the order must match MemoryTag and the last entry must be
    // TAG_STATIC.
    static const char *const names[] = {"FREE", "GENERAL", "PACK", "SEARCH-PATH", "SEARCH-PACK", "SEARCH-DIR",
                                        "BOTLIB", "RENDERER", "CLIENTS", "SMALL", "STATIC"};
    if (tag >= 0 && tag <= TAG_STATIC)
        return names[tag];
    return Com_TempFormat("%i", tag);
}

struct ZoneCounts {
    int segments, blocks, blockBytes, botlib, renderer, freeBlocks, freeBytes, smallest, largest;
};

// Gathers the totals for meminfo and, with list set, prints each block. It makes the same chain
// checks as Com_TouchMemory but only prints what it finds, so a damaged zone can still be listed.
static ZoneCounts WalkZone(MemoryZone *zone, bool list) {
    ZoneCounts c{};
    // The first segment has no marker, so counting starts at 1 and each marker adds one.
    c.segments = 1;
    c.smallest = 0x7fffffff;
    for (ZoneBlock *b = zone->sentinel.next; b != &zone->sentinel; b = b->next) {
        if (IsMarker(b)) {
            c.segments++;
            if (list)
                Com_Print("---------- %s zone segment #%i ----------\n", zone->name, c.segments);
        } else {
            if (list)
                Com_Print("block:%p  size:%8i  tag: %s\n", (void *)b, b->size, TagName(b->tag));
            if (b->tag != TAG_FREE) {
                c.blocks++;
                c.blockBytes += b->size;
                if (b->tag == TAG_BOTLIB)
                    c.botlib += b->size;
                else if (b->tag == TAG_RENDERER)
                    c.renderer += b->size;
            } else {
                c.freeBlocks++;
                c.freeBytes += b->size;
                if (b->size > c.largest)
                    c.largest = b->size;
                if (b->size < c.smallest)
                    c.smallest = b->size;
            }
        }
        ZoneBlock *next = b->next;
        if (next == &zone->sentinel)
            break;
        if (!Touches(b, next))
            Com_Print("ERROR: block size does not touch the next block\n");
        if (next->prev != b)
            Com_Print("ERROR: next block doesn't have proper back link\n");
        if (b->tag == TAG_FREE && next->tag == TAG_FREE)
            Com_Print("ERROR: two consecutive free blocks\n");
    }
    // Without a free block the starting value would still stand, so it is replaced by 0.
    if (!c.freeBlocks)
        c.smallest = 0;
    return c;
}

void Com_Meminfo_f(void) {
    const char *arg = Cmd_Argument(1);
    Com_Print("%8i bytes total hunk\n", hunkTotal);
    Com_Print("\n");
    const HunkUsage *ends[2] = {&hunkLow, &hunkHigh};
    const char *names[2] = {"low", "high"};
    for (int i = 0; i < 2; i++) {
        Com_Print("%8i %s mark\n", ends[i]->mark, names[i]);
        Com_Print("%8i %s permanent\n", ends[i]->permanent, names[i]);
        if (ends[i]->temp != ends[i]->permanent)
            Com_Print("%8i %s temp\n", ends[i]->temp, names[i]);
        Com_Print("%8i %s tempHighwater\n", ends[i]->tempHighwater, names[i]);
        Com_Print("\n");
    }
    // Permanent bytes only; temporary blocks appear solely in the per-end lines above.
    Com_Print("%8i total hunk in use\n", hunkLow.permanent + hunkHigh.permanent);
    int unused = 0;
    // An end whose permanent data has grown past its highwater would give a negative number and is
    // left out of the sum.
    for (int i = 0; i < 2; i++)
        if (ends[i]->tempHighwater - ends[i]->permanent > 0)
            unused += ends[i]->tempHighwater - ends[i]->permanent;
    Com_Print("%8i unused highwater\n", unused);
    Com_Print("\n");

    if (mainZone) {
        ZoneCounts c = WalkZone(mainZone, !Y_stricmp(arg, "main") || !Y_stricmp(arg, "all"));
        Com_Print("%8i bytes total main zone\n\n", mainZone->size);
        Com_Print("%8i bytes in %i main zone blocks%s\n", c.blockBytes, c.blocks,
                  c.segments >= 2 ? Com_TempFormat(" and %i segments", c.segments) : "");
        Com_Print("        %8i bytes in botlib\n", c.botlib);
        Com_Print("        %8i bytes in renderer\n", c.renderer);
        Com_Print("        %8i bytes in other\n", c.blockBytes - (c.botlib + c.renderer));
        Com_Print("        %8i bytes in %i free blocks\n", c.freeBytes, c.freeBlocks);
        if (c.freeBlocks > 1)
            Com_Print("        (largest: %i bytes, smallest: %i bytes)\n\n", c.largest, c.smallest);
    }
    if (smallZone) {
        ZoneCounts c = WalkZone(smallZone, !Y_stricmp(arg, "small") || !Y_stricmp(arg, "all"));
        Com_Print("%8i bytes total small zone\n\n", smallZone->size);
        Com_Print("%8i bytes in %i small zone blocks%s\n", c.blockBytes, c.blocks,
                  c.segments >= 2 ? Com_TempFormat(" and %i segments", c.segments) : "");
        Com_Print("        %8i bytes in %i free blocks\n", c.freeBytes, c.freeBlocks);
        if (c.freeBlocks > 1)
            Com_Print("        (largest: %i bytes, smallest: %i bytes)\n\n", c.largest, c.smallest);
    }
}

// Zone usage, for tests and "meminfo"-like checks.
int Z_UsedBytes(int small) {
    // Any nonzero argument selects the small zone; a zone that is not set up yet counts as 0
    // bytes.
    MemoryZone *zone = small ? smallZone : mainZone;
    return zone ? zone->used : 0;
}
