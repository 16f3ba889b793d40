// Goals and items: the item configuration and its broken variants, goal
// states, the goal stack, avoid goals and item weights.
#include <gtest/gtest.h>

#include <string.h>

#include "bl_standin.h"
#include "botlib/ai/ai_goal.h"
#include "botlib/ai/ai_weights.h"
#include "botlib/navigation/aas_local.h"
#include "core/engine_fixture.h"

namespace {

class GoalTest : public ::testing::Test {
  protected:
    BotLibExportTable *bl = nullptr;
    int blocks = 0;
    void SetUp() override {
        StartEngine();
        StandIn_Reset();
        bl = StandIn_Bind();
        ASSERT_NE(bl, nullptr);
        blocks = standIn.liveBlocks;
    }
    void TearDown() override {
        // A test may have shut the library down already; a further call then only returns 1. Goal
        // states and library variables have their own release calls, and both must run before the
        // block count is compared.
        bl->BotLibTerminate();
        BotShutdownGoalAI();
        BotLibVarDeAllocAll();
        EXPECT_EQ(standIn.liveBlocks, blocks);
        StandIn_ClearHunk();
    }
    // The number also becomes the x origin, so Goal(7) lies at x = 7, and the remaining fields are
    // zero.
    static BotGoal Goal(int number) {
        BotGoal g = {};
        g.number = number;
        g.origin[0] = (float)number;
        return g;
    }
};

TEST_F(GoalTest, ItemConfiguration) {
    ASSERT_EQ(bl->BotLibInitialize(), BOTLIB_OK);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "loaded items.c\n"));
    const ItemConfig *ic = BotItemConfig();
    ASSERT_NE(ic, nullptr);
    // The entries 0 to 2 are read below, so a shorter table has to end the test here.
    ASSERT_GE(ic->numiteminfo, 3);
    EXPECT_STREQ(ic->iteminfo[0].classname, "weapon_launcher");
    EXPECT_EQ(ic->iteminfo[0].mins[0], -15.0f);
    EXPECT_EQ(ic->iteminfo[1].respawntime, 35.0f);
    EXPECT_STREQ(ic->iteminfo[2].name, "Rockets");
    // An entry's number is its index in the table.
    EXPECT_EQ(ic->iteminfo[2].number, 2);
    char value[16];
    bl->BotLibGetVariable("droppedweight", value, sizeof(value));
    EXPECT_STREQ(value, "1000");
    bl->BotLibTerminate();

    // Each row names a configuration, a piece of the text it must print and the result of the
    // set-up. A file without items still counts as success, while an absent one is an error.
    struct {
        const char *file, *text;
        int code;
    } rows[] = {
        {"broken/items_unknown.c", "unknown definition weaponinfo", BOTLIB_ERR_ITEM_CONFIG},
        {"broken/items_many.c", "more than 256 item info defined", BOTLIB_ERR_ITEM_CONFIG},
        {"broken/absent.c", "counldn't load broken/absent.c\n", BOTLIB_ERR_ITEM_CONFIG},
        {"broken/items_max.c", "loaded broken/items_max.c\n", BOTLIB_OK},
        {"broken/items_none.c", "no item info loaded\n", BOTLIB_OK},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.file);
        StandIn_ClearPrints();
        // The variable has to be set before each set-up, because the shutdown at the end of the
        // previous row dropped all library variables.
        bl->BotLibSetVariable("itemconfig", row.file);
        EXPECT_EQ(bl->BotLibInitialize(), row.code);
        EXPECT_NE(StandIn_PrintText().find(row.text), std::string::npos) << StandIn_PrintText();
        // The reason for the failure is printed first; only failing rows add this general fatal
        // line.
        if (row.code) {
            EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, "couldn't load item config\n"));
        }
        bl->BotLibTerminate();
    }
}

