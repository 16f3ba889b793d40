// Bot movement: move-state handles and init, moving inside the goal area, the
// mover table, and bots driven end to end by a small simulator that turns each
// frame's input into motion with the library's own movement prediction.
#include "nav_fixture.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "botlib/ai/ai_goal.h"
#include "botlib/ai/ai_move.h"

namespace {

constexpr int kTravel = 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800 | 0x40000 | 0x80000 |
                        0x100000 | 0x1000000;

// One simulated bot: the game's side of the movement seam.
struct SimBot {
    int   handle = 0;
    Vec3  origin = {0, 0, 0};
    Vec3  velocity = {0, 0, 0};
    Vec3  view = {0, 0, 0};
    int   onGround = 1;
    MoveResult last = {};

    void Frame(BotLibExportTable *bl, BotGoal *goal) {
        MoveInit init;
        memset(&init, 0, sizeof(init));
        Vec3_Copy(origin, init.origin);
        Vec3_Copy(velocity, init.velocity);
        init.viewOffset[2] = 26;
        init.entityNumber = 1;
        init.client = 0;
        init.thinkTime = 0.1f;
        init.presenceType = NAV_PRESENCE_NORMAL;
        Vec3_Copy(view, init.viewAngles);
        init.moveFlags = onGround ? MOVEFLAG_ON_GROUND : 0;
        bl->BotMoveStateInit(handle, &init);
        bl->BotMoveTowardGoal(&last, handle, goal, kTravel);
        BotInput input;
        bl->BotActionGetInput(0, 0.1f, &input);
        bl->BotActionResetInput(0);
        Vec3 command;
        Vec3 dir;
        Vec3_Copy(input.moveDirection, dir);
        Vec3_Normalize(dir);
        Vec3_Scale(dir, input.speed, command);
        command[2] = (input.actionFlags & (ACTION_JUMP | ACTION_DELAYEDJUMP)) ? 400 : 0;
        if (input.actionFlags & ACTION_CROUCH)
            command[2] = -400;
        AasClientMove move;
        AAS_PredictPlayerMovement(&move, -1, origin, NAV_PRESENCE_NORMAL, onGround, velocity, command, 1, 1, 0.1f, 0,
                                  0, 0);
        Vec3_Copy(move.endPos, origin);
        Vec3_Copy(move.velocity, velocity);
        onGround = AAS_StandingOnGround(origin, NAV_PRESENCE_NORMAL, -1);
        if (onGround && velocity[2] < 0)
            velocity[2] = 0;
    }
};

class MoveTest : public NavTest {
  protected:
    // The entity text and inline model bounds the map would give the library.
    void LoadMapEntities(const std::string &name) {
        standIn.entityText.clear();
        standIn.models.clear();
        if (FILE *f = fopen(NavWorldPath("maps/" + name + ".ents").c_str(), "r")) {
            char buffer[512];
            size_t n;
            while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
                standIn.entityText.append(buffer, n);
            fclose(f);
        }
        standIn.models.push_back({{0, 0, 0}, {0, 0, 0}});
        if (FILE *f = fopen(NavWorldPath("maps/" + name + ".models").c_str(), "r")) {
            StandInModel m;
            while (fscanf(f, "%f %f %f %f %f %f", &m.mins[0], &m.mins[1], &m.mins[2], &m.maxs[0], &m.maxs[1],
                          &m.maxs[2]) == 6)
                standIn.models.push_back(m);
            fclose(f);
        }
    }
    void Calculated(const std::string &name) {
        bl->BotLibSetVariable("forcereachability", "1");
        Install(name);
        LoadMapEntities(name);
        ASSERT_EQ(bl->BotLoadMap(name.c_str()), BOTLIB_OK) << StandIn_PrintText();
        for (int frames = 0; !bl->AAS_IsInitialized() && frames < 1000; frames++)
            bl->BotStartFrame(1.0f + frames);
        ASSERT_TRUE(bl->AAS_IsInitialized());
    }
    BotGoal Goal(float x, float y, float z) {
        BotGoal goal;
        memset(&goal, 0, sizeof(goal));
        goal.origin[0] = x;
        goal.origin[1] = y;
        goal.origin[2] = z;
        goal.areanum = Area(x, y, z + 1);
        for (int k = 0; k < 3; k++) {
            goal.mins[k] = -8;
            goal.maxs[k] = 8;
        }
        return goal;
    }
    // Runs the bot until it stands within 16 units of the goal; the frames it took (or the limit).
    int Drive(SimBot *bot, BotGoal *goal, int limit) {
        float time = 100;
        for (int frame = 0; frame < limit; frame++) {
            bl->BotStartFrame(time += 0.1f);
            bot->Frame(bl, goal);
            Vec3 d;
            Vec3_Subtract(goal->origin, bot->origin, d);
            d[2] = 0;
            if (Vec3_Length(d) < 16 && bot->onGround)
                return frame;
        }
        return limit;
    }
};

TEST_F(MoveTest, HandlesAndInit) {
    int handles[MAX_MOVE_STATES];
    for (int i = 0; i < MAX_MOVE_STATES; i++) {
        handles[i] = bl->BotMoveStateAlloc();
        EXPECT_EQ(handles[i], i + 1);
    }
    EXPECT_EQ(bl->BotMoveStateAlloc(), 0);
    bl->BotMoveStateFree(7);
    EXPECT_EQ(bl->BotMoveStateAlloc(), 7);
    // bad handles are reported and ignored
    bl->BotMoveStateFree(0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, "move state handle 0 out of range\n"));
    bl->BotMoveStateFree(65);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, "move state handle 65 out of range\n"));
    bl->BotMoveStateFree(3);
    bl->BotMoveStateFree(3);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, "invalid move state 3\n"));
    MoveResult result;
    memset(&result, 0x55, sizeof(result));
    bl->BotMoveTowardGoal(&result, 3, nullptr, kTravel);
    EXPECT_EQ(result.failure, 0);
    EXPECT_EQ(result.blocked, 0);
    // without a goal the step fails
    bl->BotMoveTowardGoal(&result, 4, nullptr, kTravel);
    EXPECT_EQ(result.failure, 1);
}

