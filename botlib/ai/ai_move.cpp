// Bot movement: each frame the game refreshes a bot's move state and asks to
// move toward a goal; a reachability out of the bot's area is chosen (or kept)
// and the mover of its travel type issues the frame's elementary actions.
//
// [SECTION] Areas: BotFuzzyPointArea
// [SECTION] Choosing a reachability: BotPickReachability BotAvoidReach
// [SECTION] Shared checks: BotTestBlocked BotMeasureGap BotTestBarrierJump BotSteerInAir
// [SECTION] Platforms: BotStandsOnMover BotPlatDown BotPlatCentre BotFuncBobStartEnd
// [SECTION] Movers per travel type: BotWalkTo BotTravelWalk BotTravelCrouch BotTravelBarrierJump
// [SECTION] One movement step: BotMoveInGoalArea BotBlockedOn BotOnMover BotMoveTowardGoal
// [SECTION] The other slots: BotMoveResetState BotMoveAlongDirection BotMoveResetAvoidReach BotMoveResetLastAvoidReach
#include "botlib/ai/ai_move.h"

#include <math.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "botlib/ai/ai_actions.h"
#include "botlib/navigation/aas_local.h"

namespace {

// Indexed by handle, with slot 0 left empty: handles run from 1 to MAX_MOVE_STATES, and
// BotMoveStateAlloc can return 0 for "none free".
MoveState *moveStates[MAX_MOVE_STATES + 1];
// Mover type by brush model number, filled by BotSetBrushModelTypes. 0 means that the model is
// none of the four known mover classes.
uint8_t    moverTypes[256];

constexpr int SOLID_AND_CLIP = 0x10001;
// SOLID_AND_CLIP plus the bit 0x2000000. BotTestBlocked uses this wider mask for its trace ahead
// and the narrower one for what lies underfoot.
constexpr int SOLID_CLIP_BODY = 0x2010001;
// A trace that ends on one of these two numbers met the level itself or nothing, so the checks
// below don't count it as an obstacle.
constexpr int WORLD_ENTITY = 1022;
constexpr int NO_ENTITY = 1023;

float Setting(const char *name) { return BotLibVarFloat(name); }

// Turns a handle into its state. The range is tested before the array is read, and both failures
// print and return null, so each caller must test the result before using it.
MoveState *BotMoveStateFromHandle(int handle) {
    if (handle <= 0 || handle > MAX_MOVE_STATES) {
        botImport.Print(BOTLIB_PRINT_FATAL, "move state handle %d out of range\n", handle);
        return nullptr;
    }
    if (!moveStates[handle]) {
        botImport.Print(BOTLIB_PRINT_FATAL, "invalid move state %d\n", handle);
        return nullptr;
    }
    return moveStates[handle];
}

// Ignores height: from (0, 0, 0) to (3, 4, 50) it gives 5. The movers use it where being over or
// under a spot counts as being at it.
float FlatDistance(const float *a, const float *b) {
    float dx = b[0] - a[0], dy = b[1] - a[1];
    return sqrtf(dx * dx + dy * dy);
}

float Distance3(const float *a, const float *b) {
    Vec3 d;
    Vec3_Subtract(b, a, d);
    return Vec3_Length(d);
}

// The direction from a to b, flattened unless asked not to; returns its length.
float Toward(const float *a, const float *b, float *dir, int flat) {
    Vec3_Subtract(b, a, dir);
    // Flattening comes before the normalizing, so the returned length is flat too: for an offset
    // of (3, 4, 12) it is 5 when flat and 13 otherwise.
    if (flat)
        dir[2] = 0;
    return Vec3_Normalize(dir);
}

float Min(float a, float b) { return a < b ? a : b; }

void Lerp3(const float *a, const float *b, float *mid) {
    for (int k = 0; k < 3; k++)
        mid[k] = (a[k] + b[k]) * 0.5f;
}

// The flag is refreshed by BotMoveTowardGoal before a mover runs, so the movers read it here and
// don't test the water again.
int Swimming(const MoveState *ms) { return (ms->moveFlags & MOVEFLAG_SWIMMING) != 0; }

// How many seconds a chosen reachability may be followed. BotMoveTowardGoal adds this to the
// current time and picks again once that moment has passed, so a bot that makes no progress
// doesn't hold on to one way forever.
float ReachabilityDuration(int travelType) {
    switch (travelType & TRAV_TYPE_MASK) {
    case TRAV_WALK: case TRAV_CROUCH: case TRAV_BARRIER_JUMP: case TRAV_JUMP: case TRAV_WALK_OFF_LEDGE:
    case TRAV_SWIM: case TRAV_WATER_JUMP: case TRAV_TELEPORT:
        return 5;
    case TRAV_LADDER: case TRAV_ROCKET_JUMP: case TRAV_BFG_JUMP:
        return 6;
    case TRAV_ELEVATOR: case TRAV_JUMP_PAD: case TRAV_FUNC_BOB:
        return 10;
    case TRAV_GRAPPLE:
        return 8;
    // An unknown type still gets a finite time, so it expires like the others.
    default:
        botImport.Print(BOTLIB_PRINT_ERROR, "travel type %d not implemented yet\n", travelType & TRAV_TYPE_MASK);
        return 8;
    }
}

// ---------------------------------------------------------------------------
// [SECTION] Areas

int BotFuzzyPointArea(const float *origin) {
    int first = AAS_PointAreaNum(origin);
    if (first && AAS_AreaReachability(first))
        return first;
    int areas[10];
    // Four units up are enough for an origin that sits just at or in the floor.
    Vec3 up = {origin[0], origin[1], origin[2] + 4};
    int count = AAS_TraceAreas(origin, up, areas, nullptr, 10);
    for (int i = 0; i < count; i++)
        if (AAS_AreaReachability(areas[i]))
            return areas[i];
    // The last resort: the first area met in the grid search, even one without reachabilities.
    int anyArea = 0;
    // Heights are tried in this order and the search ends at the first one with a usable area. An
    // area found 12 above therefore wins over a nearer one found on the level of the origin.
    static const float levels[3] = {12, 0, -12};
    static const float steps[3] = {8, 0, -8};
    for (float z : levels) {
        int best = 0;
        float bestDist = 0;
        // Nine end points per height, 8 units to each side. Among the areas crossed by these
        // traces, the one whose trace point lies closest to the origin is taken.
        for (float dx : steps)
            for (float dy : steps) {
                Vec3 end = {origin[0] + dx, origin[1] + dy, origin[2] + z};
                Vec3 points[10];
                int n = AAS_TraceAreas(origin, end, areas, points, 10);
                for (int k = 0; k < n; k++) {
                    if (!anyArea)
                        anyArea = areas[k];
                    if (!AAS_AreaReachability(areas[k]))
                        continue;
                    float d = Distance3(origin, points[k]);
                    if (!best || d < bestDist) {
                        best = areas[k];
                        bestDist = d;
                    }
                }
            }
        if (best)
            return best;
    }
    // The result may be an area without reachabilities, or 0 when nothing was found.
    // BotMoveTowardGoal reports 0 as MRT_NO_AREA.
    return first ? first : anyArea;
}

// ---------------------------------------------------------------------------
// [SECTION] Choosing a reachability

float SegmentDistanceSquared(const float *p, const float *a, const float *b) {
    Vec3 ab, ap;
    Vec3_Subtract(b, a, ab);
    Vec3_Subtract(p, a, ap);
    float length2 = Vec3_Dot(ab, ab);
    Vec3 foot;
    int inside = 0;
    // A segment of no length would divide by zero; it skips this part and is answered by its end
    // points.
    if (length2 > 0) {
        float t = Vec3_Dot(ap, ab) / length2;
        Vec3_MA(a, t, ab, foot);
        inside = 1;
        for (int k = 0; k < 3; k++) {
            float lo = a[k] < b[k] ? a[k] : b[k], hi = a[k] < b[k] ? b[k] : a[k];
            // The small margin is needed where a and b agree on an axis: the range there has no
            // width, and rounding alone would put the foot outside.
            if (foot[k] < lo - 0.001f || foot[k] > hi + 0.001f)
                inside = 0;
        }
    }
    Vec3 d;
    if (inside) {
        Vec3_Subtract(p, foot, d);
        return Vec3_Dot(d, d);
    }
    Vec3 da, db;
    Vec3_Subtract(p, a, da);
    Vec3_Subtract(p, b, db);
    float qa = Vec3_Dot(da, da), qb = Vec3_Dot(db, db);
    return qa < qb ? qa : qb;
}

float DistanceSquared(const float *a, const float *b) {
    Vec3 d;
    Vec3_Subtract(b, a, d);
    return Vec3_Dot(d, d);
}

// Tells whether taking this reachability leads the bot into an avoid spot. All distances are
// squared, so they are compared with the squared radius and no root is taken.
int SpotBlocksReach(const AvoidSpot &spot, const float *origin, const AasReachability &reach) {
    float r2 = spot.radius * spot.radius;
    int type = reach.travelType & TRAV_TYPE_MASK;
    float toOrigin = DistanceSquared(spot.origin, origin), toStart = DistanceSquared(spot.origin, reach.start);
    float path = SegmentDistanceSquared(spot.origin, origin, reach.start);
    switch (type) {
    case TRAV_JUMP: case TRAV_WALK_OFF_LEDGE: case TRAV_TELEPORT: case TRAV_ELEVATOR: case TRAV_ROCKET_JUMP:
    case TRAV_BFG_JUMP: case TRAV_GRAPPLE: case TRAV_JUMP_PAD: case TRAV_FUNC_BOB:
        // For these types only the way from the bot to the start is tested. The jump, fall or ride
        // after it isn't a straight walk, so its line would say little about where the bot passes.
        return path < r2 && (path < toOrigin || path < toStart);
    default:
        // Being inside the radius isn't enough: the path must also come closer to the spot than
        // the bot is now. With radius 100, a bot 50 away that walks straight off has path equal to
        // toOrigin, 2500, and may leave.
        if (path < r2 && path < toOrigin)
            return 1;
        // The same rule for the second leg, from start to end, measured against the start.
        float along = SegmentDistanceSquared(spot.origin, reach.start, reach.end);
        return along < r2 && along < toStart;
    }
}

// Picks the reachability out of an area with the lowest total travel time to the goal, or 0 if
// none passes the filters. The look-ahead callers pass null for avoid, spots and flags, so nothing
// is remembered or reported for them. It changes no move state itself; BotMoveTowardGoal records
// the choice.
int BotPickReachability(const float *origin, int area, int lastGoalArea, int lastArea, const MoveState *avoid,
                        const BotGoal *goal, int travelFlags, const AvoidSpot *spots, int numSpots, int *flags) {
    // The area indexes areaSettings next, so it must be in range, and without loaded
    // reachabilities there is nothing to pick.
    if (area <= 0 || area >= aasworld.numAreas || !aasworld.reachability)
        return 0;
    // A bot that already stands in a do-not-enter area, or whose goal lies in one, is allowed to
    // use such areas. Otherwise the filter below could leave it without a way out or in.
    if ((aasworld.areaSettings[area].contents & NAV_CONTENTS_DONOTENTER) ||
        (goal->areanum > 0 && goal->areanum < aasworld.numAreas &&
         (aasworld.areaSettings[goal->areanum].contents & NAV_CONTENTS_DONOTENTER)))
        travelFlags |= TFLAG_DO_NOT_ENTER;
    float now = AAS_CurrentTime();
    int best = 0, bestCost = 0;
    // The list is walked from 0 and ends with 0, which is why reachability number 0 means "none"
    // throughout this code.
    for (int r = AAS_NextAreaReachability(area, 0); r; r = AAS_NextAreaReachability(area, r)) {
        const AasReachability &reach = aasworld.reachability[r];
        // Skips a way that was picked again and again. BotAvoidReach counts the picks; after the
        // fifth within its time window the count is 5, and the next search passes it over until
        // the window ends.
        if (avoid && r == avoid->avoidReach && avoid->avoidReachTime > now && avoid->avoidReachTries > 4)
            continue;
        // Don't turn straight back into the area the bot came from while the goal is the same,
        // which would let it swing between two areas. With a new goal, going back may be right.
        if (reach.areaNumber == lastArea && goal->areanum == lastGoalArea)
            continue;
        int needed = AAS_TravelTypeToFlag(reach.travelType) | AAS_AreaTravelFlags(reach.areaNumber);
        // Every needed bit must be allowed, both for the way of travelling and for the area it
        // leads to; one missing bit rules it out.
        if ((needed & travelFlags) != needed)
            continue;
        // The time from the far end to the goal. 0 means that no route exists under these travel
        // flags.
        int time = AAS_TravelTimeToGoal(reach.areaNumber, reach.end, goal->areanum, travelFlags);
        if (!time)
            continue;
        int blocked = 0;
        for (int s = 0; s < numSpots && !blocked; s++)
            blocked = SpotBlocksReach(spots[s], origin, reach);
        // The flag is raised even if another reachability is chosen in the end, so the game learns
        // that a spot narrowed the choice.
        if (blocked) {
            if (flags)
                *flags |= MRF_AVOID_SPOT;
            continue;
        }
        int cost = time + reach.travelTime;
        // The strict comparison keeps the earlier one when two cost the same.
        if (!best || cost < bestCost) {
            best = r;
            bestCost = cost;
        }
    }
    return best;
}

// Counts repeated picks in a single slot. With 6 seconds, a pick at time 100 stores one try until
// 106; the same pick at 103 makes two tries until 109; at 110 the window is over and the count
// starts again at 1.
void BotAvoidReach(MoveState *ms, int reach, float seconds) {
    float now = AAS_CurrentTime();
    if (reach == ms->avoidReach) {
        ms->avoidReachTries = ms->avoidReachTime > now ? ms->avoidReachTries + 1 : 1;
        ms->avoidReachTime = now + seconds;
    } else if (ms->avoidReachTime <= now) {
        // Another reachability takes the slot only after the old window has ended, so picks made
        // in between don't wipe out the count.
        ms->avoidReach = reach;
        ms->avoidReachTries = 1;
        ms->avoidReachTime = now + seconds;
    }
}

// ---------------------------------------------------------------------------
// [SECTION] Shared checks

void BotTestBlocked(MoveState *ms, const float *dir, int checkBottom, MoveResult *result) {
    Vec3 mins, maxs;
    AAS_PresenceTypeBoundingBox(ms->presenceType, mins, maxs);
    // For a mostly level move the box is lifted by the step height, since the bot walks up
    // anything lower, and its top is lowered by 10. A steep direction keeps the full box.
    if (fabsf(dir[2]) < 0.7f) {
        mins[2] += Setting("sv_step");
        maxs[2] -= 10;
    }
    Vec3 end;
    Vec3_MA(ms->origin, 3, dir, end);
    BspTraceResult trace = AAS_BspTrace(ms->origin, mins, maxs, end, ms->entityNumber, SOLID_CLIP_BODY);
    // Only entities count as blocking. Walls of the level are left to the routing and would
    // otherwise be reported whenever the bot brushes past one.
    if (!trace.startSolid && trace.entityNumber != WORLD_ENTITY && trace.entityNumber != NO_ENTITY) {
        result->blocked = 1;
        result->blockEntity = trace.entityNumber;
        return;
    }
    if (checkBottom && !AAS_AreaReachability(ms->areaNumber)) {
        Vec3 down = {ms->origin[0], ms->origin[1], ms->origin[2] - 3};
        trace = AAS_BspTrace(ms->origin, mins, maxs, down, ms->entityNumber, SOLID_AND_CLIP);
        if (!trace.startSolid && trace.entityNumber != WORLD_ENTITY && trace.entityNumber != NO_ENTITY) {
            result->blocked = 1;
            result->blockEntity = trace.entityNumber;
            result->flags |= MRF_ON_OBSTACLE;
        }
    }
}

// Measures how far ahead the floor drops away, in steps of 8 up to 96 units; 0 means no gap.
// BotWalkTo slows down by the result, and BotMoveAlongDirection jumps or refuses because of it.
float BotMeasureGap(const float *origin, const float *dir, int entity) {
    float step = Setting("sv_step");
    Vec3 below = {origin[0], origin[1], origin[2] - 60};
    AasTrace trace = AAS_TraceBoundingBox(origin, below, NAV_PRESENCE_CROUCH, entity);
    // No floor within 60 units underneath: the gap begins right here. 1 is returned because 0
    // would mean that there is none.
    if (trace.fraction >= 1)
        return 1;
    float h = trace.endPos[2] + 1;
    for (int d = 8; d <= 96; d += 8) {
        // Each probe starts 24 above and ends 56 below the last known floor height. As that height
        // is updated at each step, stairs and slopes aren't taken for gaps.
        Vec3 start, end;
        Vec3_MA(origin, (float)d, dir, start);
        start[2] = h + 24;
        Vec3_Copy(start, end);
        end[2] = h - 56;
        trace = AAS_TraceBoundingBox(start, end, NAV_PRESENCE_CROUCH, entity);
        // The probe begins inside something, such as a wall or higher ground, so there is no drop
        // to measure at this distance.
        if (trace.startSolid)
            continue;
        // With a step height of 18 the floor must fall by more than 26. For h = 100 the probe runs
        // from 124 to 44, and an end below 74 is a gap.
        if (trace.endPos[2] < h - 8 - step) {
            Vec3 water = {trace.endPos[0], trace.endPos[1], trace.endPos[2] - 20};
            // A drop whose point 20 units lower has the content bit 0x20 counts as no gap, and the
            // search ends there.
            return (AAS_BspPointContents(water) & 0x20) ? 0 : (float)d;
        }
        h = trace.endPos[2];
    }
    return 0;
}

// Tests for a ledge that is too high to step on but low enough to jump on, by tracing up, forward
// and down again. On success it has already issued the jump and the move, so a caller must not add
// its own move after a 1.
int BotTestBarrierJump(MoveState *ms, const float *dir, float speed) {
    float step = Setting("sv_step");
    Vec3 up = {ms->origin[0], ms->origin[1], ms->origin[2] + Setting("sv_maxbarrier")};
    AasTrace trace = AAS_TraceBoundingBox(ms->origin, up, NAV_PRESENCE_NORMAL, ms->entityNumber);
    // Less headroom than one step leaves no room to rise over a ledge.
    if (trace.startSolid || trace.endPos[2] - ms->origin[2] < step)
        return 0;
    Vec3 top, flat = {dir[0], dir[1], 0}, ahead;
    Vec3_Copy(trace.endPos, top);
    Vec3_Normalize(flat);
    // Half of what the bot covers in one think at this speed: 0.1 seconds at 400 looks 20 units
    // ahead.
    Vec3_MA(top, 0.5f * ms->thinkTime * speed, flat, ahead);
    trace = AAS_TraceBoundingBox(top, ahead, NAV_PRESENCE_NORMAL, ms->entityNumber);
    if (trace.startSolid)
        return 0;
    Vec3 from, down;
    Vec3_Copy(trace.endPos, from);
    Vec3_Copy(from, down);
    down[2] = ms->origin[2];
    trace = AAS_TraceBoundingBox(from, down, NAV_PRESENCE_NORMAL, ms->entityNumber);
    // The trace back down must end on something at least a step higher than the bot. A full
    // fraction means no ledge, and a lower one can simply be walked up.
    if (trace.startSolid || trace.fraction >= 1 || trace.endPos[2] - ms->origin[2] < step)
        return 0;
    BotActionJump(ms->client);
    BotActionMove(ms->client, flat, speed);
    // Remembered so that BotMoveAlongDirection steers forward once the rise has slowed down.
    ms->moveFlags |= MOVEFLAG_BARRIER_JUMP;
    return 1;
}

// Predicts where the bot will come down to the height of the target and steers by the error. It
// moves a point along the current velocity in steps of 0.1 seconds, at most 50 of them, so 5
// seconds. It returns 0 and leaves dir and speed unset if that height isn't reached.
int BotSteerInAir(const MoveState *ms, const float *velocity, const float *target, float *dir, float *speed) {
    Vec3 point, step;
    Vec3_Copy(ms->origin, point);
    Vec3_Scale(velocity, 0.1f, step);
    float gravity = Setting("sv_gravity");
    for (int i = 0; i < 50; i++) {
        // step is a distance per 0.1 seconds, so gravity counts with 0.1 squared: 800 changes it
        // by 8 per step.
        step[2] -= gravity * 0.01f;
        if (step[2] < 0 && point[2] + step[2] < target[2]) {
            // The share of this step until the target height. At 10 units above the target and a
            // step of -40, t is 0.25, which gives the landing point without overshooting.
            float t = (target[2] - point[2]) / step[2];
            Vec3 at;
            Vec3_MA(point, t, step, at);
            Vec3_Subtract(target, at, dir);
            // The further off the landing, the harder the correction: 10 units give 130, and from
            // 32 units on it stays at 416.
            float length = Vec3_Normalize(dir);
            *speed = Min(length, 32) * 13;
            return 1;
        }
        Vec3_Add(point, step, point);
    }
    return 0;
}

// Issues the move and also reports its direction, so what the game reads in the result matches the
// action. Movers that only jump or stand must set moveDirection themselves.
void MoveWith(MoveState *ms, MoveResult *result, const float *dir, float speed) {
    BotActionMove(ms->client, dir, speed);
    Vec3_Copy(dir, result->moveDirection);
}

// ---------------------------------------------------------------------------
// [SECTION] Platforms

int MoverEntity(int model, float *origin) {
    if (!AAS_MoverOriginByModel(model, origin)) {
        botImport.Print(BOTLIB_PRINT_MESSAGE, "no entity with model %d\n", model);
        return 0;
    }
    return 1;
}

// Tells whether the bot stands on the mover with this brush model. The cheap horizontal test comes
// first, with a margin of 16 for the width of the bot, and the trace then confirms what is really
// underfoot.
int BotStandsOnMover(const MoveState *ms, int model) {
    Vec3 origin, angles = {0, 0, 0}, mins, maxs, modelOrigin;
    if (!MoverEntity(model, origin))
        return 0;
    AAS_BspModelBounds(model, angles, mins, maxs, modelOrigin);
    for (int k = 0; k < 2; k++)
        if (ms->origin[k] < mins[k] + origin[k] - 16 || ms->origin[k] > maxs[k] + origin[k] + 16)
            return 0;
    // A flat box swept from 24 above to 48 below the origin, so that it still meets a lift that
    // moves a little ahead of the bot.
    Vec3 boxMins = {-16, -16, -8}, boxMaxs = {16, 16, 8};
    Vec3 up = {ms->origin[0], ms->origin[1], ms->origin[2] + 24};
    Vec3 down = {ms->origin[0], ms->origin[1], ms->origin[2] - 48};
    BspTraceResult trace = AAS_BspTrace(up, boxMins, boxMaxs, down, ms->entityNumber, SOLID_AND_CLIP);
    if (trace.startSolid || trace.allSolid || trace.entityNumber == NO_ENTITY)
        return 0;
    return AAS_EntityModelNum(trace.entityNumber) == model;
}

// True while the top of the lift is below the start. The model bounds are relative to the mover,
// so its current origin is added: origin -120 with a top of 200 gives 80, which is down for a
// start at 100. A missing mover counts as not down.
int BotPlatDown(const AasReachability &reach) {
    Vec3 origin, angles = {0, 0, 0}, mins, maxs, modelOrigin;
    if (!MoverEntity(reach.faceNumber, origin))
        return 0;
    AAS_BspModelBounds(reach.faceNumber, angles, mins, maxs, modelOrigin);
    return reach.start[2] > origin[2] + maxs[2];
}

void BotPlatCentre(const AasReachability &reach, float *centre) {
    // Zeros are kept if the mover isn't found, and the centre then follows from the model bounds
    // alone.
    Vec3 origin = {0, 0, 0}, angles = {0, 0, 0}, mins, maxs, modelOrigin;
    MoverEntity(reach.faceNumber, origin);
    AAS_BspModelBounds(reach.faceNumber, angles, mins, maxs, modelOrigin);
    for (int k = 0; k < 3; k++)
        centre[k] = (mins[k] + maxs[k]) * 0.5f + origin[k];
    // The height of the start replaces that of the lift, so a bot walking to the centre aims level
    // and not up or down the shaft.
    centre[2] = reach.start[2];
}

// Unpacks the ends of a bobbing platform's path and its present place. The three points differ
// only on the axis of movement, so their distances tell how far it is along its way.
void BotFuncBobStartEnd(const AasReachability &reach, float *start, float *end, float *current) {
    // faceNumber holds two values here, the model in the low 16 bits and the spawnflags above.
    // Using it whole as a model number would fail for a bobber.
    int model = reach.faceNumber & 0xffff, spawnflags = reach.faceNumber >> 16;
    Vec3 origin, angles = {0, 0, 0}, mins, maxs, modelOrigin;
    if (!AAS_MoverOriginByModel(model, origin)) {
        botImport.Print(BOTLIB_PRINT_MESSAGE, "BotFuncBobStartEnd: no entity with model %d\n", model);
        // The callers measure between these points at once, so they must hold values even without
        // a mover.
        Vec3 zero = {0, 0, 0};
        Vec3_Copy(zero, start);
        Vec3_Copy(zero, end);
        Vec3_Copy(zero, current);
        return;
    }
    AAS_BspModelBounds(model, angles, mins, maxs, modelOrigin);
    Vec3 mid;
    Lerp3(mins, maxs, mid);
    Vec3_Copy(mid, start);
    Vec3_Copy(mid, end);
    Vec3_Copy(mid, current);
    // Bit 1 moves along x, bit 2 along y, and neither along z.
    int axis = spawnflags & 1 ? 0 : spawnflags & 2 ? 1 : 2;
    start[axis] = (float)(reach.edgeNumber >> 16);
    // The cast to short brings back the sign of the low half. An edgeNumber of 0x0010FFF0 gives
    // start 16 and end -16; without the cast the end would be 65520.
    end[axis] = (float)(short)(reach.edgeNumber & 0xffff);
    current[axis] = mid[axis] + origin[axis];
}

// ---------------------------------------------------------------------------
// [SECTION] Movers per travel type

void BotWalkTo(MoveState *ms, const float *target, MoveResult *result, int destinationArea, float distance) {
    Vec3 dir;
    Toward(ms->origin, target, dir, 1);
    BotTestBlocked(ms, dir, 1, result);
    // Crouch only within 20 units of the start of an area where a standing bot doesn't fit;
    // ducking earlier would slow the whole approach.
    if (destinationArea > 0 && destinationArea < aasworld.numAreas &&
        !(aasworld.areaSettings[destinationArea].presenceType & NAV_PRESENCE_NORMAL) && distance < 20)
        BotActionCrouch(ms->client);
    float gap = BotMeasureGap(ms->origin, dir, ms->entityNumber);
    float speed;
    if (ms->moveFlags & MOVEFLAG_WALK) {
        BotActionWalk(ms->client);
        // Slower toward an edge: a gap at 8 gives 28 and one at 96 gives 116, against 200 on
        // closed floor. The running case gives 56 and 232 against 400.
        speed = gap ? 20 + gap : 200;
    } else {
        speed = gap ? 40 + 2 * gap : 400;
    }
    MoveWith(ms, result, dir, speed);
}

// Goes to the start first and to the end once within 10 units of it. The distance handed on stays
// the one to the start, which the crouch test in BotWalkTo relies on. It serves in the air as
// well.
MoveResult BotTravelWalk(MoveState *ms, const AasReachability &reach) {
    MoveResult result = {};
    float d = FlatDistance(ms->origin, reach.start);
    BotWalkTo(ms, d < 10 ? reach.end : reach.start, &result, reach.areaNumber, d);
    return result;
}

// Crouches on each step of the way, since standing up in between could catch the bot under the
// ceiling.
MoveResult BotTravelCrouch(MoveState *ms, const AasReachability &reach) {
    MoveResult result = {};
    Vec3 dir;
    Toward(ms->origin, reach.end, dir, 1);
    BotTestBlocked(ms, dir, 1, &result);
    BotActionCrouch(ms->client);
    MoveWith(ms, &result, dir, 400);
    return result;
}

// Slows down toward the start and jumps within 9 units. The speed is 360 from 60 units on and 120
// at 20. BotFinishBarrierJump takes over once the bot is in the air.
MoveResult BotTravelBarrierJump(MoveState *ms, const AasReachability &reach) {
    MoveResult result = {};
    Vec3 dir;
    float d = Toward(ms->origin, reach.start, dir, 1);
    BotTestBlocked(ms, dir, 1, &result);
    if (d < 9) {
        BotActionJump(ms->client);
        Vec3_Copy(dir, result.moveDirection);
    } else {
        MoveWith(ms, &result, dir, 6 * Min(d, 60));
    }
    return result;
}

MoveResult BotFinishBarrierJump(MoveState *ms, const AasReachability &reach) {
    MoveResult result = {};
    // Forward push waits until the upward speed is below 250, so the bot gains height before it
    // presses against the ledge.
    if (ms->velocity[2] < 250) {
        Vec3 dir = {reach.end[0] - ms->origin[0], reach.end[1] - ms->origin[1], 0};
        BotTestBlocked(ms, dir, 1, &result);
        MoveWith(ms, &result, dir, 400);
    }
    return result;
}

// A running jump in two parts: first back to a run-up point, then toward the end with a jump near
// the start. The state between the frames isn't stored; each frame derives it again from where the
// bot is.
MoveResult BotTravelJump(MoveState *ms, const AasReachability &reach, int reachNumber) {
    MoveResult result = {};
    Vec3 landing, runDir;
    AAS_PredictReachabilityLanding(&reach, landing);
    Vec3_Subtract(landing, reach.start, runDir);
    runDir[2] = 0;
    Vec3_Normalize(runDir);
    Vec3 runUp;
    Vec3_MA(reach.start, 80, runDir, runUp);
    // Looks for the furthest run-up, in steps of 10, that stays in the area where the reachability
    // was picked. If the point at 50 lies outside, the run-up is at 40; if already the one at 10
    // does, it is the start itself.
    for (int d = 10; d <= 80; d += 10) {
        Vec3 p;
        Vec3_MA(reach.start, (float)d, runDir, p);
        // Lifted a little so that the point lies inside the area and not on its floor.
        p[2] += 2;
        if (AAS_PointAreaNum(p) != ms->reachAreaNumber) {
            Vec3_MA(reach.start, (float)(d - 10), runDir, runUp);
            break;
        }
    }
    Vec3 fromStart, fromRun;
    Toward(reach.start, ms->origin, fromStart, 0);
    float toRun = Toward(runUp, ms->origin, fromRun, 0);
    // A dot product near -1 means that start and run-up lie on opposite sides of the bot, so it is
    // between them and already running. Otherwise it goes to the run-up until within 5 units, and
    // then turns around.
    if (Vec3_Dot(fromStart, fromRun) >= -0.8f && toRun >= 5) {
        Vec3 dir;
        float d = Toward(ms->origin, runUp, dir, 1);
        MoveWith(ms, &result, dir, 5 * Min(d, 80));
        return result;
    }
    Vec3 dir;
    Toward(ms->origin, reach.end, dir, 1);
    float d = FlatDistance(ms->origin, reach.start);
    // Jump at once within 24 units of the start, and use the delayed jump from 24 to 32; further
    // out the bot just runs.
    if (d < 24)
        BotActionJump(ms->client);
    else if (d < 32)
        BotActionDelayedJump(ms->client);
    MoveWith(ms, &result, dir, 600);
    // Tells BotFinishJump that this jump was begun on purpose. A new pick in BotMoveTowardGoal
    // clears it.
    ms->jumpReach = reachNumber;
    return result;
}

MoveResult BotFinishJump(MoveState *ms, const AasReachability &reach, int reachNumber) {
    MoveResult result = {};
    // In the air without having started this jump, for instance after a push or a fall: leave the
    // bot alone.
    if (ms->jumpReach != reachNumber)
        return result;
    Vec3 dir, along;
    float d = Toward(ms->origin, reach.end, dir, 1);
    Toward(reach.start, reach.end, along, 1);
    // Keep pushing until the bot is past the end and within 24 units of it. More push from there
    // would turn it back in the air.
    if (Vec3_Dot(dir, along) >= -0.5f || d >= 24)
        MoveWith(ms, &result, dir, 800);
    return result;
}

// Climbs by looking along the ladder and pressing forward. It serves on the ground and in the air,
// because a climbing bot may be in either state.
MoveResult BotTravelLadder(MoveState *ms, const AasReachability &reach) {
    MoveResult result = {};
    Vec3 dir, view;
    Toward(ms->origin, reach.end, dir, 0);
    // Tripling the height part tilts the view more steeply up or down than the straight line to
    // the end.
    Vec3 look = {dir[0], dir[1], dir[2] * 3};
    Vec3_ToAngles(look, view);
    Vec3_Copy(view, result.idealViewAngles);
    result.flags |= MRF_VIEW_SET;
    BotActionMoveForward(ms->client);
    // A speed of 0 leaves the movement to the forward action; the call is still needed for the
    // reported direction.
    MoveWith(ms, &result, dir, 0);
    return result;
}

MoveResult BotTravelWalkOffLedge(MoveState *ms, const AasReachability &reach) {
    MoveResult result = {};
    Vec3 dir;
    Toward(ms->origin, reach.start, dir, 1);
    BotTestBlocked(ms, dir, 1, &result);
    float d = FlatDistance(ms->origin, reach.start), length = FlatDistance(reach.start, reach.end);
    float speed;
    // Near the edge the aim changes from the start to the end, and the speed is chosen so that the
    // fall carries the bot there. An almost straight drop takes 100; otherwise it is computed,
    // with 400 if no speed can be found.
    if (d < 48) {
        Toward(ms->origin, reach.end, dir, 1);
        if (length < 20)
            speed = 100;
        else if (!AAS_JumpHorizontalSpeed(0, reach.start, reach.end, &speed))
            speed = 400;
    } else {
        // For a straight drop the bot brakes as it comes near: 400 from 64 units on, and 336 at
        // 48.
        speed = length < 20 ? 4 * Min(d, 64) + 144 : 400;
    }
    BotTestBlocked(ms, dir, 1, &result);
    MoveWith(ms, &result, dir, speed);
    return result;
}

// Air control toward a target, else the flat direction to it at 400.
void BotSteerOrHead(MoveState *ms, const float *target, MoveResult *result) {
    Vec3 dir;
    float speed;
    if (!BotSteerInAir(ms, ms->velocity, target, dir, &speed)) {
        Vec3 flat = {target[0] - ms->origin[0], target[1] - ms->origin[1], 0};
        Vec3_Copy(flat, dir);
        speed = 400;
    }
    MoveWith(ms, result, dir, speed);
}

MoveResult BotFinishWalkOffLedge(MoveState *ms, const AasReachability &reach) {
    MoveResult result = {};
    Vec3 dir, target;
    float d = Toward(ms->origin, reach.end, dir, 1);
    BotTestBlocked(ms, dir, 1, &result);
    Vec3_Copy(reach.end, target);
    // While more than 16 units away, aim 16 beyond the end, so the bot comes down on the ground
    // there and not on its rim.
    if (d > 16)
        Vec3_MA(target, 16, dir, target);
    BotSteerOrHead(ms, target, &result);
    return result;
}

// Swims in all three dimensions toward the start, with the view along the way. Crossing into the
// next area makes BotMoveTowardGoal pick again, so the end needs no handling.
MoveResult BotTravelSwim(MoveState *ms, const AasReachability &reach) {
    MoveResult result = {};
    Vec3 dir;
    Toward(ms->origin, reach.start, dir, 0);
    BotTestBlocked(ms, dir, 1, &result);
    MoveWith(ms, &result, dir, 400);
    Vec3_ToAngles(dir, result.idealViewAngles);
    result.flags |= MRF_SWIM_VIEW;
    return result;
}

// Spreads a fraction from 0 to 1 over -range to range: 0.75 with a range of 40 gives 20.
float Jitter(float range) { return (BotLibRandomFraction() * 2 - 1) * range; }

MoveResult BotTravelWaterJump(MoveState *ms, const AasReachability &reach) {
    MoveResult result = {};
    Vec3 dir;
    Vec3_Subtract(reach.end, ms->origin, dir);
    float d = Vec3_Length(dir);
    // The aim is raised by between -25 and 55 units, different on each step, so a bot that fails
    // to get out doesn't repeat the same attempt.
    dir[2] += 15 + Jitter(40);
    Vec3_Normalize(dir);
    BotActionMoveForward(ms->client);
    // The upward push comes only within 40 units of the end, where the bot is at the edge.
    if (d < 40)
        BotActionMoveUp(ms->client);
    Vec3_ToAngles(dir, result.idealViewAngles);
    result.flags |= MRF_VIEW_SET;
    Vec3_Copy(dir, result.moveDirection);
    return result;
}

MoveResult BotFinishWaterJump(MoveState *ms, const AasReachability &reach) {
    MoveResult result = {};
    // While the water jump itself carries the bot, no input is given.
    if (ms->moveFlags & MOVEFLAG_WATER_JUMP)
        return result;
    // Helps only while one of the 0x38 content bits is found 32 units below; past that the bot is
    // clear and gets no more push.
    Vec3 below = {ms->origin[0], ms->origin[1], ms->origin[2] - 32};
    if (!(AAS_BspPointContents(below) & 0x38))
        return result;
    Vec3 dir;
    Vec3_Subtract(reach.end, ms->origin, dir);
    dir[0] += Jitter(10);
    dir[1] += Jitter(10);
    dir[2] += 70 + Jitter(10);
    MoveWith(ms, &result, dir, 400);
    Vec3_ToAngles(dir, result.idealViewAngles);
    result.flags |= MRF_VIEW_SET;
    return result;
}

MoveResult BotTravelTeleport(MoveState *ms, const AasReachability &reach) {
    MoveResult result = {};
    // Already through: walking on toward the start would lead the bot away from where it came out.
    if (ms->moveFlags & MOVEFLAG_TELEPORTED)
        return result;
    Vec3 dir;
    // The height counts only when swimming, as a walking bot can't follow it.
    float d = Toward(ms->origin, reach.start, dir, !Swimming(ms));
    BotTestBlocked(ms, dir, 1, &result);
    MoveWith(ms, &result, dir, d < 30 ? 200 : 400);
    if (Swimming(ms))
        result.flags |= MRF_SWIM_VIEW;
    return result;
}

// Approaching a lift's start while it is elsewhere (steps shared by plats and bobbers).
void BotApproachLift(MoveState *ms, const AasReachability &reach, int down, const float *centre, int waitType,
                     MoveResult *result) {
    float toStart = Distance3(ms->origin, reach.start);
    int swimming = Swimming(ms);
    Vec3 dir;
    // Close to the start: step up to it, then force a new choice. A time of 0 is in the past, so
    // BotMoveTowardGoal picks again on its next step.
    if (toStart < 64) {
        float s = Min(toStart, 60);
        Vec3_Subtract(reach.start, ms->origin, dir);
        if ((swimming || !BotTestBarrierJump(ms, dir, 50)) && s > 0.8333333f)
            MoveWith(ms, result, dir, 6 * s);
        Vec3_Copy(dir, result->moveDirection);
        if (swimming)
            result->flags |= MRF_SWIM_VIEW;
        ms->reachabilityTime = 0;
        return;
    }
    // The lift isn't at the start, so go there and report the wait. The wait type tells the game
    // whether it is for a plat or a bobber.
    if (!down) {
        float d = Toward(ms->origin, reach.start, dir, !swimming);
        BotTestBlocked(ms, dir, 0, result);
        if (swimming)
            result->flags |= MRF_SWIM_VIEW;
        else if (!BotTestBarrierJump(ms, dir, 50) && 6 * Min(d, 60) > 0.8333333f)
            MoveWith(ms, result, dir, 6 * Min(d, 60));
        result->type = waitType;
        result->flags |= MRF_WAITING;
        return;
    }
    Vec3 toCentre, toStartDir;
    float dc = Toward(ms->origin, centre, toCentre, !swimming);
    float ds = Toward(ms->origin, reach.start, toStartDir, !swimming);
    float d = ds;
    // The lift is here. Go straight to its centre when the bot is at the start, is nearer to the
    // centre, or stands between the two; else go by the start. With 40 to the start and 30 to the
    // centre, the centre is taken.
    if (ds < 20 || dc < ds || Vec3_Dot(toCentre, toStartDir) < 0) {
        Vec3_Copy(toCentre, dir);
        d = dc;
    } else {
        Vec3_Copy(toStartDir, dir);
    }
    BotTestBlocked(ms, dir, 0, result);
    if (swimming)
        result->flags |= MRF_SWIM_VIEW;
    else if (!BotTestBarrierJump(ms, dir, 50))
        MoveWith(ms, result, dir, 6 * Min(d, 60));
}

void BotWalkToCentre(MoveState *ms, const float *centre, MoveResult *result) {
    Vec3 dir;
    float d = Toward(ms->origin, centre, dir, 1);
    // Within 10 units the bot stands still, as more moves would make it swing around the centre.
    // Further off the speed is 4 per unit, up to 400.
    if (d > 10)
        MoveWith(ms, result, dir, 4 * Min(d, 100));
    Vec3_Copy(dir, result->moveDirection);
}

void BotHeadForEnd(MoveState *ms, const AasReachability &reach, MoveResult *result) {
    Vec3 dir;
    Toward(ms->origin, reach.end, dir, 1);
    // The lift may stop a little below the floor, so a barrier jump is tried first. It issues its
    // own move, hence the condition.
    if (!BotTestBarrierJump(ms, dir, 100))
        MoveWith(ms, result, dir, 400);
    Vec3_Copy(dir, result->moveDirection);
}

// Two phases, told apart by whether the bot stands on the lift. On it, it stays at the centre
// during the ride and walks off at the top; before that it approaches or waits.
MoveResult BotTravelElevator(MoveState *ms, const AasReachability &reach) {
    MoveResult result = {};
    Vec3 centre;
    BotPlatCentre(reach, centre);
    if (BotStandsOnMover(ms, reach.faceNumber)) {
        // Ride until the end is less than a barrier's height away, 32 by default; from there the
        // bot can walk or jump off.
        if (fabsf(ms->origin[2] - reach.end[2]) >= Setting("sv_maxbarrier"))
            BotWalkToCentre(ms, centre, &result);
        else
            BotHeadForEnd(ms, reach, &result);
        return result;
    }
    BotApproachLift(ms, reach, BotPlatDown(reach), centre, MRT_WAIT_ELEVATOR, &result);
    return result;
}

// In the air over a lift, the nearer height decides. With start 0 and end 200, a bot at 60 is
// nearer the start and goes back to the centre; at 150 it goes for the end.
MoveResult BotFinishElevator(MoveState *ms, const AasReachability &reach) {
    MoveResult result = {};
    Vec3 centre, dir;
    BotPlatCentre(reach, centre);
    const float *target = fabsf(reach.end[2] - ms->origin[2]) > fabsf(reach.start[2] - ms->origin[2]) ? centre
                                                                                                   : reach.end;
    Toward(ms->origin, target, dir, 1);
    MoveWith(ms, &result, dir, 300);
    return result;
}

// Like BotTravelElevator, but a bobber never rests, so its measured place decides: within 24 of
// its far end the bot gets off, and within 16 of its near end it may board.
MoveResult BotTravelFuncBob(MoveState *ms, const AasReachability &reach) {
    MoveResult result = {};
    Vec3 start, end, current;
    BotFuncBobStartEnd(reach, start, end, current);
    if (BotStandsOnMover(ms, reach.faceNumber & 0xffff)) {
        if (Distance3(current, end) < 24)
            BotHeadForEnd(ms, reach, &result);
        else
            BotWalkToCentre(ms, current, &result);
        return result;
    }
    BotApproachLift(ms, reach, Distance3(current, start) <= 16, current, MRT_WAIT_BOBBER, &result);
    return result;
}

// Used in the air near a bobber. With the platform within 16 of its far end the bot heads for the
// end, else it follows the platform's present centre.
MoveResult BotFinishFuncBob(MoveState *ms, const AasReachability &reach) {
    MoveResult result = {};
    Vec3 start, end, current, dir;
    BotFuncBobStartEnd(reach, start, end, current);
    int swimming = Swimming(ms);
    if (Distance3(current, end) < 16) {
        float d = Toward(ms->origin, reach.end, dir, !swimming);
        if (6 * Min(d, 60) > 0.8333333f)
            MoveWith(ms, &result, dir, 6 * Min(d, 60));
        Vec3_Copy(dir, result.moveDirection);
        if (swimming)
            result.flags |= MRF_SWIM_VIEW;
    } else {
        float d = Toward(ms->origin, current, dir, !swimming);
        if (d > 5)
            MoveWith(ms, &result, dir, 4 * Min(d, 100));
    }
    return result;
}

// The shorter turn between two angles: 350 and 10 differ by 340, which becomes -20. Without this,
// an aim across north would seem far off.
float AngleDifference(float a, float b) {
    float d = a - b;
    while (d > 180)
        d -= 360;
    while (d < -180)
        d += 360;
    return d;
}

// Walks to the start while looking straight down, then jumps and fires in the same frame so that
// the blast adds to the jump. The caller names the setting with the weapon index, so one mover
// serves both weapons.
MoveResult BotTravelWeaponJump(MoveState *ms, const AasReachability &reach, int reachNumber, const char *weapon) {
    MoveResult result = {};
    Vec3 dir;
    float d = Toward(ms->origin, reach.start, dir, 1);
    Vec3 wanted;
    Vec3_ToAngles(dir, wanted);
    wanted[0] = 90;
    float pitch = ms->viewAngles[0];
    if (pitch < -90)
        pitch = -270 - pitch;
    else if (pitch > 270)
        pitch = 450 - pitch;
    // Place, pitch and turn must all fit. Firing earlier would waste the blast or send the bot off
    // sideways.
    if (d < 5 && fabsf(pitch - 90) < 5 && fabsf(AngleDifference(ms->viewAngles[1], wanted[1])) < 5) {
        Toward(ms->origin, reach.end, dir, 1);
        BotActionJump(ms->client);
        BotActionAttack(ms->client);
        MoveWith(ms, &result, dir, 800);
        ms->jumpReach = reachNumber;
    } else {
        MoveWith(ms, &result, dir, 5 * Min(d, 80));
    }
    // dir may now point to the end and not to the start, so the view is computed again before it
    // is sent.
    Vec3_ToAngles(dir, wanted);
    wanted[0] = 90;
    BotActionView(ms->client, wanted);
    result.weapon = (int)Setting(weapon);
    BotActionSelectWeapon(ms->client, result.weapon);
    Vec3_Copy(wanted, result.idealViewAngles);
    // View and weapon are part of the move here, so both flags ask the game not to choose its own.
    result.flags |= MRF_MOVE_VIEW | MRF_MOVE_WEAPON;
    return result;
}

MoveResult BotFinishWeaponJump(MoveState *ms, const AasReachability &reach, int reachNumber) {
    MoveResult result = {};
    // Steer only if the bot fired for this reachability; another cause of being in the air is left
    // alone.
    if (ms->jumpReach == reachNumber)
        BotSteerOrHead(ms, reach.end, &result);
    return result;
}

// Just walks onto the pad, which does the rest; BotMoveTowardGoal then recognizes the flight.
MoveResult BotTravelJumpPad(MoveState *ms, const AasReachability &reach) {
    MoveResult result = {};
    Vec3 dir = {reach.start[0] - ms->origin[0], reach.start[1] - ms->origin[1], 0};
    BotTestBlocked(ms, dir, 1, &result);
    MoveWith(ms, &result, dir, 400);
    return result;
}

MoveResult BotFinishJumpPad(MoveState *ms, const AasReachability &reach) {
    MoveResult result = {};
    Vec3 dir;
    float speed;
    // The steps of BotSteerOrHead are repeated here because the chosen direction must be tested
    // for obstacles before the move is issued.
    if (!BotSteerInAir(ms, ms->velocity, reach.end, dir, &speed)) {
        Vec3 flat = {reach.end[0] - ms->origin[0], reach.end[1] - ms->origin[1], 0};
        Vec3_Copy(flat, dir);
        speed = 400;
    }
    BotTestBlocked(ms, dir, 1, &result);
    MoveWith(ms, &result, dir, speed);
    return result;
}

// Looks through the entities for a flying or attached hook. The loop starts at 0 and ends when the
// next number is 0.
int GrappleMissileExists(void) {
    int missile = (int)Setting("entitytypemissile"), grapple = (int)Setting("weapindex_grapple");
    for (int ent = AAS_NextValidEntity(0); ent; ent = AAS_NextValidEntity(ent)) {
        AasEntityInfo info;
        AAS_EntityInfo(ent, &info);
        if (info.type == missile && info.weapon == grapple)
            return 1;
    }
    return 0;
}

// Only the offhand hook needs a command to let go. As a weapon it is held by the attack action, so
// leaving that out releases it.
void BotGrappleOff(MoveState *ms) {
    if (Setting("offhandgrapple"))
        BotActionCommand(ms->client, BotLibVarString("cmd_grappleoff"));
}

// A small state machine kept in the move flags. Without a flag the bot lines up and fires; with
// GRAPPLE_ACTIVE it holds the hook while it gets closer; with GRAPPLE_RESET it has let go and
// waits for a new choice. It is called both on the ground and in the air.
MoveResult BotTravelGrapple(MoveState *ms, const AasReachability &reach) {
    MoveResult result = {};
    float now = AAS_CurrentTime();
    // The flag also makes BotMoveTowardGoal drop this reachability on the ground, and is cleared
    // there with the next pick.
    if (ms->moveFlags & MOVEFLAG_GRAPPLE_RESET) {
        BotGrappleOff(ms);
        ms->moveFlags &= ~MOVEFLAG_GRAPPLE_ACTIVE;
        return result;
    }
    int offhand = Setting("offhandgrapple") != 0;
    if (!offhand) {
        result.flags |= MRF_MOVE_WEAPON;
        result.weapon = (int)Setting("weapindex_grapple");
    }
    if (ms->moveFlags & MOVEFLAG_GRAPPLE_ACTIVE) {
        float d = FlatDistance(ms->origin, reach.end);
        int keep;
        if ((ms->moveFlags & MOVEFLAG_GRAPPLE_PULL) || GrappleMissileExists()) {
            // Near the end the bot must still gain at least 1 unit per step, else it has arrived
            // or hangs, and the hook is let go.
            if (d < 48) {
                keep = d <= ms->lastGrappleDistance - 1;
            } else if (!(ms->moveFlags & MOVEFLAG_GRAPPLE_PULL) || d <= ms->lastGrappleDistance - 2) {
                ms->grappleVisibleTime = now;
                keep = 1;
            } else {
                keep = now - ms->grappleVisibleTime <= 0.4f;
            }
        } else {
            keep = now - ms->grappleVisibleTime <= 0.4f;
        }
        if (keep) {
            if (!offhand)
                BotActionAttack(ms->client);
            ms->lastGrappleDistance = d;
        } else {
            BotGrappleOff(ms);
            // Expires the reachability as well, so the bot doesn't fire again at the same spot
            // from where it dropped.
            ms->reachabilityTime = 0;
            ms->moveFlags |= MOVEFLAG_GRAPPLE_RESET;
            ms->moveFlags &= ~MOVEFLAG_GRAPPLE_ACTIVE;
        }
        return result;
    }
    ms->grappleVisibleTime = now;
    Vec3 eye, look, wanted;
    // Aim from the eye, not the origin; the shot and the trace below start there.
    Vec3_Add(ms->origin, ms->viewOffset, eye);
    Vec3_Subtract(reach.end, eye, look);
    Vec3_ToAngles(look, wanted);
    Vec3_Copy(wanted, result.idealViewAngles);
    result.flags |= MRF_VIEW_SET;
    Vec3 dir;
    float d = Toward(ms->origin, reach.start, dir, !Swimming(ms));
    // Fires only from within 5 units of the start and with both angles within 2 degrees, since the
    // hook flies straight and a small error grows with the distance.
    if (d < 5) {
        if (fabsf(AngleDifference(ms->viewAngles[0], wanted[0])) < 2 &&
            fabsf(AngleDifference(ms->viewAngles[1], wanted[1])) < 2) {
            BspTraceResult trace = AAS_BspTrace(eye, nullptr, nullptr, reach.end, ms->entityNumber, 1);
            // The line must reach to within 16 units of the end. If something is in between, the
            // move fails and no hook is fired.
            if (Distance3(trace.endPosition, reach.end) > 16) {
                result.failure = 1;
            } else {
                if (offhand)
                    BotActionCommand(ms->client, BotLibVarString("cmd_grappleon"));
                else
                    BotActionAttack(ms->client);
                ms->moveFlags |= MOVEFLAG_GRAPPLE_ACTIVE;
                // Larger than any real distance, so the first comparison in the active state
                // counts as a gain.
                ms->lastGrappleDistance = 999999;
            }
        }
    } else {
        BotTestBlocked(ms, dir, 1, &result);
        MoveWith(ms, &result, dir, d < 70 ? 4 * d : 400);
    }
    // The bot has wandered out of the area where this way was picked, so the line-up no longer
    // holds; expire it.
    if (ms->areaNumber && ms->areaNumber != ms->reachAreaNumber)
        ms->reachabilityTime = 0;
    return result;
}

// The travel mover (on the ground, swimming or at a ladder); 0 for a type without one.
int BotTravel(MoveState *ms, const AasReachability &reach, int number, MoveResult *result) {
    // The mask strips the extra bits a travel type may carry, which would otherwise send a known
    // type to the default.
    switch (reach.travelType & TRAV_TYPE_MASK) {
    case TRAV_WALK: *result = BotTravelWalk(ms, reach); return 1;
    case TRAV_CROUCH: *result = BotTravelCrouch(ms, reach); return 1;
    case TRAV_BARRIER_JUMP: *result = BotTravelBarrierJump(ms, reach); return 1;
    case TRAV_JUMP: *result = BotTravelJump(ms, reach, number); return 1;
    case TRAV_LADDER: *result = BotTravelLadder(ms, reach); return 1;
    case TRAV_WALK_OFF_LEDGE: *result = BotTravelWalkOffLedge(ms, reach); return 1;
    case TRAV_SWIM: *result = BotTravelSwim(ms, reach); return 1;
    case TRAV_WATER_JUMP: *result = BotTravelWaterJump(ms, reach); return 1;
    case TRAV_TELEPORT: *result = BotTravelTeleport(ms, reach); return 1;
    case TRAV_ELEVATOR: *result = BotTravelElevator(ms, reach); return 1;
    case TRAV_ROCKET_JUMP: *result = BotTravelWeaponJump(ms, reach, number, "weapindex_rocketlauncher"); return 1;
    case TRAV_BFG_JUMP: *result = BotTravelWeaponJump(ms, reach, number, "weapindex_bfg10k"); return 1;
    case TRAV_GRAPPLE: *result = BotTravelGrapple(ms, reach); return 1;
    case TRAV_JUMP_PAD: *result = BotTravelJumpPad(ms, reach); return 1;
    case TRAV_FUNC_BOB: *result = BotTravelFuncBob(ms, reach); return 1;
    default: return 0;
    }
}

// The finishing mover (in the air); -1 for the types that have none by design.
int BotFinish(MoveState *ms, const AasReachability &reach, int number, MoveResult *result) {
    // Walking, ladders, swimming and the grapple use the same mover as on the ground. The other
    // types need different input once the bot has left it.
    switch (reach.travelType & TRAV_TYPE_MASK) {
    case TRAV_WALK: *result = BotTravelWalk(ms, reach); return 1;
    case TRAV_CROUCH: case TRAV_TELEPORT: return -1;
    case TRAV_BARRIER_JUMP: *result = BotFinishBarrierJump(ms, reach); return 1;
    case TRAV_JUMP: *result = BotFinishJump(ms, reach, number); return 1;
    case TRAV_LADDER: *result = BotTravelLadder(ms, reach); return 1;
    case TRAV_WALK_OFF_LEDGE: *result = BotFinishWalkOffLedge(ms, reach); return 1;
    case TRAV_SWIM: *result = BotTravelSwim(ms, reach); return 1;
    case TRAV_WATER_JUMP: *result = BotFinishWaterJump(ms, reach); return 1;
    case TRAV_ELEVATOR: *result = BotFinishElevator(ms, reach); return 1;
    case TRAV_ROCKET_JUMP: case TRAV_BFG_JUMP: *result = BotFinishWeaponJump(ms, reach, number); return 1;
    case TRAV_GRAPPLE: *result = BotTravelGrapple(ms, reach); return 1;
    case TRAV_JUMP_PAD: *result = BotFinishJumpPad(ms, reach); return 1;
    case TRAV_FUNC_BOB: *result = BotFinishFuncBob(ms, reach); return 1;
    default: return 0;
    }
}

// ---------------------------------------------------------------------------
// [SECTION] One movement step

void BotMoveInGoalArea(MoveState *ms, const BotGoal *goal, MoveResult *result) {
    int swimming = Swimming(ms);
    Vec3 dir;
    float d = Toward(ms->origin, goal->origin, dir, !swimming);
    result->travelType = swimming ? TRAV_SWIM : TRAV_WALK;
    BotTestBlocked(ms, dir, 1, result);
    // Slows to 4 per unit, so 200 at 50 units, and stops within 2.5 to avoid trembling around the
    // spot.
    BotActionMove(ms->client, dir, d < 2.5f ? 0 : 4 * Min(d, 100));
    Vec3_Copy(dir, result->moveDirection);
    if (swimming) {
        Vec3_ToAngles(dir, result->idealViewAngles);
        result->flags |= MRF_SWIM_VIEW;
    }
    // Clears the route memory, so that the next goal starts with a free choice and isn't kept from
    // going back. The origin is stored here because the caller returns right after.
    ms->lastReachNumber = 0;
    ms->lastAreaNumber = 0;
    ms->lastGoalAreaNumber = goal->areanum;
    Vec3_Copy(ms->origin, ms->lastOrigin);
}

void BotBlockedOn(MoveResult *result, int entity) {
    result->flags |= MRF_ON_OBSTACLE;
    result->blocked = 1;
    result->blockEntity = entity;
}

// Standing on a mover: 1 when the step ends here.
int BotOnMover(MoveState *ms, MoveResult *result) {
    Vec3 mins, maxs;
    AAS_PresenceTypeBoundingBox(ms->presenceType, mins, maxs);
    Vec3 down = {ms->origin[0], ms->origin[1], ms->origin[2] - 3};
    BspTraceResult trace = AAS_BspTrace(ms->origin, mins, maxs, down, ms->entityNumber, SOLID_AND_CLIP);
    int ent = trace.entityNumber;
    if (ent == WORLD_ENTITY || ent == NO_ENTITY || ent < 0)
        return 0;
    int model = AAS_EntityModelindex(ent);
    // Beyond the table, so its type can't be looked up.
    if (model > 255)
        return 0;
    int type = model >= 0 ? moverTypes[model] : 0;
    if (type == MOVER_FUNC_PLAT || type == MOVER_FUNC_BOBBING) {
        int travel = type == MOVER_FUNC_PLAT ? TRAV_ELEVATOR : TRAV_FUNC_BOB;
        int kept = 0;
        if (ms->lastReachNumber) {
            const AasReachability &last = aasworld.reachability[ms->lastReachNumber];
            // A bobber's number is packed with its spawnflags and must be masked before it is
            // compared.
            int lastModel = travel == TRAV_FUNC_BOB ? (last.faceNumber & 0xffff) : last.faceNumber;
            kept = (last.travelType & TRAV_TYPE_MASK) == travel && lastModel == model;
        }
        if (!kept) {
            // The bot got on without having planned it. Taking the lift's first reachability makes
            // the movers ride it properly, and it gets a fresh time like a normal pick.
            int r = AAS_NextReachabilityOfMover(0, model);
            if (!r) {
                if (botDeveloper)
                    botImport.Print(BOTLIB_PRINT_MESSAGE, type == MOVER_FUNC_PLAT
                                                              ? "client %d: on func_plat without reachability\n"
                                                              : "client %d: on func_bobbing without reachability\n",
                                    ms->client);
                BotBlockedOn(result, ent);
                return 1;
            }
            ms->lastReachNumber = r;
            ms->reachabilityTime = AAS_CurrentTime() + ReachabilityDuration(aasworld.reachability[r].travelType);
        }
        // The step goes on. BotMoveTowardGoal uses these flags to keep the ride alive and passes
        // them on to the game.
        result->flags |= type == MOVER_FUNC_PLAT ? MRF_ON_PLAT : MRF_ON_BOBBER;
        return 0;
    }
    if (type == MOVER_FUNC_DOOR || type == MOVER_FUNC_STATIC) {
        // If a usable area is found here, the routing knows this surface, and the bot may walk on
        // it as on floor.
        if (!AAS_AreaReachability(BotFuzzyPointArea(ms->origin))) {
            BotBlockedOn(result, ent);
            return 1;
        }
        return 0;
    }
    BotBlockedOn(result, ent);
    return 1;
}

// One movement step. It settles the physical state, keeps or picks a reachability, and lets one
// mover issue the actions; on the ground, in water or at a ladder a travel mover, in the air a
// finishing one. The state must have been refreshed with BotMoveStateInit first, since origin,
// velocity and think time come from there.
void BotMoveTowardGoal(MoveResult *result, int handle, BotGoal *goal, int travelFlags) {
    // Clears the result up to weapon, before the handle is checked, so a bad handle still gives a
    // clean answer. The early returns leave weapon as the caller had it.
    memset(result, 0, offsetof(MoveResult, weapon));
    MoveState *ms = BotMoveStateFromHandle(handle);
    if (!ms)
        return;
    float now = AAS_CurrentTime();
    int lastIsGrapple = ms->lastReachNumber &&
                        (aasworld.reachability[ms->lastReachNumber].travelType & TRAV_TYPE_MASK) == TRAV_GRAPPLE;
    // The route no longer uses the hook but it may still be out, so let it go before anything
    // else; it would drag the bot off its new way.
    if (!lastIsGrapple && ((ms->moveFlags & MOVEFLAG_GRAPPLE_ACTIVE) || ms->grappleVisibleTime != 0)) {
        BotGrappleOff(ms);
        ms->grappleVisibleTime = 0;
        ms->moveFlags &= ~MOVEFLAG_GRAPPLE_ACTIVE;
    }
    if (!goal) {
        result->failure = 1;
        return;
    }
    // The ground flag isn't cleared here: the game may have set it through BotMoveStateInit, and
    // the trace below can only add it.
    ms->moveFlags &= ~(MOVEFLAG_SWIMMING | MOVEFLAG_AGAINST_LADDER);
    if (AAS_StandingOnGround(ms->origin, ms->presenceType, ms->entityNumber))
        ms->moveFlags |= MOVEFLAG_ON_GROUND;
    // Must run before the reachability is looked at, because it may replace the last one with that
    // of the lift.
    if ((ms->moveFlags & MOVEFLAG_ON_GROUND) && BotOnMover(ms, result))
        return;
    if (AAS_InLiquid(ms->origin))
        ms->moveFlags |= MOVEFLAG_SWIMMING;
    if (AAS_TouchingLadderFace(ms->origin))
        ms->moveFlags |= MOVEFLAG_AGAINST_LADDER;
    if (ms->moveFlags & (MOVEFLAG_ON_GROUND | MOVEFLAG_SWIMMING | MOVEFLAG_AGAINST_LADDER)) {
        ms->areaNumber = BotFuzzyPointArea(ms->origin);
        if (!ms->areaNumber) {
            result->failure = 1;
            result->type = MRT_NO_AREA;
            result->blocked = 1;
            return;
        }
        if (ms->areaNumber == goal->areanum) {
            BotMoveInGoalArea(ms, goal, result);
            return;
        }
        int reach = ms->lastReachNumber;
        if (reach) {
            const AasReachability &last = aasworld.reachability[reach];
            int type = last.travelType & TRAV_TYPE_MASK;
            // A kept way must still be allowed by the travel flags, which can change from frame to
            // frame. What else ends it depends on its type.
            int keep = (AAS_TravelTypeToFlag(last.travelType) & travelFlags) != 0;
            if (keep && type == TRAV_GRAPPLE) {
                keep = ms->reachabilityTime >= now && !(ms->moveFlags & MOVEFLAG_GRAPPLE_RESET);
            } else if (keep && (type == TRAV_ELEVATOR || type == TRAV_FUNC_BOB)) {
                // While the bot is riding, the time is pushed forward, so a slow lift doesn't
                // expire halfway. The ride ends when the bot reaches the area it leads to.
                if (result->flags & (MRF_ON_PLAT | MRF_ON_BOBBER))
                    ms->reachabilityTime = now + 5;
                keep = ms->areaNumber != last.areaNumber && ms->reachabilityTime >= now;
            } else if (keep) {
                // Other ways are kept only for the same goal, within their time, and while the bot
                // stays in the area where it took them. Entering a new area thus leads to a new
                // pick.
                keep = goal->areanum == ms->lastGoalAreaNumber && ms->reachabilityTime >= now &&
                       ms->areaNumber == ms->lastAreaNumber;
            }
            if (!keep)
                reach = 0;
        }
        int flags = 0;
        if (!reach) {
            reach = BotPickReachability(ms->origin, ms->areaNumber, ms->lastGoalAreaNumber, ms->lastAreaNumber, ms,
                                        goal, travelFlags, ms->avoidSpots, ms->numAvoidSpots, &flags);
            ms->moveFlags &= ~MOVEFLAG_GRAPPLE_RESET;
            // A fresh choice starts clean: no jump begun, and the present area remembered for the
            // run-up and grapple checks.
            ms->jumpReach = 0;
            ms->reachAreaNumber = ms->areaNumber;
            if (reach) {
                ms->reachabilityTime = now + ReachabilityDuration(aasworld.reachability[reach].travelType);
                // Each pick counts for 6 seconds, which is what lets BotPickReachability give up
                // on a way that keeps failing.
                BotAvoidReach(ms, reach, 6);
            }
        }
        // Stored only after the pick, which needs the old values to tell where the bot came from
        // and whether the goal changed.
        ms->lastGoalAreaNumber = goal->areanum;
        ms->lastAreaNumber = ms->areaNumber;
        if (reach) {
            ms->lastReachNumber = reach;
            const AasReachability &r = aasworld.reachability[reach];
            result->travelType = r.travelType;
            MoveResult moved = {};
            if (BotTravel(ms, r, reach, &moved)) {
                // The mover's result replaces the whole struct, so the lift flags set by
                // BotOnMover are saved and put back.
                int keepFlags = result->flags;
                *result = moved;
                result->travelType = r.travelType;
                result->flags |= keepFlags & (MRF_ON_PLAT | MRF_ON_BOBBER);
            } else {
                botImport.Print(BOTLIB_PRINT_FATAL, "travel type %d not implemented yet\n",
                                r.travelType & TRAV_TYPE_MASK);
            }
            result->flags |= flags & MRF_AVOID_SPOT;
        } else {
            ms->lastReachNumber = 0;
            result->failure = 1;
            result->flags |= flags & MRF_AVOID_SPOT;
        }
    } else {
        // in the air: a jump pad crossed just now tells which reachability carries the bot
        int areas[16];
        Vec3 back;
        // Looks back along the flight over two thinks, so a pad crossed between two frames isn't
        // missed.
        Vec3_MA(ms->origin, -2 * ms->thinkTime, ms->velocity, back);
        int count = AAS_TraceAreas(ms->origin, back, areas, nullptr, 16);
        int crossedPad = 0, found = 0;
        // Goes from the oldest point of the trace to the newest and stops at the first pad that
        // has a route to the goal.
        for (int k = count - 1; k >= 0 && !found; k--) {
            int area = areas[k];
            if (!(aasworld.areaSettings[area].contents & NAV_CONTENTS_JUMPPAD))
                continue;
            crossedPad = 1;
            int r = BotPickReachability(ms->origin, area, ms->lastGoalAreaNumber, ms->lastAreaNumber, ms, goal,
                                        TFLAG_JUMP_PAD, nullptr, 0, nullptr);
            if (r) {
                ms->lastReachNumber = r;
                ms->lastAreaNumber = area;
                found = 1;
                break;
            }
            // No route from this pad to the goal, yet the bot is flying from it. Take a jump pad
            // reachability of the area anyway, the last one listed, so that the finishing mover
            // has a landing point.
            for (int n = AAS_NextAreaReachability(area, 0); n; n = AAS_NextAreaReachability(area, n))
                if ((aasworld.reachability[n].travelType & TRAV_TYPE_MASK) == TRAV_JUMP_PAD)
                    ms->lastReachNumber = n;
        }
        if (crossedPad && !found && botDeveloper)
            botImport.Print(BOTLIB_PRINT_MESSAGE, "client %d didn't find jumppad reachability\n", ms->client);
        if (ms->lastReachNumber) {
            const AasReachability &r = aasworld.reachability[ms->lastReachNumber];
            result->travelType = r.travelType;
            MoveResult moved = {};
            // -1 means that nothing is to be done in the air for this type, so only the travel
            // type is reported; 0 is an unknown type.
            int done = BotFinish(ms, r, ms->lastReachNumber, &moved);
            if (done == 1) {
                *result = moved;
                result->travelType = r.travelType;
            } else if (!done) {
                botImport.Print(BOTLIB_PRINT_FATAL, "(last) travel type %d not implemented yet\n",
                                r.travelType & TRAV_TYPE_MASK);
            }
        }
    }
    // Being blocked uses up the time faster. With thinks of 0.1 seconds each blocked step costs 1
    // second more, so a 5-second way is dropped after about five such steps and another is picked.
    if (result->blocked)
        ms->reachabilityTime -= 10 * ms->thinkTime;
    Vec3_Copy(ms->origin, ms->lastOrigin);
}

// ---------------------------------------------------------------------------
// [SECTION] The other slots

void BotMoveResetState(int handle) {
    if (MoveState *ms = BotMoveStateFromHandle(handle))
        memset(ms, 0, sizeof(*ms));
}

// Moves without a goal or route. It first predicts the move and returns 0 without an action if it
// would end in liquid, at a gap or against a wall. In type, 0x2 asks for crouching and 0x4 for a
// jump.
int BotMoveAlongDirection(int handle, const float *direction, float speed, int type) {
    MoveState *ms = BotMoveStateFromHandle(handle);
    if (!ms)
        return 0;
    Vec3 dir;
    Vec3_Copy(direction, dir);
    if (AAS_InLiquid(ms->origin)) {
        Vec3_Normalize(dir);
        BotActionMove(ms->client, dir, speed);
        return 1;
    }
    if (AAS_StandingOnGround(ms->origin, ms->presenceType, ms->entityNumber)) {
        ms->moveFlags |= MOVEFLAG_ON_GROUND;
    } else if (!(ms->moveFlags & MOVEFLAG_ON_GROUND)) {
        if ((ms->moveFlags & MOVEFLAG_BARRIER_JUMP) && ms->velocity[2] < 50)
            BotActionMove(ms->client, dir, speed);
        return 1;
    }
    if (BotTestBarrierJump(ms, dir, speed))
        return 1;
    ms->moveFlags &= ~MOVEFLAG_BARRIER_JUMP;
    dir[2] = 0;
    Vec3_Normalize(dir);
    // A gap ahead asks for a jump even if the caller didn't.
    int jump = (type & 0x4) || BotMeasureGap(ms->origin, dir, ms->entityNumber) > 0;
    Vec3 origin = {ms->origin[0], ms->origin[1], ms->origin[2] + 0.5f}, command;
    Vec3_Scale(dir, speed, command);
    // A jump is predicted with the standing box even if crouching is asked for as well.
    int presence = (type & 0x2) && !(type & 0x4) ? NAV_PRESENCE_CROUCH : NAV_PRESENCE_NORMAL;
    const int liquids = MOVESTOP_ENTER_WATER | MOVESTOP_ENTER_SLIME | MOVESTOP_ENTER_LAVA;
    AasClientMove move;
    if (jump) {
        // Predicts up to 30 frames of 0.1 seconds, so 3 seconds, until the bot lands. Using all of
        // them means no landing was found, and the jump is refused.
        command[2] = 400;
        AAS_PredictPlayerMovement(&move, ms->entityNumber, origin, presence, 1, ms->velocity, command, 1, 30, 0.1f,
                                  MOVESTOP_HIT_GROUND | liquids | MOVESTOP_HIT_GROUND_DAMAGE, 0, 0);
        if (move.frames >= 30)
            return 0;
    } else {
        // Walking looks only 2 frames ahead, enough to notice liquid or a wall before the next
        // think.
        AAS_PredictPlayerMovement(&move, ms->entityNumber, origin, presence, 1, ms->velocity, command, 2, 2, 0.1f,
                                  liquids | MOVESTOP_HIT_GROUND_DAMAGE, 0, 0);
    }
    if (move.stopEvent & liquids)
        return 0;
    if (move.stopEvent & MOVESTOP_HIT_GROUND) {
        Vec3 along = {move.velocity[0], move.velocity[1], 0};
        Vec3_Normalize(along);
        // After landing, the bot slides on in the direction of its flight and then walks in the
        // one asked for, so neither may lead over an edge.
        if (BotMeasureGap(move.endPos, along, ms->entityNumber) || BotMeasureGap(move.endPos, dir, ms->entityNumber))
            return 0;
    }
    // Less than half the expected way means that something holds the bot up: at 400 and 0.1
    // seconds it must get at least 20 units far.
    if (FlatDistance(origin, move.endPos) < 0.5f * ms->thinkTime * speed)
        return 0;
    if (jump)
        BotActionJump(ms->client);
    if (type & 0x2)
        BotActionCrouch(ms->client);
    BotActionMove(ms->client, dir, speed);
    return 1;
}

// Forgets the repeated pick altogether, so that way is open again at once with a count of 0.
void BotMoveResetAvoidReach(int handle) {
    if (MoveState *ms = BotMoveStateFromHandle(handle)) {
        ms->avoidReach = 0;
        ms->avoidReachTime = 0;
        ms->avoidReachTries = 0;
    }
}

void BotMoveResetLastAvoidReach(int handle) {
    MoveState *ms = BotMoveStateFromHandle(handle);
    // Ends the current window but keeps the number. It does nothing if the window was already
    // reset, so a second call doesn't lower the count again.
    if (ms && ms->avoidReachTime > 0) {
        ms->avoidReachTime = 0;
        if (ms->avoidReachTries > 0)
            ms->avoidReachTries--;
    }
}

// Gives the area to route from, also when the point lies on something that moves. It needs no move
// state, just a position and the entity to ignore.
int BotMoveReachabilityArea(const float *origin, int client) {
    Vec3 mins, maxs;
    AAS_PresenceTypeBoundingBox(NAV_PRESENCE_CROUCH, mins, maxs);
    Vec3 down = {origin[0], origin[1], origin[2] - 3};
    BspTraceResult trace = AAS_BspTrace(origin, mins, maxs, down, client, SOLID_AND_CLIP);
    if (trace.startSolid || trace.fraction >= 1 || trace.entityNumber == WORLD_ENTITY ||
        trace.entityNumber == NO_ENTITY)
        return BotFuzzyPointArea(origin);
    int model = AAS_EntityModelindex(trace.entityNumber);
    if (model > 0 && model < 256 && (moverTypes[model] == MOVER_FUNC_PLAT || moverTypes[model] == MOVER_FUNC_BOBBING)) {
        // On a lift the area comes from its reachability and is the one it leads to, since the
        // platform's own place changes all the time.
        int r = AAS_NextReachabilityOfMover(0, model);
        if (r)
            return aasworld.reachability[r].areaNumber;
    }
    int area = BotFuzzyPointArea(origin);
    if (AAS_InLiquid(origin) || AAS_AreaReachability(area))
        return area;
    // Standing on an entity without a usable area: take the ground up to 800 units below it.
    Vec3 floor = {origin[0], origin[1], origin[2] - 800};
    AasTrace below = AAS_TraceBoundingBox(origin, floor, NAV_PRESENCE_CROUCH, -1);
    return BotFuzzyPointArea(below.startSolid ? origin : below.endPos);
}

// Finds the point lookAhead units further along the route, for the bot to look at. With 100, a
// start 30 away leaves 70 and an end 50 beyond leaves 20, so the target lies 20 units toward the
// next start. It returns 0 and leaves the target unset if the route breaks off.
int BotMoveViewTarget(int handle, BotGoal *goal, int travelFlags, float lookAhead, float *target) {
    MoveState *ms = BotMoveStateFromHandle(handle);
    if (!ms || !goal || !ms->lastReachNumber)
        return 0;
    int reach = ms->lastReachNumber, area = ms->areaNumber;
    Vec3 point;
    Vec3_Copy(ms->origin, point);
    float left = lookAhead;
    // The limit ends the walk if the picks lead in a circle.
    for (int steps = 0; steps < 100 && reach; steps++) {
        const AasReachability &r = aasworld.reachability[reach];
        int type = r.travelType & TRAV_TYPE_MASK;
        float d = Distance3(point, r.start);
        if (d >= left) {
            Vec3 dir;
            Toward(point, r.start, dir, 0);
            Vec3_MA(point, left, dir, target);
            return 1;
        }
        left -= d;
        Vec3_Copy(r.start, point);
        // Look no further than this: past a teleporter the route goes on elsewhere, and a weapon
        // jump begins right at its start.
        if (type == TRAV_TELEPORT || type == TRAV_ROCKET_JUMP || type == TRAV_BFG_JUMP) {
            Vec3_Copy(r.start, target);
            return 1;
        }
        // Rides and pads use up none of the distance, so the view goes on from where they end.
        if (type != TRAV_ELEVATOR && type != TRAV_JUMP_PAD && type != TRAV_FUNC_BOB) {
            d = Distance3(point, r.end);
            if (d >= left) {
                Vec3 dir;
                Toward(point, r.end, dir, 0);
                Vec3_MA(point, left, dir, target);
                return 1;
            }
            left -= d;
        }
        Vec3_Copy(r.end, point);
        area = r.areaNumber;
        if (area == goal->areanum) {
            Vec3_Copy(goal->origin, target);
            return 1;
        }
        // The avoid list, the last areas and the spots are left out, so looking ahead follows the
        // plain route and changes nothing in the state.
        reach = BotPickReachability(point, area, 0, 0, nullptr, goal, travelFlags, nullptr, 0, nullptr);
    }
    return 0;
}

// Follows the route to the goal and gives the first point on it from which the goal can be seen.
// It returns 0, with the target unset, if the areas already match, the route ends, or 20 steps
// bring no such point.
int BotMovePredictVisiblePosition(const float *origin, int area, BotGoal *goal, int travelFlags, float *target) {
    if (!goal || !area || !goal->areanum)
        return 0;
    Vec3 point;
    Vec3_Copy(origin, point);
    for (int i = 0; i < 20; i++) {
        if (!area || area == goal->areanum)
            return 0;
        int reach = BotPickReachability(point, area, 0, 0, nullptr, goal, travelFlags, nullptr, 0, nullptr);
        if (!reach)
            return 0;
        const AasReachability &r = aasworld.reachability[reach];
        // Traced from the goal with its own entity ignored, which would otherwise block the line
        // at once.
        BspTraceResult trace = AAS_BspTrace(goal->origin, nullptr, nullptr, r.start, goal->entitynum, SOLID_AND_CLIP);
        if (trace.fraction >= 1) {
            Vec3_Copy(r.start, target);
            return 1;
        }
        trace = AAS_BspTrace(goal->origin, nullptr, nullptr, r.end, goal->entitynum, SOLID_AND_CLIP);
        // The end of the step that enters the goal area is accepted even without a clear line, as
        // the route goes no further.
        if (trace.fraction >= 1 || r.areaNumber == goal->areanum) {
            Vec3_Copy(r.end, target);
            return 1;
        }
        Vec3_Copy(r.end, point);
        area = r.areaNumber;
    }
    return 0;
}

// Hands out the lowest free handle with a zeroed state, or 0 if all are taken. A freed handle is
// given out again, so callers mustn't keep old ones.
int BotMoveStateAlloc(void) {
    for (int i = 1; i <= MAX_MOVE_STATES; i++)
        if (!moveStates[i]) {
            moveStates[i] = (MoveState *)BotMemAllocCleared((int)sizeof(MoveState));
            return i;
        }
    return 0;
}

void BotMoveStateFree(int handle) {
    if (!BotMoveStateFromHandle(handle))
        return;
    BotMemFree(moveStates[handle]);
    moveStates[handle] = nullptr;
}

// Takes over what the game knows about the bot for this frame. It belongs before each movement
// step; the route memory in the state is left as it is.
void BotMoveStateInit(int handle, MoveInit *init) {
    MoveState *ms = BotMoveStateFromHandle(handle);
    if (!ms || !init)
        return;
    Vec3_Copy(init->origin, ms->origin);
    Vec3_Copy(init->velocity, ms->velocity);
    Vec3_Copy(init->viewOffset, ms->viewOffset);
    ms->entityNumber = init->entityNumber;
    ms->client = init->client;
    ms->thinkTime = init->thinkTime;
    ms->presenceType = init->presenceType;
    Vec3_Copy(init->viewAngles, ms->viewAngles);
    const int copied = MOVEFLAG_ON_GROUND | MOVEFLAG_WATER_JUMP | MOVEFLAG_TELEPORTED | MOVEFLAG_GRAPPLE_PULL |
                       MOVEFLAG_WALK;
    // Only these five bits come from the game. The others, such as those for the grapple and the
    // barrier jump, are kept by the movers and must survive from frame to frame.
    ms->moveFlags = (ms->moveFlags & ~copied) | (init->moveFlags & copied);
}

void BotMoveAddAvoidSpot(int handle, const float *origin, float radius, int type) {
    MoveState *ms = BotMoveStateFromHandle(handle);
    if (!ms)
        return;
    // Type 0 empties the list instead of adding to it. Nothing in a movement step clears the
    // spots, so they stay until then.
    if (type == 0) {
        ms->numAvoidSpots = 0;
        return;
    }
    // A full list ignores further spots without a message.
    if (ms->numAvoidSpots >= MAX_AVOID_SPOTS)
        return;
    AvoidSpot &spot = ms->avoidSpots[ms->numAvoidSpots++];
    Vec3_Copy(origin, spot.origin);
    spot.radius = radius;
    spot.type = type;
}

}  // namespace

