// Movement settings and a frame-by-frame player movement simulation in the
// navigation world, for the reachability calculation, bot movement and the game.
#include <math.h>
#include <string.h>

#include "botlib/navigation/aas_debug.h"
#include "botlib/navigation/aas_local.h"

// Simulates a player's box moving through the navigation world and answers related questions about
// ground, ladders, liquids and jump speeds. AAS_ReadMovementSettings fills aassettings, which
// nearly all the rest reads, so it has to run first; until then gravity and speeds are zero.
// PredictMovement is the core: in each frame it applies gravity, friction and the command, slides
// the box along what it hits, then looks at liquids and the ground, ending at the first requested
// stop event or after the last frame. The public predictors are thin calls into it with different
// events and boxes.
AasSettings aassettings;

namespace {

// These bits belong to the engine's PointContents. Area contents use the separate NAV_CONTENTS_
// bits, so the two sets must not be mixed in one mask.
constexpr int ENGINE_LAVA = 0x8;
constexpr int ENGINE_SLIME = 0x10;
constexpr int ENGINE_WATER = 0x20;
constexpr int ENGINE_LIQUID = ENGINE_LAVA | ENGINE_SLIME | ENGINE_WATER;
constexpr int MAX_FRAME_TRACES = 20;   // one more means the move cannot be resolved
// Size of the arrays handed to AAS_TraceAreas, and the limit passed along with them.
constexpr int MAX_EVENT_AREAS = 20;

// Ties one field of aassettings to the library variable it is read from and the text used as its
// default.
struct SettingRow {
    float      *value;
    const char *name;
    const char *defaultText;
};

// The rows point into the global aassettings, so the table is built once and stays valid. The row
// of null pointers ends the loop in AAS_ReadMovementSettings and must stay last.
const SettingRow *SettingRows(void) {
    AasSettings &s = aassettings;
    static const SettingRow rows[] = {
        {&s.phys_friction, "phys_friction", "6"},
        {&s.phys_stopspeed, "phys_stopspeed", "100"},
        {&s.phys_gravity, "phys_gravity", "800"},
        {&s.phys_waterfriction, "phys_waterfriction", "1"},
        {&s.phys_watergravity, "phys_watergravity", "400"},
        {&s.phys_maxvelocity, "phys_maxvelocity", "320"},
        {&s.phys_maxwalkvelocity, "phys_maxwalkvelocity", "320"},
        {&s.phys_maxcrouchvelocity, "phys_maxcrouchvelocity", "100"},
        {&s.phys_maxswimvelocity, "phys_maxswimvelocity", "150"},
        {&s.phys_walkaccelerate, "phys_walkaccelerate", "10"},
        {&s.phys_airaccelerate, "phys_airaccelerate", "1"},
        {&s.phys_swimaccelerate, "phys_swimaccelerate", "4"},
        {&s.phys_maxstep, "phys_maxstep", "19"},
        {&s.phys_maxsteepness, "phys_maxsteepness", "0.7"},
        {&s.phys_maxwaterjump, "phys_maxwaterjump", "18"},
        {&s.phys_maxbarrier, "phys_maxbarrier", "33"},
        {&s.phys_jumpvel, "phys_jumpvel", "270"},
        {&s.phys_falldelta5, "phys_falldelta5", "40"},
        {&s.phys_falldelta10, "phys_falldelta10", "60"},
        {&s.rs_waterjump, "rs_waterjump", "400"},
        {&s.rs_teleport, "rs_teleport", "50"},
        {&s.rs_barrierjump, "rs_barrierjump", "100"},
        {&s.rs_startcrouch, "rs_startcrouch", "300"},
        {&s.rs_startgrapple, "rs_startgrapple", "500"},
        {&s.rs_startwalkoffledge, "rs_startwalkoffledge", "70"},
        {&s.rs_startjump, "rs_startjump", "300"},
        {&s.rs_rocketjump, "rs_rocketjump", "500"},
        {&s.rs_bfgjump, "rs_bfgjump", "500"},
        {&s.rs_jumppad, "rs_jumppad", "250"},
        {&s.rs_aircontrolledjumppad, "rs_aircontrolledjumppad", "300"},
        {&s.rs_funcbob, "rs_funcbob", "300"},
        {&s.rs_startelevator, "rs_startelevator", "50"},
        {&s.rs_falldamage5, "rs_falldamage5", "300"},
        {&s.rs_falldamage10, "rs_falldamage10", "500"},
        {&s.rs_maxfallheight, "rs_maxfallheight", "0"},
        {&s.rs_maxjumpfallheight, "rs_maxjumpfallheight", "450"},
        {nullptr, nullptr, nullptr},
    };
    return rows;
}

// Friction on a per-frame displacement: the horizontal speed drops by
// max(stopspeed, speed) x friction x frame time, never below zero.
void ApplyFriction(float *frameVelocity, float friction, float stopSpeed, float frameTime) {
    // Friction works on units per second, so the displacement is converted first. With friction 6,
    // stop speed 100 and 0.1 s frames, 10 units a frame is a speed of 100, which drops by 60 to
    // 40, leaving 4 units a frame. The vertical part is left alone.
    float vx = frameVelocity[0] / frameTime, vy = frameVelocity[1] / frameTime;
    float speed = sqrtf(vx * vx + vy * vy);
    // Also keeps the division by speed further down from dividing by zero.
    if (speed == 0)
        return;
    // Slow movement is braked as if it ran at stop speed, so it comes to a full halt: 50 loses 60
    // in the example above and ends at 0.
    float control = speed < stopSpeed ? stopSpeed : speed;
    float newSpeed = speed - control * friction * frameTime;
    if (newSpeed < 0)
        newSpeed = 0;
    newSpeed /= speed;
    frameVelocity[0] *= newSpeed;
    frameVelocity[1] *= newSpeed;
}

// Adds speed along the wished direction until the part of the velocity in that direction reaches
// the wished speed, capped at maxSpeed. From rest, with a wish of 400, a cap of 320 and 0.1 s
// frames, an acceleration of 10 gives 320 at once, while 1 gives 32.
void Accelerate(float *frameVelocity, float frameTime, const float *wish, float maxSpeed, float acceleration) {
    Vec3 direction = {wish[0], wish[1], wish[2]};
    float wishSpeed = Vec3_Normalize(direction);
    if (wishSpeed > maxSpeed)
        wishSpeed = maxSpeed;
    Vec3 velocity;
    Vec3_Scale(frameVelocity, 1.0f / frameTime, velocity);
    float add = wishSpeed - Vec3_Dot(velocity, direction);
    // Already fast enough in this direction: the excess is kept, not braked.
    if (add <= 0)
        return;
    float speed = acceleration * frameTime * wishSpeed;
    if (speed > add)
        speed = add;
    Vec3_MA(velocity, speed, direction, velocity);
    Vec3_Scale(velocity, frameTime, frameVelocity);
}

// Removes the part along the plane normal, one component at a time.
void ClipToPlane(float *v, const float *normal) {
    // The dot product is taken anew for each component, so a change to x already counts for y and
    // z. Against (0.6, 0, 0.8), (10, 0, 0) becomes about (6.4, 0, -3.07); taking the product once
    // up front would give other results on slopes.
    for (int i = 0; i < 3; i++)
        v[i] -= normal[i] * Vec3_Dot(v, normal);
}

// Segment against a box, slab by slab; along an axis the segment hardly moves
// on, its start decides.
int SegmentHitsBox(const float *start, const float *end, const float *mins, const float *maxs, float *hit) {
    // Fractions of the segment between which it lies inside all slabs tested so far. Starting at 0
    // and 1 limits the hit to the segment itself, and a start inside the box gives the start as
    // the hit.
    float enter = 0, leave = 1;
    for (int i = 0; i < 3; i++) {
        float d = end[i] - start[i];
        // Dividing by a difference this small would give huge or undefined fractions.
        if (fabsf(d) < 0.001f) {
            if (start[i] < mins[i] || start[i] > maxs[i])
                return 0;
            continue;
        }
        float t0 = (mins[i] - start[i]) / d, t1 = (maxs[i] - start[i]) / d;
        // A segment running towards smaller values meets the upper side first.
        if (t0 > t1) {
            float t = t0;
            t0 = t1;
            t1 = t;
        }
        if (t0 > enter)
            enter = t0;
        if (t1 < leave)
            leave = t1;
        // One slab is left before another is entered, so the segment misses. From x 0 to 10
        // against 4 to 6, enter is 0.4 and leave 0.6, and the hit lies at x 4.
        if (enter > leave)
            return 0;
    }
    for (int i = 0; i < 3; i++)
        hit[i] = start[i] + (end[i] - start[i]) * enter;
    return 1;
}

// A plane number without a plane counts as level ground, which passes the steepness tests at the
// default limit.
const float *PlaneNormal(int plane) {
    static const Vec3 up = {0, 0, 1};
    const AasPlane *p = AAS_PlaneByNumber(plane);
    return p ? p->normal : up;
}

}  // namespace