TEST_F(GoalTest, GoalStack) {
    ASSERT_EQ(bl->BotLibInitialize(), BOTLIB_OK);
    // The argument is 3 but the handle is 1: handles come from the first free slot, not from the
    // number passed in.
    int gs = bl->BotGoalStateAlloc(3);
    ASSERT_EQ(gs, 1);
    BotGoal out;
    EXPECT_EQ(bl->BotGoalTop(gs, &out), 0);
    // Seven goals fill the stack. The eighth is refused with an error and leaves goal 7 on top and
    // goal 6 second.
    for (int i = 1; i <= 7; i++) {
        BotGoal g = Goal(i);
        bl->BotGoalPush(gs, &g);
    }
    EXPECT_TRUE(standIn.prints.empty() || !StandIn_Printed(BOTLIB_PRINT_ERROR, "goal heap overflow\n"));
    BotGoal eighth = Goal(8);
    bl->BotGoalPush(gs, &eighth);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "goal heap overflow\n"));
    ASSERT_EQ(bl->BotGoalTop(gs, &out), 1);
    EXPECT_EQ(out.number, 7);
    ASSERT_EQ(bl->BotGoalSecond(gs, &out), 1);
    EXPECT_EQ(out.number, 6);
    // Six pops out of seven leave goal 1 alone, so there is a top but no second goal.
    for (int i = 0; i < 6; i++)
        bl->BotGoalPop(gs);
    ASSERT_EQ(bl->BotGoalTop(gs, &out), 1);
    EXPECT_EQ(out.number, 1);
    EXPECT_EQ(bl->BotGoalSecond(gs, &out), 0);
    bl->BotGoalPop(gs);
    bl->BotGoalPop(gs);   // empty: nothing happens
    EXPECT_EQ(bl->BotGoalTop(gs, &out), 0);
    BotGoal g = Goal(4);
    bl->BotGoalPush(gs, &g);
    bl->BotGoalEmptyStack(gs);
    EXPECT_EQ(bl->BotGoalTop(gs, &out), 0);

    // Handle 1 is still held from above, so these 63 calls return 2 to 64 and use up the table.
    // The next allocation returns 0, which is never a valid handle.
    for (int i = 2; i <= 64; i++)
        ASSERT_EQ(bl->BotGoalStateAlloc(i), i);
    EXPECT_EQ(bl->BotGoalStateAlloc(0), 0);
    struct {
        int handle;
        const char *text;
    } rows[] = {{0, "goal state handle 0 out of range\n"}, {65, "goal state handle 65 out of range\n"}};
    for (const auto &row : rows) {
        StandIn_ClearPrints();
        EXPECT_EQ(bl->BotGoalTop(row.handle, &out), 0);
        EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, row.text));
    }
    // Handle 9 is within 1 to 64 but now free, which gives a different message from a handle out
    // of range.
    bl->BotGoalStateFree(9);
    StandIn_ClearPrints();
    bl->BotGoalStateFree(9);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, "invalid goal state handle 9\n"));
    StandIn_ClearPrints();
    bl->BotGoalPop(9);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, "invalid goal state 9\n"));
}

TEST_F(GoalTest, AvoidGoals) {
    ASSERT_EQ(bl->BotLibInitialize(), BOTLIB_OK);
    int gs = bl->BotGoalStateAlloc(0);
    // Avoid times run against this clock. Six seconds set at time 10 end at 16, so at time 12
    // there are 4 left.
    bl->BotStartFrame(10);
    bl->BotGoalSetAvoidTime(gs, 5, 3);
    EXPECT_FLOAT_EQ(bl->BotGoalAvoidTime(gs, 5), 3);
    bl->BotGoalSetAvoidTime(gs, 5, 6);   // the same number: its time is replaced
    EXPECT_FLOAT_EQ(bl->BotGoalAvoidTime(gs, 5), 6);
    bl->BotStartFrame(12);
    EXPECT_FLOAT_EQ(bl->BotGoalAvoidTime(gs, 5), 4);
    bl->BotGoalRemoveAvoidGoal(gs, 5);
    EXPECT_EQ(bl->BotGoalAvoidTime(gs, 5), 0);
    // all 256 entries running: a further number is not recorded
    for (int i = 0; i < 256; i++)
        BotGoalAddAvoid(gs, 1000 + i, 5);
    BotGoalAddAvoid(gs, 9999, 5);
    EXPECT_EQ(bl->BotGoalAvoidTime(gs, 9999), 0);
    EXPECT_FLOAT_EQ(bl->BotGoalAvoidTime(gs, 1255), 5);
    bl->BotStartFrame(20);   // all passed: entries are reused
    BotGoalAddAvoid(gs, 9999, 5);
    EXPECT_FLOAT_EQ(bl->BotGoalAvoidTime(gs, 9999), 5);
    bl->BotGoalResetState(gs);
    EXPECT_EQ(bl->BotGoalAvoidTime(gs, 9999), 0);
}