int BotFuzzyPointReachArea(const float *origin) { return BotFuzzyPointArea(origin); }

int BotMoverType(int model) { return model >= 0 && model < 256 ? moverTypes[model] : 0; }

// Builds the table anew from the entities of the loaded level, so types of an earlier one don't
// linger. Entities without a class name or model are passed over.
void BotSetBrushModelTypes(void) {
    memset(moverTypes, 0, sizeof(moverTypes));
    for (int ent = AAS_BspNextEntity(0); ent; ent = AAS_BspNextEntity(ent)) {
        char classname[128], model[128];
        if (!AAS_BspEntityValue(ent, "classname", classname, sizeof(classname)) ||
            !AAS_BspEntityValue(ent, "model", model, sizeof(model)))
            continue;
        // Brush models are named by a star and a number, so "*12" gives 12.
        int number = model[0] == '*' ? atoi(model + 1) : 0;
        if (number > 255) {
            botImport.Print(BOTLIB_PRINT_MESSAGE, "entity %s model number out of range\n", classname);
            continue;
        }
        if (number < 0)
            continue;
        if (!Y_stricmp(classname, "func_plat"))
            moverTypes[number] = MOVER_FUNC_PLAT;
        else if (!Y_stricmp(classname, "func_bobbing"))
            moverTypes[number] = MOVER_FUNC_BOBBING;
        else if (!Y_stricmp(classname, "func_door"))
            moverTypes[number] = MOVER_FUNC_DOOR;
        else if (!Y_stricmp(classname, "func_static"))
            moverTypes[number] = MOVER_FUNC_STATIC;
    }
}

