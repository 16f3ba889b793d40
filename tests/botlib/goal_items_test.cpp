// Level items, map locations and camp spots of a generated map; items linked to
// entities and dropped at run time; choosing long-term and nearby items; and a
// simulated bot walking to the item it chose.
#include "nav_fixture.h"

#include <string.h>

#include "botlib/ai/ai_goal.h"
#include "botlib/ai/ai_move.h"

namespace {

// The travel types allowed to the bot. Item choice and movement get the same mask, so an item is
// not chosen by a route that the walking bot may not take.
constexpr int kTravel = 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800 | 0x40000 | 0x80000 |
                        0x100000 | 0x1000000;

// Rooms r1 (x 0-256), r2 (288-544) and r3 (576-832) in a row, 256 wide, 128 high.
const char kEntities[] =
    "{\n\"classname\" \"worldspawn\"\n}\n"
    "{\n\"classname\" \"weapon_launcher\"\n\"origin\" \"700 128 16\"\n}\n"
    "{\n\"classname\" \"item_health\"\n\"origin\" \"400 128 16\"\n\"notteam\" \"1\"\n}\n"
    "{\n\"classname\" \"item_health\"\n\"origin\" \"100 200 16\"\n\"notbot\" \"1\"\n}\n"
    "{\n\"classname\" \"weapon_launcher\"\n\"origin\" \"150 50 100\"\n\"spawnflags\" \"1\"\n}\n"
    "{\n\"classname\" \"monster_thing\"\n\"origin\" \"10 10 10\"\n}\n"
    "{\n\"classname\" \"ammo_rockets\"\n}\n"
    "{\n\"classname\" \"target_location\"\n\"origin\" \"400 128 24\"\n\"message\" \"Middle\"\n}\n"
    "{\n\"classname\" \"info_camp\"\n\"origin\" \"100 100 24\"\n\"message\" \"first\"\n}\n"
    "{\n\"classname\" \"info_camp\"\n\"origin\" \"700 100 24\"\n\"message\" \"second\"\n\"range\" \"50\"\n}\n"
    "{\n\"classname\" \"info_camp\"\n\"origin\" \"2000 2000 2000\"\n}\n";

// Runs the goal code on a generated map of three rooms with the entities listed above. A test
// calls Load first, then reports entities through Frame so that level items become linked to them,
// and only then asks for a choice. The goal state, the zeroed inventory and the clock are shared
// by the helpers and the test body.
class GoalItemsTest : public NavTest {
  protected:
    int gs = 0;
    int inventory[256] = {};
    // The library's clock in seconds. Frame moves it on by 0.1, and tests add to it directly to
    // let time run out.
    float time = 10;
    // Restarts the library so that the game type is set before BotLibInitialize. The entity text
    // has to be in place before LoadWorld, because the level items, locations and camp spots are
    // read from it, and the item weights go into a goal state allocated after that.
    void Load(const char *gameType = "0") {
        bl->BotLibTerminate();
        bl->BotLibSetVariable("g_gametype", gameType);
        ASSERT_EQ(bl->BotLibInitialize(), BOTLIB_OK);
        standIn.entityText = kEntities;
        LoadWorld("three");
        gs = bl->BotGoalStateAlloc(0);
        ASSERT_GT(gs, 0);
        ASSERT_EQ(bl->BotGoalLoadItemWeights(gs, "bots/default_iw.c"), BOTLIB_OK);
    }
    // The goal state is freed while the library still runs, and gs is 0 if Load stopped before
    // allocating one. The game type goes back to "0" so that a team game does not carry over to
    // the next test.
    void TearDown() override {
        if (gs)
            bl->BotGoalStateFree(gs);
        bl->BotLibSetVariable("g_gametype", "0");
        NavTest::TearDown();
    }
    // One frame in which the listed entities are seen where they are.
    struct Seen {
        // The model is matched against modelindex in items.c: 1 is the launcher and 2 the health.
        int   number, model;
        float x, y, z;
    };
    void Frame(std::initializer_list<Seen> entities) {
        // The clock moves before the entities are reported, so their updates belong to the new
        // frame.
        bl->BotStartFrame(time += 0.1f);
        for (const Seen &e : entities) {
            int number = e.number, model = e.model;
            Vec3 origin = {e.x, e.y, e.z};
            // Fields not set below must be zero, not stack contents.
            BotEntityState s;
            memset(&s, 0, sizeof(s));
            s.type = 2;
            s.solidKind = 2;
            s.modelIndex = model;
            Vec3_Copy(origin, s.origin);
            // With the old origin equal to the origin, the entity appears to be at rest.
            Vec3_Copy(origin, s.oldOrigin);
            for (int k = 0; k < 3; k++) {
                s.mins[k] = -15;
                s.maxs[k] = 15;
            }
            ASSERT_EQ(bl->BotUpdateEntity(number, &s), BOTLIB_OK);
        }
        // Runs after all the entities are reported, so the linking works from the complete frame.
        bl->BotGoalUpdateEntityItems();
    }
    // Reports the entities of the three level items where the map has them, in two frames with
    // nothing moved. Number 12 is left free for the item that DroppedItemsComeAndGo adds.
    void SeeMapItems() {
        for (int i = 0; i < 2; i++)
            Frame({{10, 1, 700, 128, 16}, {11, 2, 400, 128, 16}, {13, 2, 100, 200, 16}});
    }
    // As the buffer starts as "junk", an unknown number has to produce an empty string to pass.
    std::string Name(int number) {
        char name[80] = "junk";
        bl->BotGoalName(number, name, sizeof(name));
        return name;
    }
};

TEST_F(GoalItemsTest, LevelItemsLocationsAndCampSpots) {
    Load();
    // The three are the launcher at 700, the health at 400 and the health flagged notbot. The
    // floating launcher, the entity with an unknown class and the rockets without an origin do not
    // count.
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "found 3 level items\n")) << StandIn_PrintText();
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "item ammo_rockets without origin\n"));
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "camp spot at 2000.0 2000.0 2000.0 in solid\n"));
    BotGoal goal;
    // the list holds the last entity first
    int n = bl->BotGoalLevelItem(-1, "health", &goal);
    EXPECT_EQ(n, 2);   // the item flagged notbot is passed over
    EXPECT_EQ(goal.flags, GFL_ITEM);
    EXPECT_EQ(goal.areanum, Area(400, 128, 1));
    EXPECT_EQ(goal.mins[0], -15.0f);
    EXPECT_EQ(bl->BotGoalLevelItem(n, "health", &goal), -1);
    // Names compare without regard to case. The floating launcher comes later in the entity text,
    // so it would have been found first had it been kept.
    EXPECT_EQ(bl->BotGoalLevelItem(-1, "LAUNCHER", &goal), 1);   // the floating one is left out
    EXPECT_EQ(bl->BotGoalLevelItem(99, "Launcher", &goal), -1);
    EXPECT_EQ(Name(1), "Launcher");
    EXPECT_EQ(Name(99), "");
    ASSERT_EQ(bl->BotGoalMapLocation("middle", &goal), 1);
    EXPECT_EQ(goal.origin[0], 400.0f);
    EXPECT_EQ(goal.areanum, Area(400, 128, 24));
    EXPECT_EQ(goal.maxs[2], 8.0f);
    EXPECT_EQ(bl->BotGoalMapLocation("nowhere", &goal), 0);
    // Camp spots are also listed last first, so number 1 is the one at 700 and number 2 the one at
    // 100. The spot in solid was dropped and takes no number. Zero or a negative number starts the
    // walk, and a result of 0 ends it.
    EXPECT_EQ(bl->BotGoalNextCampSpot(0, &goal), 1);
    EXPECT_EQ(goal.origin[0], 700.0f);
    EXPECT_EQ(bl->BotGoalNextCampSpot(-5, &goal), 1);
    EXPECT_EQ(bl->BotGoalNextCampSpot(1, &goal), 2);
    EXPECT_EQ(goal.origin[0], 100.0f);
    EXPECT_EQ(bl->BotGoalNextCampSpot(2, &goal), 0);
    // a negative avoid time takes the respawn time (35 for health)
    bl->BotGoalSetAvoidTime(gs, 2, -1);
    EXPECT_NEAR(bl->BotGoalAvoidTime(gs, 2), 35.0f, 0.01f);
    bl->BotGoalSetAvoidTime(gs, 77, -1);   // no such item: nothing
    EXPECT_EQ(bl->BotGoalAvoidTime(gs, 77), 0.0f);
}