TEST_F(MoveTest, InsideTheGoalAreaStraightToTheGoal) {
    LoadWorld("tworooms");
    SimBot bot;
    bot.handle = bl->BotMoveStateAlloc();
    Vec3 start = {64, 128, 0};
    Vec3_Copy(start, bot.origin);
    BotGoal goal = Goal(200, 128, 0);
    bot.Frame(bl, &goal);
    EXPECT_EQ(bot.last.failure, 0);
    EXPECT_EQ(bot.last.travelType, TRAV_WALK);
    EXPECT_NEAR(bot.last.moveDirection[0], 1, 1e-4);
    // within 2.5 units it stands still
    BotGoal here = Goal(65, 128, 0);
    bl->BotMoveTowardGoal(&bot.last, bot.handle, &here, kTravel);
    BotInput input;
    bl->BotActionGetInput(0, 0.1f, &input);
    EXPECT_EQ(input.speed, 0);
    // a point in no area
    Vec3 outside = {-500, -500, -500};
    Vec3_Copy(outside, bot.origin);
    MoveInit init;
    memset(&init, 0, sizeof(init));
    Vec3_Copy(outside, init.origin);
    init.presenceType = NAV_PRESENCE_NORMAL;
    init.moveFlags = MOVEFLAG_ON_GROUND;
    bl->BotMoveStateInit(bot.handle, &init);
    bl->BotMoveTowardGoal(&bot.last, bot.handle, &goal, kTravel);
    EXPECT_EQ(bot.last.failure, 1);
    EXPECT_EQ(bot.last.type, MRT_NO_AREA);
}