void AAS_ReadMovementSettings(void) {
    for (const SettingRow *row = SettingRows(); row->value; row++)
        *row->value = BotLibVarFloatDefault(row->name, row->defaultText);
}

void AAS_InitSettings(void) { AAS_ReadMovementSettings(); }

// Looks 2 units below the origin, so an origin just above the surface already counts as in the
// liquid.
int AAS_InLiquid(const float *origin) {
    Vec3 below = {origin[0], origin[1], origin[2] - 2};
    return (botImport.PointContents(below) & ENGINE_LIQUID) != 0;
}

// Needs a surface within 10 units below that is not too steep. At the default 0.7 for the normal's
// vertical part, slopes up to about 45 degrees carry the player.
int AAS_StandingOnGround(const float *origin, int presenceType, int passEntity) {
    Vec3 end = {origin[0], origin[1], origin[2] - 10};
    AasTrace trace = AAS_TraceBoundingBox(origin, end, presenceType, passEntity);
    if (trace.startSolid || trace.fraction >= 1)
        return 0;
    if (origin[2] - trace.endPos[2] > 10)
        return 0;
    return PlaneNormal(trace.planeNumber)[2] >= aassettings.phys_maxsteepness;
}

// Looks for a ladder face of the area around the origin whose plane is less than 3 units away and
// whose outline holds the origin.
int AAS_TouchingLadderFace(const float *origin) {
    static const float offsets[4][2] = {{1, 0}, {1, 1}, {-1, 1}, {-1, -1}};
    int area = AAS_PointAreaNum(origin);
    // An origin on the edge of an area may be found in none, so four points up to one unit aside
    // on each axis are tried until one gives an area.
    for (int i = 0; !area && i < 4; i++) {
        Vec3 p = {origin[0] + offsets[i][0], origin[1] + offsets[i][1], origin[2]};
        area = AAS_PointAreaNum(p);
    }
    if (area <= 0 || area >= aasworld.numAreas)
        return 0;
    const AasAreaSettings &settings = aasworld.areaSettings[area];
    if (!(settings.areaFlags & NAV_AREA_LADDER) || !(settings.presenceType & NAV_PRESENCE_NORMAL))
        return 0;
    const AasArea &a = aasworld.areas[area];
    for (int i = 0; i < a.numFaces; i++) {
        // The sign of an entry tells from which side the area sees the face: -7 means face 7 seen
        // from its back.
        int entry = aasworld.faceIndex[a.firstFace + i];
        int face = entry < 0 ? -entry : entry;
        if (!(aasworld.faces[face].faceFlags & NAV_FACE_LADDER))
            continue;
        // Planes are stored in opposite pairs, so flipping the lowest bit, 12 to 13 or back, gives
        // the plane for the other side.
        int planeNumber = aasworld.faces[face].planeNumber ^ (entry < 0 ? 1 : 0);
        const AasPlane *plane = AAS_PlaneByNumber(planeNumber);
        if (!plane || fabsf(Vec3_Dot(plane->normal, origin) - plane->dist) >= 3)
            continue;
        if (AAS_PointWithinFaceNum(face, origin, 0.1f))
            return 1;
    }
    return 0;
}