TEST_F(GoalItemsTest, LongTermItemsByRatingThenAvoided) {
    Load();
    float origin[3] = {64, 128, 0};
    EXPECT_EQ(bl->BotGoalChooseLongTermItem(gs, origin, inventory, kTravel), 0);   // nothing linked yet
    SeeMapItems();
    // The launcher wins although it is farther off, about 636 units against 336 for the health,
    // because its weight in default_iw.c is so much higher.
    ASSERT_EQ(bl->BotGoalChooseLongTermItem(gs, origin, inventory, kTravel), 1);
    BotGoal goal;
    ASSERT_EQ(bl->BotGoalTop(gs, &goal), 1);
    EXPECT_EQ(goal.number, 1);
    EXPECT_EQ(goal.entitynum, 10);
    EXPECT_NEAR(bl->BotGoalAvoidTime(gs, 1), 10.0f, 0.01f);   // respawn 5 raised to 10
    // The first choice put the launcher on the avoid list, so the same call now settles on the
    // health.
    ASSERT_EQ(bl->BotGoalChooseLongTermItem(gs, origin, inventory, kTravel), 1);
    ASSERT_EQ(bl->BotGoalTop(gs, &goal), 1);
    EXPECT_EQ(goal.number, 2);
    // Item 3 is linked to entity 13 and not avoided, but its notbot flag keeps it from being
    // chosen.
    EXPECT_EQ(bl->BotGoalChooseLongTermItem(gs, origin, inventory, kTravel), 0);   // both avoided
    EXPECT_EQ(bl->BotGoalChooseLongTermItem(0, origin, inventory, kTravel), 0);
    EXPECT_EQ(bl->BotGoalChooseLongTermItem(65, origin, inventory, kTravel), 0);

    // nearby: the health lies on the way to the launcher, within the time given
    bl->BotGoalResetState(gs);
    BotGoal launcher;
    ASSERT_EQ(bl->BotGoalLevelItem(-1, "Launcher", &launcher), 1);
    // A time limit of 1 is too short to reach any item. With the generous limit below, the
    // launcher is taken first and, once avoided, the health.
    EXPECT_EQ(bl->BotGoalChooseNearbyItem(gs, origin, inventory, kTravel, &launcher, 1), 0);
    ASSERT_EQ(bl->BotGoalChooseNearbyItem(gs, origin, inventory, kTravel, &launcher, 100000), 1);
    ASSERT_EQ(bl->BotGoalTop(gs, &goal), 1);
    EXPECT_EQ(goal.number, 1);
    ASSERT_EQ(bl->BotGoalChooseNearbyItem(gs, origin, inventory, kTravel, &launcher, 100000), 1);
    ASSERT_EQ(bl->BotGoalTop(gs, &goal), 1);
    EXPECT_EQ(goal.number, 2);
}

