// Bot characters: skill blocks from the fixture tree, interpolation between
// levels, the default character's fallbacks and fills, the handle cache and
// the getters' checks.
#include <gtest/gtest.h>

#include <string.h>

#include "bl_standin.h"
#include "botlib/ai/ai_char.h"
#include "core/engine_fixture.h"

namespace {

// The same indexes as the CHARACTERISTIC_ macros in the fixture tree's inc/chars.h. A number
// changed on one side must be changed on the other, or the tests read a different characteristic
// than the files set.
constexpr int NAME = 1, GENDER = 2, ATTACK = 3, REACTION = 4, AIM = 5, JUMPING = 6, LAST = 79;

class CharacterTest : public ::testing::Test {
  protected:
    BotLibExportTable *bl = nullptr;
    int blocks = 0;
    void SetUp() override {
        StartEngine();
        StandIn_Reset();
        bl = StandIn_Bind();
        ASSERT_NE(bl, nullptr);
        // Taken before BotLibInitialize and compared after BotLibTerminate. The count carries on
        // across StandIn_Reset, so the check compares against this value and not against zero.
        blocks = standIn.liveBlocks;
        ASSERT_EQ(bl->BotLibInitialize(), BOTLIB_OK);
    }
    // The order matters: the library must let go of its hunk pointers in BotLibTerminate before
    // the hunk is cleared under it.
    void TearDown() override {
        bl->BotLibTerminate();
        EXPECT_EQ(standIn.liveBlocks, blocks);
        StandIn_ClearHunk();
    }
    // Zeroing the buffer first makes a getter that writes nothing read as an empty string. The
    // size is what the library is told, not the real size, so it must not exceed 64.
    std::string Text(int handle, int index, int size = 64) {
        char buffer[64];
        memset(buffer, 0, sizeof(buffer));
        bl->BotCharacteristicString(handle, index, buffer, size);
        return buffer;
    }
};

TEST_F(CharacterTest, InterpolatesBetweenLevels) {
    int h = bl->BotCharacterLoad("bots/interp_c.c", 2.5f);
    ASSERT_NE(h, 0) << StandIn_PrintText();
    // floats lie (2.5 - 1) / (4 - 1) of the way from block 1 to block 4
    EXPECT_FLOAT_EQ(bl->BotCharacteristicFloat(h, ATTACK), 0.2f + 0.5f * (0.8f - 0.2f));
    // a float whose partner is an integer interpolates too
    EXPECT_FLOAT_EQ(bl->BotCharacteristicFloat(h, REACTION), 3.0f + 0.5f * (0.0f - 3.0f));
    EXPECT_EQ(bl->BotCharacteristicInt(h, JUMPING), 2);   // integers come from the lower level
    EXPECT_EQ(Text(h, NAME), "Interp");
    StandIn_ClearPrints();
    EXPECT_EQ(bl->BotCharacteristicFloat(h, AIM), 0.0f);  // partner is a string: unset
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "characteristic 5 is not initialized\n"));
    EXPECT_EQ(Text(h, GENDER), "male");                    // filled from the default character
    // The interpolated 1.5 lies above the upper bound and is brought down to 1.
    EXPECT_EQ(bl->BotCharacteristicBoundedFloat(h, REACTION, 0, 1), 1.0f);

    // asked again: the cached interpolation, same handle
    StandIn_ClearPrints();
    EXPECT_EQ(bl->BotCharacterLoad("bots/interp_c.c", 2.5f), h);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "loaded cached skill 2.500000 from bots/interp_c.c\n"));

    // 4.5 lies halfway between blocks 4 and 5, whose attack values are 0.8 and 1.0, hence 0.9. The
    // integer again comes from the lower block, here 8 from block 4.
    int upper = bl->BotCharacterLoad("bots/interp_c.c", 4.5f);
    ASSERT_NE(upper, 0);
    EXPECT_FLOAT_EQ(bl->BotCharacteristicFloat(upper, ATTACK), 0.9f);
    EXPECT_EQ(bl->BotCharacteristicInt(upper, JUMPING), 8);
    // The handle was given out by two loads, so it is given back twice.
    bl->BotCharacterFree(h);
    bl->BotCharacterFree(h);
    bl->BotCharacterFree(upper);
}