// With no floor within 100 units the point still moves down the full 100 and the answer is 1. A
// start in solid leaves the point unchanged.
int AAS_PlacePointOnFloor(float *point, const float *mins, const float *maxs) {
    Vec3 end = {point[0], point[1], point[2] - 100};
    BspTraceResult trace = AAS_BspTrace(point, mins, maxs, end, 0, 1);
    if (trace.startSolid)
        return 0;
    Vec3_Copy(trace.endPosition, point);
    return 1;
}

// Divides the horizontal distance by the time in the air. An up speed of 270 with gravity 800
// rises 0.3375 s and 45.56 units; back at the same height the flight took 0.675 s, so 200 units
// need about 296. A distance of 270 would need 400, so speed is set to the maximum and the answer
// is 0.
int AAS_JumpHorizontalSpeed(float upSpeed, const float *start, const float *end, float *speed) {
    float g = aassettings.phys_gravity;
    float rise = upSpeed / g;
    float budget = rise * rise * 0.5f * g + (start[2] - end[2]);
    // The end lies above the highest point of the jump, such as 50 units up in the case above.
    if (budget < 0) {
        *speed = aassettings.phys_maxvelocity;
        return 0;
    }
    float t = sqrtf(2 * budget / g) + rise;
    // No up speed and no drop leave no time in the air to divide by.
    if (t == 0) {
        *speed = aassettings.phys_maxvelocity;
        return 0;
    }
    float dx = end[0] - start[0], dy = end[1] - start[1];
    *speed = sqrtf(dx * dx + dy * dy) / t;
    if (*speed <= aassettings.phys_maxvelocity)
        return 1;
    *speed = aassettings.phys_maxvelocity;
    return 0;
}