// End to end: walks through a doorway, up steps and a barrier, and off ledges.
TEST_F(MoveTest, SimulatedBotsReachTheirGoals) {
    LoadWorld("tworooms");
    SimBot walker;
    walker.handle = bl->BotMoveStateAlloc();
    Vec3 start = {64, 128, 0};
    Vec3_Copy(start, walker.origin);
    BotGoal east = Goal(448, 128, 0);
    EXPECT_LT(Drive(&walker, &east, 100), 100) << walker.origin[0] << " " << walker.origin[1];
    bl->BotMoveStateFree(walker.handle);

    // floors 0, 18, 37, 70, 104, 86, 67, -83: up a step and a barrier, then down
    Calculated("stepsbare");
    SimBot climber;
    climber.handle = bl->BotMoveStateAlloc();
    Vec3 low = {64, 64, 0};
    Vec3_Copy(low, climber.origin);
    BotGoal top = Goal(320, 64, 37);
    EXPECT_LT(Drive(&climber, &top, 150), 150) << climber.origin[0] << " " << climber.origin[2];
    // from the fifth floor over the top and off a ledge
    bl->BotMoveStateFree(climber.handle);
    climber = SimBot();
    climber.handle = bl->BotMoveStateAlloc();
    Vec3 fifth = {576, 64, 104};
    Vec3_Copy(fifth, climber.origin);
    BotGoal bottom = Goal(832, 64, 67);
    EXPECT_LT(Drive(&climber, &bottom, 200), 200) << climber.origin[0] << " " << climber.origin[2];
    bl->BotMoveStateFree(climber.handle);

    // across the 100-unit pit: running at it, the jump inside 32 units of the edge
    Calculated("gaps");
    SimBot jumper;
    jumper.handle = bl->BotMoveStateAlloc();
    Vec3 b = {200, 64, 0};
    Vec3_Copy(b, jumper.origin);
    BotGoal c = Goal(440, 64, 0);
    EXPECT_LT(Drive(&jumper, &c, 150), 150) << jumper.origin[0] << " " << jumper.origin[2];
    EXPECT_GT(jumper.origin[2], -1);
}

