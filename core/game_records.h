// Records shared with the game modules (bytecode and native). Their layout is fixed
// by the modules that were built against it, so every size and offset is asserted.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/vecmath.h"

// A module's view of one console variable (Cvar_RegisterForVM, Cvar_Update).
struct VmCvar {
    int32_t handle;              // index into the engine's cvar table
    int32_t modificationCount;
    float   value;
    int32_t integer;
    char    string[256];         // MAX_CVAR_VALUE_STRING
};
static_assert(sizeof(VmCvar) == 272, "VmCvar layout is fixed by the modules");
static_assert(offsetof(VmCvar, modificationCount) == 4, "VmCvar layout");
static_assert(offsetof(VmCvar, value) == 8, "VmCvar layout");
static_assert(offsetof(VmCvar, integer) == 12, "VmCvar layout");
static_assert(offsetof(VmCvar, string) == 16, "VmCvar layout");

// ---------------------------------------------------------------------------
// Network records (entity and player snapshots, user input)
// ---------------------------------------------------------------------------
struct Trajectory {
    int32_t trType;
    int32_t trTime;
    int32_t trDuration;
    float   trBase[3];
    float   trDelta[3];
};

struct entityState {
    int32_t    number;          // 0..1023; 1023 is "no entity"
    int32_t    eType;
    int32_t    eFlags;
    Trajectory pos;
    Trajectory apos;
    int32_t    time;
    int32_t    time2;
    float      origin[3];
    float      origin2[3];
    float      angles[3];
    float      angles2[3];
    int32_t    otherEntityNum;
    int32_t    otherEntityNum2;
    int32_t    groundEntityNum;
    int32_t    constantLight;
    int32_t    loopSound;
    int32_t    modelindex;
    int32_t    modelindex2;
    int32_t    clientNum;
    int32_t    frame;
    int32_t    solid;
    int32_t    event;
    int32_t    eventParm;
    int32_t    powerups;
    int32_t    weapon;
    int32_t    legsAnim;
    int32_t    torsoAnim;
    int32_t    generic1;
};

constexpr int MAX_STATS = 16;
constexpr int MAX_PERSISTANT = 16;
constexpr int MAX_POWERUPS = 16;
constexpr int MAX_WEAPONS = 16;
constexpr int MAX_PS_EVENTS = 2;

struct playerState {
    int32_t commandTime;
    int32_t pm_type;
    int32_t bobCycle;
    int32_t pm_flags;
    int32_t pm_time;
    float   origin[3];
    float   velocity[3];
    int32_t weaponTime;
    int32_t gravity;
    int32_t speed;
    int32_t delta_angles[3];
    int32_t groundEntityNum;
    int32_t legsTimer;
    int32_t legsAnim;
    int32_t torsoTimer;
    int32_t torsoAnim;
    int32_t movementDir;
    float   grapplePoint[3];
    int32_t eFlags;
    int32_t eventSequence;
    int32_t events[MAX_PS_EVENTS];
    int32_t eventParms[MAX_PS_EVENTS];
    int32_t externalEvent;
    int32_t externalEventParm;
    int32_t moduleOnly0;        // never transmitted; the game modules' own
    int32_t clientNum;
    int32_t weapon;
    int32_t weaponstate;
    float   viewangles[3];
    int32_t viewheight;
    int32_t damageEvent;
    int32_t damageYaw;
    int32_t damagePitch;
    int32_t damageCount;
    int32_t stats[MAX_STATS];
    int32_t persistant[MAX_PERSISTANT];
    int32_t powerups[MAX_POWERUPS];
    int32_t ammo[MAX_WEAPONS];
    int32_t generic1;
    int32_t loopSound;
    int32_t jumppad_ent;
    int32_t moduleOnly[4];      // never transmitted; the game modules' own
};

struct UserCommand {
    int32_t serverTime;
    int32_t angles[3];          // 16-bit angles
    int32_t buttons;
    uint8_t weapon;
    int8_t  forwardmove;
    int8_t  rightmove;
    int8_t  upmove;
};

static_assert(sizeof(Trajectory) == 36);
static_assert(sizeof(entityState) == 208);
static_assert(offsetof(entityState, pos) == 12);
static_assert(offsetof(entityState, apos) == 48);
static_assert(offsetof(entityState, time) == 84);
static_assert(offsetof(entityState, origin) == 92);
static_assert(offsetof(entityState, angles2) == 128);
static_assert(offsetof(entityState, otherEntityNum) == 140);
static_assert(offsetof(entityState, frame) == 172);
static_assert(offsetof(entityState, generic1) == 204);

static_assert(sizeof(playerState) == 468);
static_assert(offsetof(playerState, origin) == 20);
static_assert(offsetof(playerState, delta_angles) == 56);
static_assert(offsetof(playerState, grapplePoint) == 92);
static_assert(offsetof(playerState, events) == 112);
static_assert(offsetof(playerState, moduleOnly0) == 136);
static_assert(offsetof(playerState, viewangles) == 152);
static_assert(offsetof(playerState, stats) == 184);
static_assert(offsetof(playerState, persistant) == 248);
static_assert(offsetof(playerState, powerups) == 312);
static_assert(offsetof(playerState, ammo) == 376);
static_assert(offsetof(playerState, generic1) == 440);
static_assert(offsetof(playerState, jumppad_ent) == 448);

static_assert(sizeof(UserCommand) == 24);
static_assert(offsetof(UserCommand, buttons) == 16);
static_assert(offsetof(UserCommand, weapon) == 20);
static_assert(offsetof(UserCommand, upmove) == 23);
// The result of a collision trace (collision model), written into module memory.
struct TraceResult {
    int32_t        allsolid;      // in solid for the whole move: fraction 0, plane not valid
    int32_t        startsolid;
    float          fraction;      // 1.0: nothing hit
    Vec3           endpos;
    CollisionPlane plane;         // valid when allsolid is 0 and fraction is below 1
    int32_t        surfaceFlags;
    int32_t        contents;
    int32_t        entityNum;     // filled by the callers
};
static_assert(sizeof(TraceResult) == 56, "TraceResult layout is fixed by the modules");
static_assert(offsetof(TraceResult, startsolid) == 4, "TraceResult layout");
static_assert(offsetof(TraceResult, fraction) == 8, "TraceResult layout");
static_assert(offsetof(TraceResult, endpos) == 12, "TraceResult layout");
static_assert(offsetof(TraceResult, plane) == 24, "TraceResult layout");
static_assert(offsetof(TraceResult, plane) + offsetof(CollisionPlane, type) == 40, "TraceResult layout");
static_assert(offsetof(TraceResult, surfaceFlags) == 44, "TraceResult layout");
static_assert(offsetof(TraceResult, contents) == 48, "TraceResult layout");
static_assert(offsetof(TraceResult, entityNum) == 52, "TraceResult layout");

// A script token as a game module receives it through a source handle (the bot library's export slot 128).
struct PrecompilerHandleToken {
    int32_t type;        // ScriptTokenType
    int32_t subtype;
    int32_t intValue;
    float   floatValue;
    char    text[1024];
};
static_assert(sizeof(PrecompilerHandleToken) == 1040, "written into cgame/ui/game memory");
static_assert(offsetof(PrecompilerHandleToken, text) == 16, "PrecompilerHandleToken layout");