// Fires straight down from a muzzle 8 units beside and 8 below the origin and turns the blast into
// extra up speed. On a floor 24 units below with 120 damage, the impact is 29.1 units from the
// blast centre, leaving 105.4 points; these add about 400 to the default jump speed of 270.
float AAS_WeaponJumpUpSpeed(const float *origin, float radiusDamage) {
    Vec3 start = {origin[0], origin[1], origin[2] + 8};
    Vec3 angles = {90, 0, 0}, forward, right;
    Angles_ToVectors(angles, forward, right, nullptr);
    Vec3 muzzle;
    Vec3_MA(start, 8, forward, muzzle);
    Vec3_MA(muzzle, 8, right, muzzle);
    muzzle[2] -= 8;
    Vec3 end, zero = {0, 0, 0};
    Vec3_MA(muzzle, 500, forward, end);
    BspTraceResult trace = AAS_BspTrace(muzzle, zero, zero, end, 1, 1);
    Vec3 centre = {origin[0], origin[1], origin[2] + 4}, toOrigin;
    Vec3_Subtract(centre, trace.endPosition, toOrigin);
    float points = radiusDamage - 0.5f * Vec3_Length(toOrigin);
    // Far impacts would otherwise turn into a pull downwards; with 120 damage that begins beyond
    // 240 units.
    if (points < 0)
        points = 0;
    Vec3 direction;
    Vec3_Subtract(origin, trace.endPosition, direction);
    Vec3_Normalize(direction);
    return aassettings.phys_jumpvel + points * 0.5f * (8 * direction[2]);
}

float AAS_RocketJumpUpSpeed(const float *origin) { return AAS_WeaponJumpUpSpeed(origin, 120); }