// On a course with an item at its end the bot picks the item as its long-term goal
// and reaches it: up a step, across a pit with a jump, and up on a plat that the
// simulator lowers, raises under the bot and carries it on.
TEST_F(MoveTest, SimulatedBotJumpsAndRidesAPlatToItsItem) {
    Calculated("course");
    int gs = bl->BotGoalStateAlloc(0);
    ASSERT_EQ(bl->BotGoalLoadItemWeights(gs, "bots/default_iw.c"), BOTLIB_OK);
    constexpr int kPlat = 5, kItem = 10;
    constexpr float kPlatTop = 146, kLowered = -128;
    float lift = kLowered;   // the plat's origin height: it waits at the bottom
    // first in the list: where its top is level with the floor, traces meet the plat
    standIn.boxes.insert(standIn.boxes.begin(), {{640, 0, 10 + lift}, {704, 128, kPlatTop + lift}, 1, kPlat});
    StandInBox *platBox = &standIn.boxes.front();
    float time = 100;
    auto seeEntities = [&]() {
        bl->BotStartFrame(time += 0.1f);
        BotEntityState plat;
        memset(&plat, 0, sizeof(plat));
        plat.type = 4;
        plat.solidKind = 3;
        plat.modelIndex = 1;
        plat.origin[2] = lift;
        ASSERT_EQ(bl->BotUpdateEntity(kPlat, &plat), BOTLIB_OK);
        BotEntityState item;
        memset(&item, 0, sizeof(item));
        item.type = 2;
        item.solidKind = 2;
        item.modelIndex = 1;
        Vec3 at = {850, 64, 162};
        Vec3_Copy(at, item.origin);
        Vec3_Copy(at, item.oldOrigin);
        for (int k = 0; k < 3; k++) {
            item.mins[k] = -15;
            item.maxs[k] = 15;
        }
        ASSERT_EQ(bl->BotUpdateEntity(kItem, &item), BOTLIB_OK);
        bl->BotGoalUpdateEntityItems();
    };
    seeEntities();
    seeEntities();

    SimBot bot;
    bot.handle = bl->BotMoveStateAlloc();
    Vec3 start = {64, 64, 0};
    Vec3_Copy(start, bot.origin);
    int inventory[256] = {};
    ASSERT_EQ(bl->BotGoalChooseLongTermItem(gs, bot.origin, inventory, kTravel), 1) << StandIn_PrintText();
    BotGoal goal;
    ASSERT_EQ(bl->BotGoalTop(gs, &goal), 1);
    EXPECT_NEAR(goal.origin[0], 850, 1);
    bool travelled[32] = {};
    int frame = 0;
    for (; frame < 400 && !bl->BotGoalTouching(bot.origin, &goal); frame++) {
        // The plat rises 20 a frame once the bot stands on it, carrying the bot.
        bool aboard = bot.origin[0] > 640 && bot.origin[0] < 704 && fabsf(bot.origin[2] - (kPlatTop + lift)) < 2;
        if (aboard && lift < 0) {
            float rise = lift + 20 > 0 ? -lift : 20;
            lift += rise;
            bot.origin[2] += rise;
            platBox->mins[2] = 10 + lift;
            platBox->maxs[2] = kPlatTop + lift;
        }
        seeEntities();
        bot.Frame(bl, &goal);
        // The prediction moves in the navigation world, which has no plat: over it the
        // bot stands on its top.
        float top = kPlatTop + lift;
        if (bot.origin[0] > 640 && bot.origin[0] < 704 && bot.origin[2] < top + 1 && bot.origin[2] > top - 40) {
            bot.origin[2] = top;
            bot.velocity[2] = bot.velocity[2] < 0 ? 0 : bot.velocity[2];
            bot.onGround = 1;
        }
        travelled[bot.last.travelType & 31] = true;
        ASSERT_GT(bot.origin[2], -1) << "fell into the pit at frame " << frame;
    }
    EXPECT_LT(frame, 400) << bot.origin[0] << " " << bot.origin[1] << " " << bot.origin[2];
    EXPECT_GT(bot.origin[2], kPlatTop - 1);
    EXPECT_TRUE(travelled[TRAV_WALK]);
    EXPECT_TRUE(travelled[TRAV_JUMP]);
    EXPECT_TRUE(travelled[TRAV_ELEVATOR]);
    EXPECT_EQ(lift, 0);
    bl->BotMoveStateFree(bot.handle);
    bl->BotGoalStateFree(gs);
}

TEST_F(MoveTest, TravelTypeWithoutAMover) {
    LoadWorld("oddreach");
    SimBot bot;
    bot.handle = bl->BotMoveStateAlloc();
    Vec3 start = {64, 128, 0};
    Vec3_Copy(start, bot.origin);
    BotGoal east = Goal(448, 128, 0);
    bot.Frame(bl, &east);
    EXPECT_EQ(bot.last.travelType, 0) << "type 15 is not allowed by these travel flags";
    EXPECT_EQ(bot.last.failure, 1);
    MoveResult result;
    bl->BotMoveTowardGoal(&result, bot.handle, &east, kTravel | 0x8000);
    EXPECT_EQ(result.failure, 0);
    EXPECT_EQ(result.travelType, 15);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, "travel type 15 not implemented yet\n"));
    BotInput input;
    bl->BotActionGetInput(0, 0.1f, &input);
    EXPECT_EQ(input.speed, 0);
}

