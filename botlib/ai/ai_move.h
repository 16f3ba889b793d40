// Bot movement (export slots 102 to 113): per-bot move states that turn a goal
// into one frame of elementary actions along the navigation routes.
#pragma once

#include "botlib/ai/ai_goal.h"
#include "botlib/bl_local.h"

constexpr int MAX_MOVE_STATES = 64;
constexpr int MAX_AVOID_SPOTS = 32;

enum MoveFlag : int {
    MOVEFLAG_BARRIER_JUMP = 0x1,
    MOVEFLAG_ON_GROUND = 0x2,
    MOVEFLAG_SWIMMING = 0x4,
    MOVEFLAG_AGAINST_LADDER = 0x8,
    MOVEFLAG_WATER_JUMP = 0x10,
    MOVEFLAG_TELEPORTED = 0x20,
    MOVEFLAG_GRAPPLE_PULL = 0x40,
    MOVEFLAG_GRAPPLE_ACTIVE = 0x80,
    MOVEFLAG_GRAPPLE_RESET = 0x100,
    MOVEFLAG_WALK = 0x200,
};

enum MoveResultFlag : int {
    MRF_VIEW_SET = 0x1,
    MRF_SWIM_VIEW = 0x2,
    MRF_WAITING = 0x4,
    MRF_MOVE_VIEW = 0x8,
    MRF_MOVE_WEAPON = 0x10,
    MRF_ON_OBSTACLE = 0x20,
    MRF_ON_BOBBER = 0x40,
    MRF_ON_PLAT = 0x80,
    MRF_AVOID_SPOT = 0x100,
};

enum MoveResultType : int { MRT_WAIT_ELEVATOR = 1, MRT_WAIT_BOBBER = 2, MRT_NO_AREA = 8 };

// Exchanged with game modules.
struct MoveInit {
    float   origin[3];
    float   velocity[3];
    float   viewOffset[3];
    int32_t entityNumber;
    int32_t client;
    float   thinkTime;
    int32_t presenceType;
    float   viewAngles[3];
    int32_t moveFlags;   // extra move flags
};
static_assert(sizeof(MoveInit) == 68, "MoveInit layout");

struct MoveResult {
    int32_t failure;
    int32_t type;
    int32_t blocked;
    int32_t blockEntity;
    int32_t travelType;
    int32_t flags;
    int32_t weapon;
    float   moveDirection[3];
    float   idealViewAngles[3];
};
static_assert(sizeof(MoveResult) == 52, "MoveResult layout");

struct AvoidSpot {
    Vec3 origin;
    float radius;
    int type;
};

struct MoveState {
    Vec3  origin;
    Vec3  velocity;
    Vec3  viewOffset;
    int   entityNumber;
    int   client;
    float thinkTime;
    int   presenceType;
    Vec3  viewAngles;
    int   areaNumber;
    int   lastAreaNumber;
    int   lastGoalAreaNumber;
    int   lastReachNumber;
    Vec3  lastOrigin;
    int   reachAreaNumber;
    int   moveFlags;
    int   jumpReach;
    float grappleVisibleTime;
    float lastGrappleDistance;
    float reachabilityTime;
    int   avoidReach;
    float avoidReachTime;
    int   avoidReachTries;
    AvoidSpot avoidSpots[MAX_AVOID_SPOTS];
    int   numAvoidSpots;
};

enum MoverType : int { MOVER_NONE = 0, MOVER_FUNC_PLAT = 1, MOVER_FUNC_BOBBING = 2, MOVER_FUNC_DOOR = 3,
                       MOVER_FUNC_STATIC = 4 };

void BotFillMoveExports(BotLibExportTable *table);   // slots 102-113
int  BotMoverType(int model);                        // MoverType of an inline model
int  BotFuzzyPointReachArea(const float *origin);
