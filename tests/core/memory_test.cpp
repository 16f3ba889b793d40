// Zone blocks, guards and segments; hunk ends, marks and temporary blocks.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "engine_fixture.h"

namespace {

// Tests the zone and the hunk through their own counters: a test notes the used or remaining
// bytes, allocates, and compares the change with an exact size. All tests work on the one zone and
// hunk of the running engine, so zone blocks are freed again and hunk tests begin with Hunk_Clear.
// Errors that the engine recovers from are caught with RaisesDrop, while fatal ones end the
// process and are therefore run in a child process.
int BlockSize(int request, MemoryTag tag = TAG_GENERAL) {
    int small = tag == TAG_SMALL;
    int before = Z_UsedBytes(small);
    void *p = Z_TagMalloc(request, tag);
    int size = Z_UsedBytes(small) - before;
    Z_Free(p);
    EXPECT_EQ(Z_UsedBytes(small), before);
    return size;
}

// Com_Meminfo_f is called directly and takes its argument from the tokenized command line, so
// Cmd_Tokenize has to come first.
std::string Meminfo(const char *arg) {
    Cmd_Tokenize(Com_TempFormat("meminfo %s", arg));
    PrintCapture capture;
    Com_Meminfo_f();
    return capture.text();
}

}  // namespace

TEST(Zone, BlockSizes) {
    StartEngine();
    // A block is a 32-byte header, the request and a 4-byte trailer, rounded up to a multiple of
    // 8. 20 bytes give exactly 56, 21 give 57 and so 64, and 93 give 129 and so 136. Even a
    // request of 0 takes 56.
    struct Case {
        int request, block;
    } cases[] = {{0, 56}, {15, 56}, {20, 56}, {21, 64}, {93, 136}, {1000, 1040}};
    // The main zone is still one large free block here, so every request splits it exactly.
    for (const Case &c : cases)
        EXPECT_EQ(BlockSize(c.request), c.block) << c.request;
}

TEST(Zone, FreedMemoryMergesAndIsReused) {
    StartEngine();
    char *a = (char *)Z_MallocGeneral(100);
    char *b = (char *)Z_MallocGeneral(100);
    char *c = (char *)Z_MallocGeneral(100);
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(b[i], 0);
    Z_Free(a);
    Z_Free(c);
    Z_Free(b);   // merges with both neighbours
    Com_TouchMemory();
    // Each 100-byte request occupies 136 bytes, so no single one of the freed blocks could hold
    // 300. Getting the address of the first shows that they became one.
    char *d = (char *)Z_MallocGeneral(300);
    EXPECT_EQ(d, a);
    Z_Free(d);
    EXPECT_EQ(Meminfo("").find("ERROR"), std::string::npos);
}

TEST(Zone, StaticStringsNeedNoMemory) {
    StartEngine();
    int before = Z_UsedBytes(1);
    char *empty = Z_CopyString("");
    char *seven = Z_CopyString("7");
    EXPECT_EQ(Z_UsedBytes(1), before);
    EXPECT_STREQ(seven, "7");
    // The empty string and the one-digit string are shared blocks that freeing leaves alone, so a
    // repeated free is accepted here. For an ordinary block it is fatal.
    Z_Free(empty);
    Z_Free(empty);
    Z_Free(seven);
    Z_Free(seven);
    char *copy = Z_CopyString("77");
    EXPECT_GT(Z_UsedBytes(1), before);
    Z_Free(copy);
    EXPECT_EQ(Z_UsedBytes(1), before);
}

TEST(Zone, GrowsBySegments) {
    StartEngine();
    void *big = Z_MallocGeneral(5 * 1024 * 1024);   // larger than the whole 4 MB zone
    // Writes every byte, to show that the new segment really backs the whole block.
    memset(big, 1, 5 * 1024 * 1024);
    PrintCapture capture;
    Com_TouchMemory();
    EXPECT_NE(capture.text().find("Com_TouchMemory: "), std::string::npos);
    EXPECT_NE(Meminfo("main").find("---------- main zone segment #2 ----------"), std::string::npos);
    EXPECT_NE(Meminfo("").find(" and 2 segments"), std::string::npos);
    Z_Free(big);
    void *again = Z_MallocGeneral(5 * 1024 * 1024);   // the segment's free block serves it
    EXPECT_EQ(again, big);
    Z_Free(again);
}

TEST(Zone, BadRequestsAndFrees) {
    StartEngine();
    // Unlike the standard free, Z_Free does not accept a null pointer. This and a negative size
    // raise a drop, which the engine survives.
    EXPECT_TRUE(RaisesDrop([] { Z_Free(nullptr); }));
    EXPECT_TRUE(RaisesDrop([] { Z_MallocGeneral(-1); }));
}

using ZoneDeath = ::testing::Test;

