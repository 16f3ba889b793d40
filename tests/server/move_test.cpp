// The test game moves its player from the probe's user commands: walking at the
// game's speed until the door at the origin stops it, strafing, a jump that rises
// and lands back on the floor, and view angles from the commands with the delta
// angles the game set when the player began.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "probe_link.h"
#include "server_fixture.h"

namespace {

const float spawnZ = 24.125f;   // srvtest's floor, and the trace's distance from it
const float doorFace = -8;      // the door's -x face; the player is 15 wide
const int noEntity = 1023;      // the ground entity of a player in the air

TEST(Move, WalksAtItsSpeedUntilTheDoorStopsIt) {
    ServerTestStart();
    Link link;
    std::string out = link.ConnectActive();
    const playerState &ps = link.probe.snap.ps;
    float before = ps.origin[0];
    out += link.Run(25);   // 200 ms: up to speed on the ground
    EXPECT_NEAR(ps.velocity[0], 320, 8);
    EXPECT_GT(ps.origin[0], before + 40);
    EXPECT_NEAR(ps.origin[2], spawnZ, 0.125f);
    out += link.Run(125);
    EXPECT_NEAR(ps.origin[0], doorFace - 15, 0.5f) << out;
    EXPECT_NEAR(ps.velocity[0], 0, 1);
    EXPECT_NE(out.find("yagame: wall stops 0 at -23 "), std::string::npos) << out;
    EXPECT_EQ(ps.groundEntityNum, ENTITYNUM_WORLD);
}

TEST(Move, StrafesToItsRightAtTheSameSpeed) {
    ServerTestStart();
    Link link;
    link.probe.move.forwardmove = 0;
    link.probe.move.rightmove = 127;
    link.ConnectActive();
    link.Run(25);
    const playerState &ps = link.probe.snap.ps;
    EXPECT_NEAR(ps.velocity[1], -320, 8);   // looking along +x, the right hand points to -y
    EXPECT_NEAR(ps.velocity[0], 0, 4);
}

TEST(Move, AJumpRisesAndLandsOnTheFloor) {
    ServerTestStart();
    Link link;
    link.probe.move.forwardmove = 0;
    link.ConnectActive();
    const playerState &ps = link.probe.snap.ps;
    ASSERT_NEAR(ps.origin[2], spawnZ, 0.125f);
    link.probe.move.upmove = 127;
    float peak = 0;
    bool left = false, landed = false;
    // Held down, the jump key jumps once: 270 units a second up against a gravity of
    // 800 peaks 45 units above the floor after a third of a second.
    for (int frame = 0; frame < 125 && !landed; frame++) {
        link.Run(1);
        peak = std::max(peak, ps.origin[2]);
        left |= ps.groundEntityNum == noEntity;
        landed = left && ps.groundEntityNum == ENTITYNUM_WORLD;
    }
    EXPECT_TRUE(landed);
    EXPECT_NEAR(peak - spawnZ, 270.0f * 270.0f / (2 * 800), 3);
    EXPECT_NEAR(ps.origin[2], spawnZ, 0.125f);
    link.Run(25);
    EXPECT_NEAR(ps.origin[2], spawnZ, 0.125f) << "the held key jumps only once";
}

TEST(Move, ViewAnglesAreTheCommandsPlusTheDeltaAngles) {
    ServerTestStart();
    Link link;
    link.probe.move.forwardmove = 0;
    link.probe.move.angles[1] = 16384;   // 90 degrees when the player begins: the spawn angle (0) holds
    link.ConnectActive();
    const playerState &ps = link.probe.snap.ps;
    EXPECT_NEAR(ps.viewangles[1], 0.5f, 0.6f);   // the second command of a packet turns 100 units more
    link.probe.move.angles[1] = 16384 + 8192;
    link.Run(4);
    EXPECT_NEAR(ps.viewangles[1], 45.5f, 0.6f);
    // Pitch stops short of straight down, the delta taking up the rest.
    link.probe.move.angles[0] = 20000;
    link.Run(4);
    EXPECT_NEAR(ps.viewangles[0], 16000 * 360.0f / 65536, 0.01f);
    link.probe.move.angles[0] = 20000 - 1000;
    link.Run(4);
    EXPECT_NEAR(ps.viewangles[0], 15000 * 360.0f / 65536, 0.01f) << "looking up turns from the limit at once";
}

}  // namespace