// Answers 1 with move filled for a stop event and for running out of frames alike; stopEvent tells
// them apart and is 0 for the latter. It answers 0, with move zeroed, when a frame needs too many
// traces. The velocity comes in units per second but is kept as displacement per frame. The
// command acts during the first commandFrames frames only.
int PredictMovement(AasClientMove *move, int entity, const float *origin, int presenceType, int onGround,
                    const float *velocity, const float *commandMove, int commandFrames, int maxFrames,
                    float frameTime, int stopEvent, int stopArea, const float *boxMins, const float *boxMaxs,
                    int visualize) {
    const AasSettings &s = aassettings;
    if (frameTime <= 0)
        frameTime = 0.1f;
    memset(move, 0, sizeof(*move));
    // A small lift keeps the first trace from starting on the floor itself.
    Vec3 point = {origin[0], origin[1], origin[2] + 0.25f};
    Vec3 frameVelocity;
    Vec3_Scale(velocity, frameTime, frameVelocity);
    int jumpFrame = -1;
    int n = 0;
    AasTrace trace;
    memset(&trace, 0, sizeof(trace));
    int event = 0;
    Vec3 eventPoint;

    // Captures by reference, so it reports the trace, velocity, presence type and frame count as
    // they stand at the call. An area of 0 is looked up from the point, and the velocity goes back
    // to units per second.
    auto finish = [&](int stop, const float *at, int area) {
        Vec3_Copy(at, move->endPos);
        move->endArea = area ? area : AAS_PointAreaNum(at);
        move->stopEvent = stop;
        move->trace = trace;
        move->presenceType = presenceType;
        Vec3_Scale(frameVelocity, 1.0f / frameTime, move->velocity);
        move->frames = n;
        move->time = n * frameTime;
        return 1;
    };
    // No frames to run: the lifted start is the result, with stopEvent 0.
    if (maxFrames <= 0)
        return finish(0, point, 0);
    // The 0x800 test widens the box by the presence box once.
    Vec3 wideMins = {0, 0, 0}, wideMaxs = {0, 0, 0};
    // The event is armed only when both corners are given.
    int boxTest = (stopEvent & MOVESTOP_HIT_BOUNDING_BOX) && boxMins && boxMaxs;

    for (;;) {
        int swimming = AAS_InLiquid(point);
        if (swimming) {
            frameVelocity[2] -= s.phys_watergravity * 0.1f * frameTime;
            ApplyFriction(frameVelocity, s.phys_waterfriction, s.phys_stopspeed, frameTime);
        } else {
            // At the default 800 and 0.1 s frames this is 8 units of displacement, or 80 units per
            // second, added downwards each frame.
            frameVelocity[2] -= s.phys_gravity * 0.1f * frameTime;
            if (onGround)
                ApplyFriction(frameVelocity, s.phys_friction, s.phys_stopspeed, frameTime);
        }
        int crouching = 0;
        if (n < commandFrames) {
            Vec3 wish = {commandMove[0], commandMove[1], 0};
            float maxSpeed, acceleration;
            // In the air the vertical command is ignored, so a jump can only start from the
            // ground; a swimmer steers in all three axes. On the ground a vertical command below
            // -300 means crouch and one above 1 means jump. A swimmer who stands on the bottom and
            // presses down goes to the crouch case.
            if (!onGround && !swimming) {
                acceleration = s.phys_airaccelerate;
                maxSpeed = s.phys_maxwalkvelocity;
            } else if (swimming && !(onGround && commandMove[2] < -300)) {
                acceleration = s.phys_swimaccelerate;
                maxSpeed = s.phys_maxswimvelocity;
                wish[2] = commandMove[2];
            } else if (commandMove[2] < -300) {
                crouching = 1;
                acceleration = swimming ? s.phys_swimaccelerate : s.phys_walkaccelerate;
                maxSpeed = swimming ? s.phys_maxswimvelocity : s.phys_maxcrouchvelocity;
            } else if (commandMove[2] > 1) {
                jumpFrame = n;
                acceleration = s.phys_airaccelerate;
                maxSpeed = s.phys_maxwalkvelocity;
                // This overwrites the gravity applied above, so one frame's share is taken off
                // again. With the defaults and 0.1 s frames the player rises 27 + 5 - 8 = 24 units
                // in this frame.
                frameVelocity[2] = s.phys_jumpvel * frameTime + 5 - s.phys_gravity * 0.1f * frameTime;
            } else {
                acceleration = s.phys_walkaccelerate;
                maxSpeed = s.phys_maxwalkvelocity;
            }
            Accelerate(frameVelocity, frameTime, wish, maxSpeed, acceleration);
        }
        // Once the crouch command ends, the player stands up only where the area allows the normal
        // presence type; under a low ceiling the crouch box stays.
        if (crouching)
            presenceType = NAV_PRESENCE_CROUCH;
        else if (presenceType == NAV_PRESENCE_CROUCH && (AAS_PresenceTypeAtPoint(point) & NAV_PRESENCE_NORMAL))
            presenceType = NAV_PRESENCE_NORMAL;

        // frameStart is where the gap event reports its stop; left is the part of this frame's
        // displacement still to be travelled.
        Vec3 frameStart, left;
        Vec3_Copy(point, frameStart);
        Vec3_Copy(frameVelocity, left);
        int traces = 0;
        // Each pass travels up to the next obstacle and bends the remaining displacement along it,
        // until a trace runs through unhindered.
        for (;;) {
            if (traces++ >= MAX_FRAME_TRACES)
                return 0;
            Vec3 end;
            Vec3_Add(point, left, end);
            trace = AAS_TraceBoundingBox(point, end, presenceType, entity);
            if (visualize) {
                if (trace.startSolid)
                    botImport.Print(BOTLIB_PRINT_MESSAGE, "PredictMovement: start solid\n");
                AAS_DebugLine(point, trace.endPos, 1);
            }
            // These events look at the stretch just covered, not at the wished end, so an area
            // behind an obstacle does not count. The first matching area along the path wins, and
            // the stop is placed at its point.
            if (stopEvent & (MOVESTOP_ENTER_AREA | MOVESTOP_TOUCH_JUMPPAD | MOVESTOP_TOUCH_TELEPORTER |
                             MOVESTOP_TOUCH_CLUSTER_PORTAL)) {
                int areas[MAX_EVENT_AREAS];
                Vec3 points[MAX_EVENT_AREAS];
                int count = AAS_TraceAreas(point, trace.endPos, areas, points, MAX_EVENT_AREAS);
                for (int i = 0; i < count; i++) {
                    int a = areas[i];
                    if (a <= 0 || a >= aasworld.numAreas)
                        continue;
                    const AasAreaSettings &as = aasworld.areaSettings[a];
                    // Jump pads are left out in the first frame, so a move that starts on one does
                    // not stop there at once.
                    if ((stopEvent & MOVESTOP_ENTER_AREA) && a == stopArea)
                        event = MOVESTOP_ENTER_AREA;
                    else if ((stopEvent & MOVESTOP_TOUCH_JUMPPAD) && n != 0 && (as.contents & ~0x7f))
                        event = MOVESTOP_TOUCH_JUMPPAD;
                    else if ((stopEvent & MOVESTOP_TOUCH_TELEPORTER) && (as.contents & NAV_CONTENTS_TELEPORTER))
                        event = MOVESTOP_TOUCH_TELEPORTER;
                    else if ((stopEvent & MOVESTOP_TOUCH_CLUSTER_PORTAL) &&
                             (as.contents & NAV_CONTENTS_CLUSTERPORTAL))
                        event = MOVESTOP_TOUCH_CLUSTER_PORTAL;
                    if (event)
                        return finish(event, points[i], a);
                }
            }
            if (boxTest) {
                Vec3 pmins, pmaxs;
                AAS_PresenceTypeBoundingBox(presenceType, pmins, pmaxs);
                // Growing the box by the player's box lets a single point stand for the player: a
                // side from 0 to 32 and a player from -15 to 15 give -15 to 47.
                Vec3_Subtract(boxMins, pmaxs, wideMins);
                Vec3_Subtract(boxMaxs, pmins, wideMaxs);
                if (SegmentHitsBox(point, end, wideMins, wideMaxs, eventPoint))
                    return finish(MOVESTOP_HIT_BOUNDING_BOX, eventPoint, 0);
                // With the box test armed a frame ends after one pass with the full displacement;
                // the sliding and stepping below are not reached.
                Vec3_Copy(end, point);
                break;
            }
            Vec3_Copy(trace.endPos, point);
            if (trace.fraction >= 1)
                break;
            const float *normal = PlaneNormal(trace.planeNumber);
            // The contact point lies on the border of the floor, so the area is looked up half a
            // unit above it.
            if ((stopEvent & MOVESTOP_HIT_GROUND_AREA) && normal[2] > s.phys_maxsteepness) {
                Vec3 above = {point[0], point[1], point[2] + 0.5f};
                if (AAS_PointAreaNum(above) == stopArea)
                    return finish(MOVESTOP_HIT_GROUND_AREA, point, stopArea);
            }
            // Stepping pauses after a jump: one in frame 4 allows it again from frame 7.
            if (normal[2] == 0 && (jumpFrame < 0 || n - jumpFrame > 2)) {
                // a wall: try to step up onto it
                Vec3 stepStart, stepEnd;
                // Probes from step height down to contact height, a quarter unit inside the wall.
                // Hitting something walkable there means the wall is a step low enough to climb.
                Vec3_MA(point, -0.25f, normal, stepEnd);
                Vec3_Copy(stepEnd, stepStart);
                stepStart[2] += s.phys_maxstep;
                AasTrace step = AAS_TraceBoundingBox(stepStart, stepEnd, presenceType, entity);
                if (!step.startSolid && step.fraction < 1 &&
                    PlaneNormal(step.planeNumber)[2] > s.phys_maxsteepness) {
                    if (visualize && step.endPos[2] - point[2] > 0.125f) {
                        Vec3 riseEnd = {point[0], point[1], step.endPos[2]};
                        AAS_DebugLine(point, riseEnd, 3);
                    }
                    Vec3_Copy(step.endPos, point);
                    // Only the vertical speed is lost; the horizontal speed survives, and the rest
                    // of the way is traced again from the top of the step.
                    frameVelocity[2] = 0;
                    left[0] = end[0] - point[0];
                    left[1] = end[1] - point[1];
                    left[2] = 0;
                    continue;
                }
            }
            // Kept from before the clip, since the damage test measures how much vertical speed
            // the surface takes away.
            float oldVertical = frameVelocity[2];
            int wasOnGround = onGround;
            Vec3_Subtract(end, point, left);
            ClipToPlane(frameVelocity, normal);
            ClipToPlane(left, normal);
            int walkable = normal[2] > s.phys_maxsteepness;
            // Matters for later passes of this frame; the state for the next frame is worked out
            // afresh after the loop.
            if (walkable)
                onGround = 1;
            if (stopEvent & MOVESTOP_HIT_GROUND_DAMAGE) {
                float change = 0;
                // On walkable ground, or coming from it, the change in vertical speed counts.
                // Falling onto a steep surface counts the whole falling speed if the surface
                // slowed it at all.
                if (walkable || wasOnGround)
                    change = frameVelocity[2] - oldVertical;
                else if (oldVertical < 0 && frameVelocity[2] > oldVertical && !wasOnGround)
                    change = oldVertical;
                float delta = 10 * change;
                // With 0.1 s frames delta is in units per second, and the limit lies near 632:
                // landing at 700 gives 49 and stops, while 600 gives 36 and goes on.
                if (delta * delta * 0.0001f > 40 && !swimming)
                    return finish(MOVESTOP_HIT_GROUND_DAMAGE, point, 0);
            }
        }

        // A player rising by more than 10 units a frame is not tested for liquid.
        if (frameVelocity[2] <= 10) {
            Vec3 below = {point[0], point[1], point[2] - 22};
            int engine = botImport.PointContents(below);
            int area = AAS_PointAreaNum(point);
            int areaContents = area > 0 && area < aasworld.numAreas ? aasworld.areaSettings[area].contents : 0;
            int found = 0;
            // Either source is enough: the engine's contents 22 units below or the contents of the
            // area at the point.
            if ((engine & ENGINE_WATER) || (areaContents & NAV_CONTENTS_WATER))
                found |= MOVESTOP_ENTER_WATER;
            if ((engine & ENGINE_SLIME) || (areaContents & NAV_CONTENTS_SLIME))
                found |= MOVESTOP_ENTER_SLIME;
            if ((engine & ENGINE_LAVA) || (areaContents & NAV_CONTENTS_LAVA))
                found |= MOVESTOP_ENTER_LAVA;
            if (found & stopEvent) {
                finish(found & stopEvent, point, 0);
                // Set after finish, which does not touch it; on the other ways out it stays 0.
                move->endContents = engine;
                return 1;
            }
        }
        // Decides whether the next frame gets ground friction and may walk, crouch or jump.
        onGround = AAS_StandingOnGround(point, presenceType, entity);
        if (!onGround) {
            if (stopEvent & MOVESTOP_LEAVE_GROUND)
                return finish(MOVESTOP_LEAVE_GROUND, point, 0);
            if (stopEvent & MOVESTOP_GAP) {
                // With the default barrier height this looks 81 units down. A floor more than 20
                // units below, with no water at the bottom of the probe, is a gap, and the stop is
                // placed where the frame began, before the edge.
                Vec3 down = {point[0], point[1], point[2] - 48 - s.phys_maxbarrier};
                AasTrace gap = AAS_TraceBoundingBox(point, down, NAV_PRESENCE_CROUCH, -1);
                if (!gap.startSolid && gap.endPos[2] < point[2] - 1 - s.phys_maxstep &&
                    !(botImport.PointContents(down) & ENGINE_WATER))
                    return finish(MOVESTOP_GAP, frameStart, 0);
            }
        } else if (stopEvent & MOVESTOP_HIT_GROUND) {
            // Fires for any frame that ends on the ground, including a first frame that started
            // there.
            return finish(MOVESTOP_HIT_GROUND, point, 0);
        }
        // Counted at the end of a frame, so an event during the first one reports 0 frames and a
        // time of 0.
        n++;
        if (n >= maxFrames)
            return finish(0, point, 0);
    }
}