TEST(ZoneDeath, CorruptionIsFatalWithItsText) {
    StartEngine();
    // From p to the end of the 56-byte block there are 24 bytes: 20 requested and 4 of trailer.
    // The memory is unpoisoned first, or an address sanitizer would stop the write before Z_Free
    // could notice the damage.
    EXPECT_EXIT(
        {
            char *p = (char *)Z_MallocGeneral(20);
            ARENA_UNPOISON(p, 56 - 32);   // as an overrun no sanitizer watches would
            memset(p, 0x55, 56 - 32);     // through the trailer
            Z_Free(p);
        },
        ::testing::ExitedWithCode(1), "Z_Free: memory block wrote past end");
    EXPECT_EXIT(
        {
            void *p = Z_MallocGeneral(20);
            Z_Free(p);
            Z_Free(p);
        },
        ::testing::ExitedWithCode(1), "Z_Free: freed a freed pointer");
    // Offset 40 leaves room for the 32-byte header inside the array, so Z_Free reads valid memory.
    // Static storage is zeroed, so no ZONEID is found there.
    EXPECT_EXIT(
        {
            static char foreign[64];
            Z_Free(foreign + 40);
        },
        ::testing::ExitedWithCode(1), "Z_Free: freed a pointer without ZONEID");
}

TEST(Hunk, TemporaryBlocksAreLastInFirstOut) {
    StartEngine();
    Hunk_Clear();
    int start = Hunk_MemoryRemaining();
    void *a = Hunk_AllocateTempMemory(1000);
    void *b = Hunk_AllocateTempMemory(2000);
    int both = Hunk_MemoryRemaining();
    // Every temporary block costs 8 bytes on top of its request.
    EXPECT_EQ(start - both, 1000 + 8 + 2000 + 8);
    {
        PrintCapture capture;
        // With b still above it, a cannot be released: the call only prints, and the remaining
        // memory does not change.
        Hunk_FreeTempMemory(a);
        EXPECT_EQ(capture.text(), "Hunk_FreeTempMemory: not the final block\n");
    }
    EXPECT_EQ(Hunk_MemoryRemaining(), both);
    Hunk_FreeTempMemory(b);
    EXPECT_EQ(Hunk_MemoryRemaining(), both + 2008);
    // Takes back the block of a, which is still counted after b is gone.
    Hunk_ClearTempMemory();
    EXPECT_EQ(Hunk_MemoryRemaining(), start);
    EXPECT_EXIT(Hunk_FreeTempMemory(b), ::testing::ExitedWithCode(1), "Hunk_FreeTempMemory: bad magic");
}

TEST(Hunk, PermanentEndFollowsTheLargerHighwater) {
    StartEngine();
    Hunk_Clear();
    // A request for 0 bytes returns the current position without using memory, which gives the
    // address of the low end.
    unsigned char *low = (unsigned char *)Hunk_Alloc(0, HUNK_PREFER_LOW);
    // The high-water mark outlasts the free, and this is what sends the next HUNK_DONT_CARE
    // request to the high end.
    void *t = Hunk_AllocateTempMemory(1 << 20);   // high-water mark on the temp (high) end
    Hunk_FreeTempMemory(t);
    unsigned char *moved = (unsigned char *)Hunk_Alloc(64, HUNK_DONT_CARE);
    // 64 MB is half of the 128 MB hunk, so an address beyond it lies in the upper half.
    EXPECT_GT(moved, low + (64 << 20));   // now allocated from the high end
    unsigned char *next = (unsigned char *)Hunk_Alloc(64, HUNK_PREFER_HIGH);
    // The high end grows downwards, so the later block sits directly below the earlier one.
    EXPECT_EQ(next + 64, moved);
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(next[i], 0);
    EXPECT_EQ(Hunk_Alloc(0, HUNK_PREFER_HIGH), next);   // 0 bytes: the current position
}

TEST(Hunk, MarksAndExhaustion) {
    StartEngine();
    Hunk_Clear();
    Hunk_Alloc(1000, HUNK_PREFER_LOW);
    EXPECT_EQ(Hunk_CheckMark(), 0);
    Hunk_SetMark();
    EXPECT_EQ(Hunk_CheckMark(), 1);
    int marked = Hunk_MemoryRemaining();
    Hunk_Alloc(5000, HUNK_PREFER_LOW);
    Hunk_AllocateTempMemory(100);
    // Drops both the permanent and the temporary memory taken since the mark.
    Hunk_ClearToMark();
    EXPECT_EQ(Hunk_MemoryRemaining(), marked);

    // 200 MB is 209715200 bytes, more than the whole hunk of 134217728. A refused request must
    // leave the remaining memory as it was.
    EXPECT_TRUE(RaisesDrop([] { Hunk_Alloc(200 << 20, HUNK_DONT_CARE); }));
    EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "Hunk_Alloc failed on 209715200");
    EXPECT_TRUE(RaisesDrop([] { Hunk_AllocateTempMemory(200 << 20); }));
    EXPECT_TRUE(RaisesDrop([] { Hunk_Alloc(-5, HUNK_DONT_CARE); }));
    EXPECT_TRUE(RaisesDrop([] { Hunk_AllocateTempMemory(-5); }));
    EXPECT_EQ(Hunk_MemoryRemaining(), marked);

    std::string info = Meminfo("");
    EXPECT_EQ(info.find("134217728 bytes total hunk\n\n"), 0u);
    // The 1000 bytes taken before the mark are rounded up to 1024; the 5000 taken after it do not
    // count.
    EXPECT_NE(info.find("    1024 low mark\n"), std::string::npos);
    Hunk_Clear();
    EXPECT_EQ(Hunk_CheckMark(), 0);
}