TEST_F(GoalItemsTest, NotTeamItemsAreLeftOutInTeamGames) {
    Load("3");
    float origin[3] = {64, 128, 0};
    for (int i = 0; i < 2; i++)   // the game spawns no entity for the item left out
        Frame({{10, 1, 700, 128, 16}, {13, 2, 100, 200, 16}});
    // With the launcher avoided and the notteam health left out of the list, the notbot health is
    // all that remains, and it may not be chosen.
    bl->BotGoalSetAvoidTime(gs, 1, 1000);
    EXPECT_EQ(bl->BotGoalChooseLongTermItem(gs, origin, inventory, kTravel), 0);
    BotGoal goal;
    EXPECT_EQ(bl->BotGoalLevelItem(-1, "Health", &goal), -1);
}

TEST_F(GoalItemsTest, DroppedItemsComeAndGo) {
    Load();
    SeeMapItems();
    // Entity 12 has the launcher's model but stands where the map has no launcher, so a new
    // dropped item is made for it.
    for (int i = 0; i < 2; i++)
        Frame({{10, 1, 700, 128, 16}, {11, 2, 400, 128, 16}, {12, 1, 150, 200, 16}});
    BotGoal goal;
    int n = bl->BotGoalLevelItem(-1, "Launcher", &goal);
    // A dropped item is numbered by the count of level items plus its entity number, here 3 + 12 =
    // 15, which keeps it clear of the map items 1 to 3.
    EXPECT_EQ(n, 3 + 12);
    EXPECT_EQ(goal.flags, GFL_ITEM | GFL_DROPPED);
    EXPECT_EQ(goal.entitynum, 12);
    float origin[3] = {64, 128, 0};
    ASSERT_EQ(bl->BotGoalChooseLongTermItem(gs, origin, inventory, kTravel), 1);   // the dropped weight
    BotGoal top;
    ASSERT_EQ(bl->BotGoalTop(gs, &top), 1);
    EXPECT_EQ(top.number, n);
    EXPECT_NEAR(bl->BotGoalAvoidTime(gs, n), 10.0f, 0.01f);
    // a different model on the entity of a map item unlinks it
    Frame({{10, 2, 700, 128, 16}});
    Frame({{10, 2, 700, 128, 16}});
    // The dropped launcher is still in the list at this point, so the check is that item 1 is not
    // returned, not that nothing is found.
    EXPECT_NE(bl->BotGoalLevelItem(-1, "Launcher", &goal), 1);
    // The wait outlasts the dropped item's lifetime. The empty frame after it is needed because
    // expired items are removed during the update.
    time += 31;
    Frame({});
    EXPECT_EQ(bl->BotGoalLevelItem(-1, "Launcher", &goal), -1);   // timed out, and the map one is gone
}