int AAS_PredictPlayerMovement(AasClientMove *move, int entity, const float *origin, int presenceType,
                              int onGround, const float *velocity, const float *commandMove, int commandFrames,
                              int maxFrames, float frameTime, int stopEvent, int stopArea, int visualize) {
    // no box comes through the slot, so the box event has nothing to test
    return PredictMovement(move, entity, origin, presenceType, onGround, velocity, commandMove, commandFrames,
                           maxFrames, frameTime, stopEvent & ~MOVESTOP_HIT_BOUNDING_BOX, stopArea, nullptr,
                           nullptr, visualize);
}

// Running out of frames also answers 1, so a caller has to look at move->stopEvent to learn
// whether the box was reached.
int AAS_PredictMovementToBox(AasClientMove *move, int entity, const float *origin, int presenceType,
                             int onGround, const float *velocity, const float *commandMove, int commandFrames,
                             int maxFrames, float frameTime, const float *boxMins, const float *boxMaxs,
                             int visualize) {
    return PredictMovement(move, entity, origin, presenceType, onGround, velocity, commandMove, commandFrames,
                           maxFrames, frameTime, MOVESTOP_HIT_BOUNDING_BOX, 0, boxMins, boxMaxs, visualize);
}

// Walks away from the reachability's end for up to two 0.1 s frames and takes the place arrived
// at. From a start at x 100 and an end at x 40 the command is (400, 0, 0). On open level floor
// with the defaults this covers 32 units, then 12.8 after friction, unless an event stops it
// sooner.
void AAS_PredictReachabilityLanding(const AasReachability *reach, float *point) {
    Vec3 start = {reach->start[0], reach->start[1], reach->start[2] + 1};
    Vec3 direction = {reach->start[0] - reach->end[0], reach->start[1] - reach->end[1], 0};
    Vec3_Normalize(direction);
    Vec3 command, zero = {0, 0, 0};
    Vec3_Scale(direction, 400, command);
    AasClientMove move;
    PredictMovement(&move, -1, start, NAV_PRESENCE_NORMAL, 1, zero, command, 1, 2, 0.1f, 0x7c, 0, nullptr,
                    nullptr, 0);
    // A walk that ends in liquid is discarded in favour of the start, which is still one unit
    // above the reachability's own.
    if (move.endContents & ENGINE_LIQUID)
        Vec3_Copy(start, point);
    else
        Vec3_Copy(move.endPos, point);
}