// A rocket jump fires only at its start, looking straight down along the wanted yaw.
TEST_F(MoveTest, RocketJumpView) {
    Calculated("ledge");
    const int flags = 0x2 | 0x1000 | 0x80000;
    SimBot bot;
    bot.handle = bl->BotMoveStateAlloc();
    Vec3 start = {192, 128, 0};
    Vec3_Copy(start, bot.origin);
    BotGoal ledge = Goal(448, 128, 180);
    auto step = [&](float pitch, float yaw, BotInput *input) {
        MoveInit init;
        memset(&init, 0, sizeof(init));
        Vec3_Copy(bot.origin, init.origin);
        init.client = 0;
        init.thinkTime = 0.1f;
        init.presenceType = NAV_PRESENCE_NORMAL;
        init.viewAngles[0] = pitch;
        init.viewAngles[1] = yaw;
        init.moveFlags = MOVEFLAG_ON_GROUND;
        bl->BotMoveStateInit(bot.handle, &init);
        bl->BotMoveTowardGoal(&bot.last, bot.handle, &ledge, flags);
        bl->BotActionGetInput(0, 0.1f, input);
        bl->BotActionResetInput(0);
    };
    BotInput input;
    step(0, 0, &input);
    ASSERT_EQ(bot.last.travelType, TRAV_ROCKET_JUMP) << StandIn_PrintText();
    EXPECT_EQ(bot.last.flags & (MRF_MOVE_VIEW | MRF_MOVE_WEAPON), MRF_MOVE_VIEW | MRF_MOVE_WEAPON);
    EXPECT_EQ(bot.last.weapon, 5);
    EXPECT_FLOAT_EQ(input.viewAngles[0], 90);
    EXPECT_FALSE(input.actionFlags & ACTION_ATTACK);
    float yaw = bot.last.idealViewAngles[1];
    step(84, yaw, &input);   // six degrees short of straight down
    EXPECT_FALSE(input.actionFlags & ACTION_ATTACK);
    step(86, yaw, &input);
    EXPECT_TRUE(input.actionFlags & ACTION_ATTACK);
    EXPECT_TRUE(input.actionFlags & ACTION_JUMP);
}

// A plat that is up keeps the bot waiting off it; once down the bot heads for it.
TEST_F(MoveTest, ElevatorWaitsForThePlat) {
    Calculated("lift");
    BotEntityState plat;
    memset(&plat, 0, sizeof(plat));
    plat.type = 4;
    plat.solidKind = 3;
    plat.modelIndex = 1;
    SimBot bot;
    bot.handle = bl->BotMoveStateAlloc();
    Vec3 start = {64, 32, 0};
    Vec3_Copy(start, bot.origin);
    BotGoal landing = Goal(500, 32, 128);
    bl->BotStartFrame(200);
    ASSERT_EQ(bl->BotUpdateEntity(5, &plat), BOTLIB_OK);
    bot.Frame(bl, &landing);
    EXPECT_EQ(bot.last.travelType, TRAV_ELEVATOR) << StandIn_PrintText();
    EXPECT_EQ(bot.last.type, MRT_WAIT_ELEVATOR);
    EXPECT_TRUE(bot.last.flags & MRF_WAITING);
    plat.origin[2] = -128;
    bl->BotStartFrame(200.1f);
    ASSERT_EQ(bl->BotUpdateEntity(5, &plat), BOTLIB_OK);
    bot.Frame(bl, &landing);
    EXPECT_EQ(bot.last.travelType, TRAV_ELEVATOR);
    EXPECT_FALSE(bot.last.flags & MRF_WAITING);
    EXPECT_GT(bot.last.moveDirection[0], 0.9f);
}

TEST_F(MoveTest, AvoidSpotsAndViewTarget) {
    LoadWorld("tworooms");
    SimBot bot;
    bot.handle = bl->BotMoveStateAlloc();
    Vec3 start = {64, 128, 0};
    Vec3_Copy(start, bot.origin);
    BotGoal east = Goal(448, 128, 0);
    // a spot on the doorway refuses the only way east
    Vec3 door = {256, 128, 0};
    bl->BotMoveAddAvoidSpot(bot.handle, door, 50, 1);
    bot.Frame(bl, &east);
    EXPECT_EQ(bot.last.failure, 1);
    EXPECT_TRUE(bot.last.flags & MRF_AVOID_SPOT);
    // 32 spots elsewhere are kept; a 33rd on the doorway is ignored
    bl->BotMoveAddAvoidSpot(bot.handle, door, 0, 0);
    Vec3 corner = {0, 0, 0};
    for (int i = 0; i < MAX_AVOID_SPOTS; i++)
        bl->BotMoveAddAvoidSpot(bot.handle, corner, 1, 1);
    bl->BotMoveAddAvoidSpot(bot.handle, door, 50, 1);
    bot.Frame(bl, &east);
    EXPECT_EQ(bot.last.failure, 0);
    EXPECT_EQ(bot.last.travelType, TRAV_WALK);
    // the view target: 100 units along the way to the doorway
    Vec3 target;
    ASSERT_EQ(bl->BotMoveViewTarget(bot.handle, &east, kTravel, 100, target), 1);
    EXPECT_NEAR(target[0], start[0] + 100, 0.01);   // from where the state last saw the bot
    // far enough ahead the route reaches the goal's area: the goal itself
    ASSERT_EQ(bl->BotMoveViewTarget(bot.handle, &east, kTravel, 1000, target), 1);
    EXPECT_NEAR(target[0], 448, 0.01);
}