TEST_F(CharacterTest, SkillIsClampedAndLevelsLoadDirectly) {
    struct {
        float skill;
        float attack;
    } rows[] = {{7, 1.0f}, {5, 1.0f}, {0, 0.2f}, {-3, 0.2f}, {1, 0.2f}, {4, 0.8f}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.skill);
        int h = bl->BotCharacterLoad("bots/interp_c.c", row.skill);
        ASSERT_NE(h, 0);
        EXPECT_FLOAT_EQ(bl->BotCharacteristicFloat(h, ATTACK), row.attack);
        bl->BotCharacterFree(h);
    }
    // the same file and skill twice: one handle
    int a = bl->BotCharacterLoad("bots/interp_c.c", 4);
    EXPECT_EQ(bl->BotCharacterLoad("bots/interp_c.c", 4), a);
}

TEST_F(CharacterTest, MissingBlockFallsBackToDefault) {
    StandIn_ClearPrints();
    // The file holds a block for skill 3 alone, so asking for 1 fails. The name read back tells
    // which character was used: "Default", not the file's own "Tester".
    int h = bl->BotCharacterLoad("bots/test_c.c", 1);
    ASSERT_NE(h, 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_WARNING, "couldn't find skill 1 in bots/test_c.c\n"))
        << StandIn_PrintText();
    EXPECT_EQ(Text(h, NAME), "Default");
    bl->BotCharacterFree(h);

    // a file with none of the levels: its first block, filled from the default
    bl->BotLibSetVariable("bot_reloadcharacters", "1");
    StandIn_ClearPrints();
    h = bl->BotCharacterLoad("bots/test_c.c", 1);
    ASSERT_NE(h, 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "loaded default skill 1 from bots/test_c.c\n"))
        << StandIn_PrintText();
    bl->BotCharacterFree(h);

    StandIn_ClearPrints();
    EXPECT_EQ(bl->BotCharacterLoad("bots/absent_c.c", 1) != 0, true);   // the default character stands in
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "counldn't load bots/absent_c.c\n"));
}

TEST_F(CharacterTest, BrokenFilesAreSourceErrors) {
    struct {
        const char *file;
        const char *text;
    } rows[] = {
        {"broken/char_index.c", "characteristic index out of range [0, 80]"},
        {"broken/char_twice.c", "characteristic 3 already initialized"},
        {"broken/char_value.c", "expected integer, float or string, found {"},
        {"broken/char_definition.c", "unknown definition level"},
    };
    // With reloading on, a free drops the character at once, so no row leaves one behind for the
    // next.
    bl->BotLibSetVariable("bot_reloadcharacters", "1");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.file);
        StandIn_ClearPrints();
        int h = bl->BotCharacterLoad(row.file, 1);
        // The joined print text is searched, so the message may carry a prefix such as a file
        // position, and its kind is not checked.
        EXPECT_NE(StandIn_PrintText().find(row.text), std::string::npos) << StandIn_PrintText();
        // the block is unusable: the default character's block stands in
        ASSERT_NE(h, 0);
        EXPECT_EQ(Text(h, NAME), "Default");
        bl->BotCharacterFree(h);
    }
}