// Creates the settings the movers read by name, then the mover table. The table needs the level's
// entities, so they must be loaded by then.
int BotSetupMoveAI(void) {
    static const char *const defaults[][2] = {
        {"sv_step", "18"}, {"sv_maxbarrier", "32"}, {"sv_gravity", "800"}, {"weapindex_rocketlauncher", "5"},
        {"weapindex_bfg10k", "9"}, {"weapindex_grapple", "10"}, {"entitytypemissile", "3"},
        {"offhandgrapple", "0"}, {"cmd_grappleon", "grappleon"}, {"cmd_grappleoff", "grappleoff"}};
    for (const auto &d : defaults)
        BotLibVarGetOrCreate(d[0], d[1]);
    BotSetBrushModelTypes();
    return BOTLIB_OK;
}

// Frees the states still in use and clears their slots, so old handles are reported as invalid and
// not followed into freed memory.
void BotShutdownMoveAI(void) {
    for (int i = 1; i <= MAX_MOVE_STATES; i++)
        if (moveStates[i]) {
            BotMemFree(moveStates[i]);
            moveStates[i] = nullptr;
        }
}

// Most of these functions are local to this code, so the table is how the game reaches them.
void BotFillMoveExports(BotLibExportTable *e) {
    e->BotMoveResetState = BotMoveResetState;
    e->BotMoveTowardGoal = BotMoveTowardGoal;
    e->BotMoveAlongDirection = BotMoveAlongDirection;
    e->BotMoveResetAvoidReach = BotMoveResetAvoidReach;
    e->BotMoveResetLastAvoidReach = BotMoveResetLastAvoidReach;
    e->BotMoveReachabilityArea = BotMoveReachabilityArea;
    e->BotMoveViewTarget = BotMoveViewTarget;
    e->BotMovePredictVisiblePosition = BotMovePredictVisiblePosition;
    e->BotMoveStateAlloc = BotMoveStateAlloc;
    e->BotMoveStateFree = BotMoveStateFree;
    e->BotMoveStateInit = BotMoveStateInit;
    e->BotMoveAddAvoidSpot = BotMoveAddAvoidSpot;
}