// A reachability chosen again and again within 6 seconds is refused after its
// fifth choice, until the avoid slot is reset.
TEST_F(MoveTest, ReachabilityChosenTooOftenIsAvoided) {
    LoadWorld("three");
    SimBot bot;
    bot.handle = bl->BotMoveStateAlloc();
    Vec3 start = {64, 128, 0};
    Vec3_Copy(start, bot.origin);
    // both goals lie beyond the first doorway: each change of goal chooses anew
    BotGoal second = Goal(400, 128, 0), third = Goal(700, 128, 0);
    MoveInit init;
    memset(&init, 0, sizeof(init));
    Vec3_Copy(start, init.origin);
    init.presenceType = NAV_PRESENCE_NORMAL;
    init.moveFlags = MOVEFLAG_ON_GROUND;
    bl->BotMoveStateInit(bot.handle, &init);
    MoveResult result;
    for (int choice = 1; choice <= 5; choice++) {
        bl->BotMoveTowardGoal(&result, bot.handle, choice % 2 ? &second : &third, kTravel);
        EXPECT_EQ(result.failure, 0) << choice;
    }
    bl->BotMoveTowardGoal(&result, bot.handle, &third, kTravel);
    EXPECT_EQ(result.failure, 1);
    bl->BotMoveResetAvoidReach(bot.handle);
    bl->BotMoveTowardGoal(&result, bot.handle, &second, kTravel);
    EXPECT_EQ(result.failure, 0);
}

TEST_F(MoveTest, RoutingAreaAndVisiblePosition) {
    LoadWorld("tworooms");
    Vec3 west = {64, 128, 0.25f};
    EXPECT_EQ(bl->BotMoveReachabilityArea(west, 0), 1);
    // from the west room the goal in the east room is first seen at the doorway
    BotGoal east = Goal(448, 128, 0);
    Vec3 target;
    ASSERT_EQ(bl->BotMovePredictVisiblePosition(west, 1, &east, kTravel, target), 1);
    EXPECT_NEAR(target[0], 256, 0.01);   // the walk's start
    EXPECT_EQ(bl->BotMovePredictVisiblePosition(west, 0, &east, kTravel, target), 0);
    EXPECT_EQ(bl->BotMovePredictVisiblePosition(west, 2, &east, kTravel, target), 0);   // already there
}

TEST_F(MoveTest, MoverTypesFromTheEntities) {
    standIn.entityText = "{\n\"classname\" \"worldspawn\"\n}\n"
                         "{\n\"classname\" \"FUNC_PLAT\"\n\"model\" \"*1\"\n}\n"
                         "{\n\"classname\" \"func_bobbing\"\n\"model\" \"*2\"\n}\n"
                         "{\n\"classname\" \"func_door\"\n\"model\" \"*255\"\n}\n"
                         "{\n\"classname\" \"func_static\"\n\"model\" \"*256\"\n}\n";
    LoadWorld("tworooms");
    EXPECT_EQ(BotMoverType(1), MOVER_FUNC_PLAT);
    EXPECT_EQ(BotMoverType(2), MOVER_FUNC_BOBBING);
    EXPECT_EQ(BotMoverType(255), MOVER_FUNC_DOOR);
    EXPECT_EQ(BotMoverType(3), MOVER_NONE);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "entity func_static model number out of range\n"));
}

}  // namespace