// Handles run from 1 to 128 and indexes from 0 to 79. The rows separate a number outside the range
// (129, 80) from one inside it with nothing there (handle 128, index 78), since each case has its
// own message.
TEST_F(CharacterTest, GettersCheckHandlesIndexesAndKinds) {
    int h = bl->BotCharacterLoad("bots/default_c.c", 1);
    ASSERT_NE(h, 0);
    struct {
        int handle, index;
        int kind;
        const char *text;
    } rows[] = {
        {0, 1, BOTLIB_PRINT_FATAL, "character handle 0 out of range\n"},
        {129, 1, BOTLIB_PRINT_FATAL, "character handle 129 out of range\n"},
        {128, 1, BOTLIB_PRINT_FATAL, "invalid character 128\n"},
        {h, 80, BOTLIB_PRINT_ERROR, "characteristic 80 does not exist\n"},
        {h, -1, BOTLIB_PRINT_ERROR, "characteristic -1 does not exist\n"},
        {h, 78, BOTLIB_PRINT_ERROR, "characteristic 78 is not initialized\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        StandIn_ClearPrints();
        // A failed lookup yields 0 for numbers and an empty string for text, which a caller cannot
        // tell from a real value; the print is the sign of failure.
        EXPECT_EQ(bl->BotCharacteristicInt(row.handle, row.index), 0);
        EXPECT_TRUE(StandIn_Printed(row.kind, row.text)) << StandIn_PrintText();
        StandIn_ClearPrints();
        EXPECT_EQ(Text(row.handle, row.index), "");
        EXPECT_TRUE(StandIn_Printed(row.kind, row.text));
    }
    EXPECT_EQ(Text(h, LAST), "last");   // index 79, the last one
    StandIn_ClearPrints();
    // Strings do not convert to numbers nor numbers to strings, while floats and integers convert
    // to each other, as the checks below show.
    EXPECT_EQ(bl->BotCharacteristicFloat(h, NAME), 0.0f);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "characteristic 1 is not a float\n"));
    EXPECT_EQ(bl->BotCharacteristicInt(h, NAME), 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "characteristic 1 is not an integer\n"));
    EXPECT_EQ(Text(h, ATTACK), "");
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "characteristic 3 is not a string\n"));
    EXPECT_EQ(bl->BotCharacteristicInt(h, REACTION), 2);        // float truncated
    EXPECT_FLOAT_EQ(bl->BotCharacteristicFloat(h, JUMPING), 1); // integer converted
    // The value reads as 2, below the lower bound, so the bound 3 comes back.
    EXPECT_EQ(bl->BotCharacteristicBoundedInt(h, REACTION, 3, 9), 3);
    StandIn_ClearPrints();
    // Reversed bounds are refused with an error and 0, rather than swapped or used as they stand.
    EXPECT_EQ(bl->BotCharacteristicBoundedInt(h, REACTION, 9, 3), 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "cannot bound characteristic 4 between 9 and 3\n"));
    EXPECT_EQ(bl->BotCharacteristicBoundedFloat(h, REACTION, 2, 1), 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR,
                                "cannot bound characteristic 4 between 2.000000 and 1.000000\n"));
    // strings are cut to the buffer
    EXPECT_EQ(Text(h, NAME, 4), "Def");
    EXPECT_EQ(Text(h, NAME, 1), "");
    EXPECT_EQ(Text(h, NAME, 0), "");
}

TEST_F(CharacterTest, HandleTableFillsEvictsAndFrees) {
    // the default character takes one handle, 127 characters in use the rest
    for (int i = 0; i < 128; i++)
        StandIn_WriteFile("botfiles/bots/many" + std::to_string(i) + "_c.c", "skill 1 { 1 \"n\" }\n");
    // 128 files are written but 127 are loaded, which with the default character fills all 128
    // handles. The last file, many127, is kept for the loads that must fail.
    int handles[127];
    for (int i = 0; i < 127; i++) {
        handles[i] = bl->BotCharacterLoad(("bots/many" + std::to_string(i) + "_c.c").c_str(), 1);
        ASSERT_NE(handles[i], 0) << i;
    }
    standIn.clock = 1000;
    EXPECT_EQ(bl->BotCharacterLoad("bots/many127_c.c", 1), 0);   // only the default could go
    // one released later than the default: the default goes first, then it
    standIn.clock = 2000;
    // The clock is moved on before the free, so this release is dated later than the default's and
    // the order of eviction is settled.
    bl->BotCharacterFree(handles[5]);
    standIn.clock = 3000;
    int h = bl->BotCharacterLoad("bots/interp_c.c", 4);
    // No other character of the 127 was released, so the new one can only get this handle.
    EXPECT_EQ(h, handles[5]);
    EXPECT_FLOAT_EQ(bl->BotCharacteristicFloat(h, ATTACK), 0.8f);
    // The table is full again: h and the other 126 characters are all in use.
    EXPECT_EQ(bl->BotCharacterLoad("bots/many127_c.c", 1), 0);

    // with reloading on, a freed character goes at once
    bl->BotLibSetVariable("bot_reloadcharacters", "1");
    bl->BotCharacterFree(h);
    // Cleared between the two frees, so the message checked next can only come from the second
    // one, which finds the handle empty.
    StandIn_ClearPrints();
    bl->BotCharacterFree(h);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, "invalid character " + std::to_string(h) + "\n"));
}

}   // namespace
