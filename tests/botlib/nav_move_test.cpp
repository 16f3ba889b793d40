// Movement physics and prediction on the generated worlds (navworlds.py). Cells
// are origin space: a player standing on a floor has its origin at the floor's
// height. End points are worked out by hand with the default settings: at 0.1 s
// a frame, gravity takes 8 units of vertical frame velocity a frame, friction
// leaves 128 of 320 and walk acceleration brings it back to 320 (32 a frame);
// a trace stops up to 0.25 short of the plane it hits.
#include "nav_fixture.h"

#include <math.h>

namespace {

AasClientMove Predict(const Vec3 origin, const Vec3 velocity, const Vec3 command, int commandFrames,
                      int maxFrames, int stopEvent, int onGround = 1, int stopArea = 0) {
    AasClientMove move;
    int ok = PredictMovement(&move, -1, origin, NAV_PRESENCE_NORMAL, onGround, velocity, command, commandFrames,
                             maxFrames, 0.1f, stopEvent, stopArea, nullptr, nullptr, 0);
    EXPECT_EQ(ok, 1);
    return move;
}

const Vec3 kZero = {0, 0, 0};
const Vec3 kEast = {320, 0, 0};

TEST_F(NavTest, PredictionOnFlatGround) {
    LoadWorld("tworooms");
    Vec3 origin = {64, 128, 0};
    // standing still: the first frame lands, before the count moves on
    AasClientMove move = Predict(origin, kZero, kZero, 0, 10, MOVESTOP_HIT_GROUND);
    EXPECT_EQ(move.stopEvent, MOVESTOP_HIT_GROUND);
    EXPECT_EQ(move.frames, 0);
    EXPECT_NEAR(move.endPos[2], 0.125, 0.15);
    EXPECT_EQ(move.endArea, Area(64, 128, 1));
    // no frames: the raised origin at once, the velocity as given
    move = Predict(origin, kEast, kZero, 0, 0, MOVESTOP_HIT_GROUND);
    EXPECT_FLOAT_EQ(move.endPos[2], 0.25f);
    EXPECT_FLOAT_EQ(move.velocity[0], 320);
    EXPECT_EQ(move.frames, 0);
    EXPECT_EQ(move.stopEvent, 0);
    // walking east at full speed for 5 frames: 32 a frame
    move = Predict(origin, kEast, kEast, 5, 5, 0);
    EXPECT_NEAR(move.endPos[0], 64 + 5 * 32, 1);
    EXPECT_NEAR(move.endPos[2], 0.125, 0.15);
    EXPECT_EQ(move.frames, 5);
    EXPECT_FLOAT_EQ(move.time, 0.5f);
    // without a command, friction: 320 -> 128 -> 51.2 -> 0 (stopspeed 100 at friction 6)
    move = Predict(origin, kEast, kZero, 0, 3, 0);
    EXPECT_NEAR(move.endPos[0], 64 + 12.8 + 5.12, 0.5);
    EXPECT_NEAR(move.velocity[0], 0, 0.01);
    // a jump: 27 + 5 - 8 = 24 units up in the first frame
    Vec3 jump = {0, 0, 400};
    move = Predict(origin, kZero, jump, 1, 1, 0);
    EXPECT_NEAR(move.endPos[2], 24.25, 0.01);
    EXPECT_NEAR(move.velocity[2], 240, 0.01);
    // crossing into the east room stops with the area event where the trace enters it
    int east = Area(300, 128, 1);
    move = Predict(origin, kEast, kEast, 20, 20, MOVESTOP_ENTER_AREA, 1, east);
    EXPECT_EQ(move.stopEvent, MOVESTOP_ENTER_AREA);
    EXPECT_EQ(move.endArea, east);
    EXPECT_NEAR(move.endPos[0], 256, 0.5);
}

TEST_F(NavTest, MovementSettingsAreReadAtMapLoad) {
    bl->BotLibSetVariable("phys_gravity", "400");
    LoadWorld("tworooms");
    EXPECT_FLOAT_EQ(aassettings.phys_gravity, 400);
    EXPECT_FLOAT_EQ(aassettings.phys_maxstep, 19);
    EXPECT_FLOAT_EQ(aassettings.rs_maxjumpfallheight, 450);
    Vec3 origin = {64, 128, 0}, jump = {0, 0, 400};
    AasClientMove move = Predict(origin, kZero, jump, 1, 1, 0);
    EXPECT_NEAR(move.endPos[2], 0.25 + 27 + 5 - 4, 0.01);
}

// Walking east for one frame from 28 units before a step: steps of 18 and 19 are
// climbed, 33 is a wall.
TEST_F(NavTest, PredictionOnStepsAndDrops) {
    LoadWorld("steps");
    struct Case {
        float x, floor, stepTop;
        bool  climbs;
    } cases[] = {
        {100, 0, 18, true},     // 18
        {228, 18, 37, true},    // 19, the limit
        {356, 37, 70, false},   // 33
    };
    for (const Case &c : cases) {
        Vec3 origin = {c.x, 64, c.floor};
        AasClientMove move = Predict(origin, kEast, kEast, 1, 1, 0);
        if (c.climbs) {
            EXPECT_NEAR(move.endPos[0], c.x + 32, 0.5) << c.x;
            EXPECT_NEAR(move.endPos[2], c.stepTop + 0.125, 0.15) << c.x;
            EXPECT_NEAR(move.velocity[2], 0, 0.01) << c.x;
        } else {
            EXPECT_NEAR(move.endPos[0], c.x + 28, 0.5) << c.x;
            EXPECT_NEAR(move.endPos[2], c.floor + 0.125, 0.15) << c.x;
            EXPECT_NEAR(move.velocity[0], 0, 0.01) << c.x;
        }
    }
    // off the 150-unit ledge at x 896: airborne in the first frame
    Vec3 ledge = {880, 64, 67};
    AasClientMove move = Predict(ledge, kEast, kEast, 10, 10, MOVESTOP_LEAVE_GROUND);
    EXPECT_EQ(move.stopEvent, MOVESTOP_LEAVE_GROUND);
    EXPECT_EQ(move.frames, 0);
    EXPECT_NEAR(move.endPos[0], 912, 0.5);
    // falling on: lands on the floor at -83; v = sqrt(2 x 800 x 150) = 490 is no damage
    move = Predict(ledge, kEast, kEast, 10, 30, MOVESTOP_HIT_GROUND | MOVESTOP_HIT_GROUND_DAMAGE);
    EXPECT_EQ(move.stopEvent, MOVESTOP_HIT_GROUND);
    EXPECT_NEAR(move.endPos[2], -83 + 0.125, 0.15);
    EXPECT_EQ(move.endArea, Area(1000, 64, -82));
    // four times the gravity: 96 units a frame at the landing, (960)^2 x 0.0001 > 40
    bl->BotLibSetVariable("phys_gravity", "3200");
    AAS_ReadMovementSettings();
    move = Predict(ledge, kEast, kEast, 10, 30, MOVESTOP_HIT_GROUND | MOVESTOP_HIT_GROUND_DAMAGE);
    EXPECT_EQ(move.stopEvent, MOVESTOP_HIT_GROUND_DAMAGE);
}

TEST_F(NavTest, PredictionOverGaps) {
    LoadWorld("gaps");
    // the 3-unit pit is crossed without leaving the ground
    Vec3 origin = {100, 64, 0};
    AasClientMove move = Predict(origin, kEast, kEast, 2, 2, MOVESTOP_LEAVE_GROUND | MOVESTOP_GAP);
    EXPECT_EQ(move.stopEvent, 0);
    EXPECT_NEAR(move.endPos[0], 164, 0.5);
    // over the 100-unit pit: a gap, reported where the frame's move started
    Vec3 before = {240, 64, 0};
    move = Predict(before, kEast, kEast, 5, 5, MOVESTOP_GAP);
    EXPECT_EQ(move.stopEvent, MOVESTOP_GAP);
    EXPECT_NEAR(move.endPos[0], 240, 0.5);
    EXPECT_EQ(move.frames, 0);
}

TEST_F(NavTest, PredictionInWater) {
    LoadWorld("water");
    Vec3 inPool = {128, 128, 32}, above = {128, 128, 80};
    EXPECT_EQ(bl->AAS_InLiquid(inPool), 1);
    EXPECT_EQ(bl->AAS_InLiquid(above), 0);
    // swimming: water gravity takes 4 units a frame, no ground friction
    AasClientMove move = Predict(inPool, kZero, kZero, 0, 1, 0, 0);
    EXPECT_NEAR(move.endPos[2], 28.25, 0.01);
    // falling from 100: 92.25, then 76.25, whose point 22 below is water
    Vec3 high = {128, 128, 100};
    move = Predict(high, kZero, kZero, 0, 10, MOVESTOP_ENTER_WATER, 0);
    EXPECT_EQ(move.stopEvent, MOVESTOP_ENTER_WATER);
    EXPECT_EQ(move.frames, 1);
    EXPECT_NEAR(move.endPos[2], 76.25, 0.01);
    EXPECT_EQ(move.endContents & 0x20, 0x20);
    // the slot gives the same
    AasClientMove slot;
    ASSERT_EQ(bl->AAS_PredictPlayerMovement(&slot, -1, high, NAV_PRESENCE_NORMAL, 0, kZero, kZero, 0, 10, 0.1f,
                                            MOVESTOP_ENTER_WATER, 0, 0), 1);
    EXPECT_EQ(slot.frames, 1);
    EXPECT_FLOAT_EQ(slot.endPos[2], move.endPos[2]);
}

TEST_F(NavTest, PredictionToABox) {
    LoadWorld("tworooms");
    Vec3 origin = {64, 128, 0}, mins = {200, 100, -200}, maxs = {210, 150, 50};
    AasClientMove move;
    ASSERT_EQ(AAS_PredictMovementToBox(&move, -1, origin, NAV_PRESENCE_NORMAL, 1, kEast, kEast, 10, 10, 0.1f, mins,
                                       maxs, 0), 1);
    EXPECT_EQ(move.stopEvent, MOVESTOP_HIT_BOUNDING_BOX);
    EXPECT_EQ(move.frames, 3);
    EXPECT_NEAR(move.endPos[0], 200 - 15, 0.5);   // the box widened by the presence box
}

TEST_F(NavTest, JumpHorizontalSpeed) {
    AAS_ReadMovementSettings();   // defaults
    struct Case {
        float up, dx, dz;
        int   ok;
        float speed;
    } cases[] = {
        {270, 100, 0, 1, 100 / 0.675f},       // flight 0.3375 up + 0.3375 down
        {270, 100, 45, 1, 100 / 0.375f},      // just below the 45.5625 jump height
        {270, 200, 45, 0, 320},               // needs 533: more than phys_maxvelocity
        {270, 100, 46, 0, 320},               // higher than the jump reaches
        {0, 100, 0, 0, 320},                  // no flight time
        {0, 100, -200, 1, 100 / sqrtf(0.5f)}, // falling 200: 0.707 s
    };
    for (const Case &c : cases) {
        Vec3 start = {0, 0, 0}, end = {c.dx, 0, c.dz};
        float speed = -1;
        EXPECT_EQ(AAS_JumpHorizontalSpeed(c.up, start, end, &speed), c.ok) << c.dx << " " << c.dz;
        EXPECT_NEAR(speed, c.speed, 0.01) << c.dx << " " << c.dz;
    }
}

}  // namespace
