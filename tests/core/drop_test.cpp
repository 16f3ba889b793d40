// What a drop leaves behind: the clean-up table run by the error path, hunk
// positions given back, the command buffer, and (in sanitized builds) the arenas'
// poisoned free space, guards and slack.
#include <gtest/gtest.h>

#include <string>

#include "engine_fixture.h"

namespace {

std::string ran;
int standingRuns;
void Note(void *arg) { ran += (const char *)arg; }
void Standing(void *) { standingRuns++; }

void Record_f(void) { ran += Cmd_Argument(1); }

}  // namespace

TEST(DropCleanup, EntriesRunNewestFirstOnceThenTheStandingOnes) {
    StartEngine();
    ran.clear();
    Com_AddStandingDropCleanup(Standing, nullptr);
    Com_AddStandingDropCleanup(Standing, nullptr);   // a repeat is not a second entry
    int base = Com_DropCleanupDepth();
    standingRuns = 0;
    EXPECT_TRUE(RaisesDrop([] {
        Com_PushDropCleanup(Note, (void *)"a");
        int b = Com_PushDropCleanup(Note, (void *)"b");
        Com_PushDropCleanup(Note, (void *)"c");
        Com_PopDropCleanup(b);   // b and c were released by their owner
        Com_PushDropCleanup(Note, (void *)"d");
        Com_Error(ERROR_DROP, "drop");
    }));
    EXPECT_EQ(ran, "da");
    EXPECT_EQ(standingRuns, 1);
    EXPECT_EQ(Com_DropCleanupDepth(), base);

    ran.clear();
    EXPECT_TRUE(RaisesDrop([] { Com_Error(ERROR_DISCONNECT, "again"); }));
    EXPECT_EQ(ran, "");
    EXPECT_EQ(standingRuns, 2);
}

// A frame run from a window's modal loop lands at its own point: what the frame
// around it still holds is not released under it.
TEST(DropCleanup, EntriesOlderThanTheRecoveryPointStay) {
    StartEngine();
    ran.clear();
    int base = Com_DropCleanupDepth();
    Com_PushDropCleanup(Note, (void *)"outer");
    EXPECT_TRUE(RaisesDrop([] {
        Com_PushDropCleanup(Note, (void *)"inner");
        Com_Error(ERROR_DROP, "nested");
    }));
    EXPECT_EQ(ran.find("outer"), std::string::npos) << ran;
    EXPECT_EQ(ran.rfind("inner", 0), 0u) << ran;
    EXPECT_EQ(Com_DropCleanupDepth(), base + 1);
    Com_PopDropCleanup(base);
}

TEST(DropCleanup, AWaitOfDroppedTextIsForgotten) {
    StartEngine();
    Cmd_AddCommand("dropnote", Record_f);
    ran.clear();
    Cbuf_AddText("wait 100; dropnote late\n");
    Cbuf_Execute();
    ASSERT_GT(Cbuf_Wait(), 0);
    EXPECT_TRUE(RaisesDrop([] { Com_Error(ERROR_DROP, "drop with a wait pending"); }));
    EXPECT_EQ(Cbuf_Wait(), 0);
    Cbuf_AddText("dropnote now\n");
    Cbuf_Execute();
    EXPECT_EQ(ran, "now");
}

TEST(HunkPosition, RestoreGivesBackWhatWasTakenSince) {
    StartEngine();
    Hunk_Clear();
    Hunk_Alloc(1000, HUNK_DONT_CARE);
    void *older = Hunk_AllocateTempMemory(100);
    ArenaState before = TakeArenaState();
    HunkPosition p;
    Hunk_GetPosition(&p);
    Hunk_Alloc(5000, HUNK_DONT_CARE);
    Hunk_AllocateTempMemory(300);
    Hunk_RestorePosition(&p);
    EXPECT_EQ(ArenaDifference(before, TakeArenaState()), "");

    // A temporary block older than the position, freed since, stays free.
    Hunk_GetPosition(&p);
    Hunk_FreeTempMemory(older);
    int remaining = Hunk_MemoryRemaining();
    Hunk_RestorePosition(&p);
    EXPECT_EQ(Hunk_MemoryRemaining(), remaining);

    // After a clear the position is stale and changes nothing.
    Hunk_Alloc(64, HUNK_DONT_CARE);
    Hunk_GetPosition(&p);
    Hunk_Clear();
    remaining = Hunk_MemoryRemaining();
    Hunk_RestorePosition(&p);
    EXPECT_EQ(Hunk_MemoryRemaining(), remaining);
}

TEST(HunkPosition, InjectedFailureDropsAsExhaustionDoes) {
    StartEngine();
    Hunk_Clear();
    Hunk_FailAllocation(2);
    EXPECT_FALSE(RaisesDrop([] { Hunk_Alloc(64, HUNK_DONT_CARE); }));
    EXPECT_TRUE(RaisesDrop([] { Hunk_AllocateTempMemory(64); }));
    EXPECT_STREQ(Com_LastErrorText(), "Hunk_AllocateTempMemory: failed on 72");
    EXPECT_FALSE(RaisesDrop([] { Hunk_ClearTempMemory(); Hunk_AllocateTempMemory(64); }));   // one failure only
    Hunk_ClearTempMemory();
}

#if defined(CORE_ASAN)

// Each row: an address relative to what an allocation returned, and whether the
// sanitizer must refuse it.
TEST(ArenaPoisoning, OnlyWhatAnAllocationReturnsIsAddressable) {
    StartEngine();
    Hunk_Clear();
    char *z = (char *)Z_MallocGeneral(20);
    char *s = Z_CopyString("a small string");
    char *h = (char *)Hunk_Alloc(100, HUNK_DONT_CARE);
    char *t = (char *)Hunk_AllocateTempMemory(30);
    char *freed = (char *)Z_MallocGeneral(200);
    Z_Free(freed);
    struct Row {
        const char *id;
        const char *address;
        bool        poisoned;
    } rows[] = {
        {"zone first", z, false},
        {"zone last", z + 19, false},
        {"zone one past", z + 20, true},
        {"zone trailer", z + 56 - 32 - 4, true},
        {"small zone last", s + 14, false},
        {"small zone one past", s + 15, true},
        {"freed zone block", freed + 100, true},
        {"hunk last", h + 99, false},
        {"hunk one past (slack)", h + 100, true},
        {"temp last", t + 29, false},
        {"temp one past", t + 30, true},
        {"temp header", t - 4, true},
        {"hunk gap", t - 4096, true},
    };
    for (const Row &r : rows)
        EXPECT_EQ(__asan_address_is_poisoned(r.address) != 0, r.poisoned) << r.id;

    Hunk_FreeTempMemory(t);
    EXPECT_TRUE(__asan_address_is_poisoned(t));
    Z_Free(z);
    EXPECT_TRUE(__asan_address_is_poisoned(z + 30));   // the free block past its links
    Z_Free(s);
    Hunk_Clear();
    EXPECT_TRUE(__asan_address_is_poisoned(h));
}

TEST(ArenaPoisoning, AReadPastABlockIsReported) {
    StartEngine();
    char *z = (char *)Z_MallocGeneral(16);
    EXPECT_DEATH((void)*(volatile char *)(z + 16), "use-after-poison");
    Z_Free(z);
}

#else

TEST(ArenaPoisoning, NeedsAddressSanitizer) {
    GTEST_SKIP() << "built without AddressSanitizer";
}

#endif