TEST_F(GoalItemsTest, InViewButNotVisible) {
    Load();
    SeeMapItems();
    BotGoal goal;
    ASSERT_EQ(bl->BotGoalLevelItem(-1, "Launcher", &goal), 1);
    goal.entitynum = 10;
    memset(goal.mins, 0, sizeof(goal.mins));   // the line ends at origin + mins: keep it above the floor
    goal.origin[2] = 20;
    // The eye stands in the same room, 50 units short of the launcher, and zero angles look along
    // +x straight at it, so neither a wall nor the view angle can explain a 0.
    float eye[3] = {650, 128, 40}, angles[3] = {0, 0, 0};
    EXPECT_EQ(bl->BotGoalItemInVisButNotVisible(1, eye, angles, &goal), 0);   // just seen
    // The clock moves on a second with no new report of entity 10. The spot is in plain view but
    // its entity is no longer seen, which is how a bot learns that the item is gone.
    time += 1;
    bl->BotStartFrame(time);
    EXPECT_EQ(bl->BotGoalItemInVisButNotVisible(1, eye, angles, &goal), 1);
    goal.entitynum = 1 << 20;   // out of range: no entity to ask
    EXPECT_EQ(bl->BotGoalItemInVisButNotVisible(1, eye, angles, &goal), 0);
    // The valid entity number is restored so that the missing item flag alone accounts for the
    // next 0.
    goal.entitynum = 10;
    goal.flags = 0;
    EXPECT_EQ(bl->BotGoalItemInVisButNotVisible(1, eye, angles, &goal), 0);
}

// Closes the loop between the movement code and the movement prediction. In each frame the bot's
// position goes in, the library answers with an input, and the predicted result becomes the
// position for the next frame.
TEST_F(GoalItemsTest, ASimulatedBotReachesItsLongTermItem) {
    Load();
    SeeMapItems();
    int ms = bl->BotMoveStateAlloc();
    Vec3 origin = {64, 128, 0}, velocity = {0, 0, 0};
    int onGround = 1;
    ASSERT_EQ(bl->BotGoalChooseLongTermItem(gs, origin, inventory, kTravel), 1);
    BotGoal goal;
    ASSERT_EQ(bl->BotGoalTop(gs, &goal), 1);
    int frame = 0;
    // 300 frames of 0.1 seconds give the bot 30 seconds; the loop ends early once it touches the
    // goal.
    for (; frame < 300 && !bl->BotGoalTouching(origin, &goal); frame++) {
        bl->BotStartFrame(time += 0.1f);
        MoveInit init;
        memset(&init, 0, sizeof(init));
        Vec3_Copy(origin, init.origin);
        Vec3_Copy(velocity, init.velocity);
        init.viewOffset[2] = 26;
        init.entityNumber = 1;
        init.thinkTime = 0.1f;
        init.presenceType = NAV_PRESENCE_NORMAL;
        // Carries the ground check from the end of the previous frame into this one.
        init.moveFlags = onGround ? MOVEFLAG_ON_GROUND : 0;
        bl->BotMoveStateInit(ms, &init);
        MoveResult result;
        bl->BotMoveTowardGoal(&result, ms, &goal, kTravel);
        BotInput input;
        bl->BotActionGetInput(0, 0.1f, &input);
        // The input is cleared once it has been read, so a jump or a direction does not carry over
        // into the next frame.
        bl->BotActionResetInput(0);
        Vec3 command;
        Vec3_Copy(input.moveDirection, command);
        // Turns the wanted direction and speed into a velocity. The vertical part is then
        // overwritten, so the bot leaves the ground by a jump action and not by a direction that
        // points upward.
        Vec3_Normalize(command);
        Vec3_Scale(command, input.speed, command);
        command[2] = (input.actionFlags & (ACTION_JUMP | ACTION_DELAYEDJUMP)) ? 400 : 0;
        AasClientMove move;
        // Predicts a single frame of 0.1 seconds, the same step as thinkTime and the clock.
        AAS_PredictPlayerMovement(&move, -1, origin, NAV_PRESENCE_NORMAL, onGround, velocity, command, 1, 1, 0.1f, 0,
                                  0, 0);
        Vec3_Copy(move.endPos, origin);
        Vec3_Copy(move.velocity, velocity);
        onGround = AAS_StandingOnGround(origin, NAV_PRESENCE_NORMAL, -1);
        // Falling speed left over from a landing would otherwise feed into the next prediction.
        if (onGround && velocity[2] < 0)
            velocity[2] = 0;
    }
    // Running out of frames leaves frame at 300, and the printed position then shows where the bot
    // got stuck.
    EXPECT_LT(frame, 300) << origin[0] << " " << origin[1] << " " << origin[2];
    // The third room starts at x 576, so the bot has crossed the middle room from its start at x
    // 64.
    EXPECT_GT(origin[0], 576.0f);
    bl->BotMoveStateFree(ms);
}

}   // namespace