TEST_F(GoalTest, ItemWeightsAndTouching) {
    ASSERT_EQ(bl->BotLibInitialize(), BOTLIB_OK);
    int gs = bl->BotGoalStateAlloc(0);
    EXPECT_EQ(bl->BotGoalLoadItemWeights(gs, "bots/default_iw.c"), BOTLIB_OK) << StandIn_PrintText();
    EXPECT_EQ(bl->BotGoalLoadItemWeights(gs, "bots/default_iw.c"), BOTLIB_OK);   // again: the first goes
    StandIn_ClearPrints();
    EXPECT_EQ(bl->BotGoalLoadItemWeights(gs, "bots/absent_i.c"), BOTLIB_ERR_ITEM_WEIGHTS);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, "couldn't load weights\n"));
    EXPECT_EQ(bl->BotGoalLoadItemWeights(0, "bots/default_iw.c"), BOTLIB_ERR_ITEM_WEIGHTS);
    // Loaded once more so that the explicit free has weights to release.
    bl->BotGoalLoadItemWeights(gs, "bots/default_iw.c");
    bl->BotGoalFreeItemWeights(gs);

    // the normal presence box is 15 wide and 24 high around the origin
    BotGoal goal = {};
    for (int i = 0; i < 3; i++) {
        goal.mins[i] = -8;
        goal.maxs[i] = 8;
    }
    float mins[3], maxs[3];
    AAS_PresenceTypeBoundingBox(2, mins, maxs);
    // The farthest x at which the boxes still meet: with mins[0] at -15 this is 8 + 15 = 23.
    // Touching faces count as touching, and half a unit more does not.
    float at[3] = {8 - mins[0], 0, 0};
    EXPECT_EQ(bl->BotGoalTouching(at, &goal), 1);
    at[0] += 0.5f;
    EXPECT_EQ(bl->BotGoalTouching(at, &goal), 0);
    // The same limit from underneath, where the top of the presence box just reaches the goal's
    // lower face at -8.
    float below[3] = {0, 0, -8 - maxs[2]};
    EXPECT_EQ(bl->BotGoalTouching(below, &goal), 1);
    below[2] -= 0.5f;
    EXPECT_EQ(bl->BotGoalTouching(below, &goal), 0);
}

TEST_F(GoalTest, ItemWeightsOfGoalStatesBreedAndMutate) {
    ASSERT_EQ(bl->BotLibInitialize(), BOTLIB_OK);
    bl->BotLibSetVariable("bot_reloadcharacters", "1");   // each state its own weights
    int gs[3];
    FuzzySeparator *launcher[3];
    for (int i = 0; i < 3; i++) {
        gs[i] = bl->BotGoalStateAlloc(i);
        ASSERT_EQ(bl->BotGoalLoadItemWeights(gs[i], "bots/default_iw.c"), BOTLIB_OK);
        WeightConfig *config = BotGoalStateFromHandle(gs[i])->itemweightconfig;
        launcher[i] = config->weights[BotWeightFindIndex(config, "weapon_launcher")].firstSeparator;
    }
    // Shared weights would make the two writes below overwrite each other, and there would be no
    // two parents to blend.
    ASSERT_NE(launcher[0], launcher[1]);
    launcher[0]->weight = 40;
    launcher[1]->weight = 60;
    // The third state is the child and gets the mean of its parents: (40 + 60) / 2 = 50.
    bl->BotGoalInterbreedFuzzyLogic(gs[0], gs[1], gs[2]);
    EXPECT_FLOAT_EQ(launcher[2]->weight, 50);

    // A bad handle, or a state that holds no weights, changes nothing.
    int bare = bl->BotGoalStateAlloc(3);
    // 33 differs from the 50 a blend would give, so any write to the child shows up.
    launcher[2]->weight = 33;
    for (int bad : {0, -1, MAX_GOAL_STATES + 1, bare}) {
        bl->BotGoalInterbreedFuzzyLogic(gs[0], bad, gs[2]);
        bl->BotGoalInterbreedFuzzyLogic(bad, gs[1], gs[2]);
        bl->BotGoalInterbreedFuzzyLogic(gs[0], gs[1], bad);
        bl->BotGoalMutateFuzzyLogic(bad, 1);
    }
    EXPECT_FLOAT_EQ(launcher[2]->weight, 33);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, "goal state handle 65 out of range\n"));

    // Mutation moves the balance leaf and keeps its range around it; saving writes nothing.
    srand(7);
    float before = launcher[0]->weight;
    bool moved = false;
    // One change in twenty rounds is enough for moved, but the range must hold after every round.
    for (int i = 0; i < 20; i++) {
        bl->BotGoalMutateFuzzyLogic(gs[0], 1);
        moved |= launcher[0]->weight != before;
        ASSERT_TRUE(launcher[0]->minimum <= launcher[0]->weight && launcher[0]->weight <= launcher[0]->maximum);
    }
    EXPECT_TRUE(moved);
    EXPECT_FLOAT_EQ(launcher[1]->weight, 60);
    bl->BotGoalSaveFuzzyLogic(gs[0], "bots/saved_iw.c");
    EXPECT_EQ(StandIn_ReadFile("botfiles/bots/saved_iw.c"), "");
    for (int h : {gs[0], gs[1], gs[2], bare})
        bl->BotGoalStateFree(h);
}

}   // namespace
