/* The server's test game module ("yagame"): just enough game to drive the server
 * end to end. It locates its entities and clients, reads the entity text, links the
 * brush model "*1", accepts or refuses a connection by a userinfo key, moves its
 * players from their user commands (looking, walking, strafing, jumping and falling,
 * traced against the world in fixed steps), moves entities every frame, answers one
 * client command, claims only its own console commands and allocates bots. Every
 * event prints one line starting with "yagame: ", so the tests read the log, not the
 * module's insides; lines per frame or per command only with yg_logFrames 1. */
#include "game_syscalls.h"

/* ---- records shared with the server (their layout is the server's) ---- */
typedef struct {
    int trType, trTime, trDuration;
    float trBase[3], trDelta[3];
} trajectory_t;

/* 52 words of four bytes make the 208 the assertion asks for. The server reads this record in
   place, so a field may not be added, removed or moved. */
typedef struct {
    int number, eType, eFlags;
    trajectory_t pos, apos;
    int time, time2;
    float origin[3], origin2[3], angles[3], angles2[3];
    int otherEntityNum, otherEntityNum2, groundEntityNum, constantLight, loopSound, modelindex, modelindex2,
        clientNum, frame, solid, event, eventParm, powerups, weapon, legsAnim, torsoAnim, generic1;
} entityState_t;
_Static_assert(sizeof(entityState_t) == 208, "entityState");

/* The server uses the part from s to ownerNum, and the module may use what follows as it likes.
   The size of the whole record is passed in trap_LocateGameData as the stride from one entity to
   the next. */
typedef struct {
    entityState_t s;
    entityState_t secondState;
    int linked, linkCount, svFlags, clientSelector, bmodel;
    float mins[3], maxs[3];
    int contents;
    float absmin[3], absmax[3];
    float currentOrigin[3], currentAngles[3];
    int ownerNum;
    /* the module's own */
    int inuse;
    float speed;
    int pad;
} gentity_t;
/* Two entity states of 208 bytes come first, so linked has to start at 416. A change in either
   record stops the build here rather than shifting every field the server reads. */
_Static_assert(__builtin_offsetof(gentity_t, linked) == 416, "shared prefix");
_Static_assert(__builtin_offsetof(gentity_t, ownerNum) == 512, "shared prefix");
_Static_assert(sizeof(gentity_t) == 528, "entity stride");

/* playerState as 117 words; the module touches only these */
enum {
    /* These are word numbers, not byte offsets. A vector takes three in a row, so the origin fills
       words 5 to 7 and the velocity 8 to 10. */
    PS_COMMAND_TIME = 0, PS_PM_FLAGS = 3, PS_ORIGIN = 5, PS_VELOCITY = 8, PS_GRAVITY = 12, PS_SPEED = 13,
    PS_DELTA_ANGLES = 14, PS_GROUND_ENTITY = 17, PS_CLIENT_NUM = 35, PS_VIEWANGLES = 38, PS_VIEWHEIGHT = 41,
    PS_PERSISTANT = 62, PS_PING = 113, PS_WORDS = 117
};
typedef struct {
    int ps[PS_WORDS];
    int wallTime;         /* when a wall last stopped the player; 0 while none is in contact */
    int own[2];
} gclient_t;
/* 117 shared words and three of the module's own make 120, or 480 bytes. */
_Static_assert(sizeof(gclient_t) == 480, "client stride");

typedef struct {
    int serverTime;
    int angles[3];
    int buttons;
    unsigned char weapon;
    signed char forwardmove, rightmove, upmove;
} usercmd_t;
_Static_assert(sizeof(usercmd_t) == 24, "UserCommand");

typedef struct {
    int allsolid, startsolid;
    float fraction;
    float endpos[3];
    float normal[3];
    float dist;
    unsigned char type, signbits, pad[2];
    int surfaceFlags, contents, entityNum;
} trace_t;
_Static_assert(sizeof(trace_t) == 56, "TraceResult");

typedef struct {
    int handle, modificationCount;
    float value;
    int integer;
    char string[256];
} vmCvar_t;

/* The numbers the server passes as vmMain's first argument, counted from 0. The order is the
   meaning, so a new entry cannot go in between. */
enum {
    GAME_INIT, GAME_SHUTDOWN, GAME_CLIENT_CONNECT, GAME_CLIENT_BEGIN, GAME_CLIENT_USERINFO_CHANGED,
    GAME_CLIENT_DISCONNECT, GAME_CLIENT_COMMAND, GAME_CLIENT_THINK, GAME_RUN_FRAME, GAME_CONSOLE_COMMAND,
    BOTAI_START_FRAME
};

/* Entities 0 to 63 belong to the clients, 64 is the door, and the movers take what follows. */
enum {
    MAX_ENTITIES = 1024,
    MAX_CLIENTS = 64,
    BRUSH_ENTITY = 64,   /* the door: inline model "*1" */
    FIRST_MOVER = 65,
    CONTENTS_SOLID = 1,
    CONTENTS_BODY = 0x2000000,
    SVF_BOT = 0x8,
    ENTITYNUM_NONE = 1023,
};

/* A client number indexes this array, g_clients and bots alike, so the three entries with one
   number describe the same player. */
static gentity_t g_entities[MAX_ENTITIES];
static gclient_t g_clients[MAX_CLIENTS];
static int levelTime;
static int numMovers;
static float spawnOrigin[3] = {0, 0, 64};
static int spawnYaw;   /* 16-bit angle units */
/* Refreshed at every RunFrame, so it can be switched during a level. The two cvars below keep the
   value they had at Init. */
static vmCvar_t yg_logFrames;
static vmCvar_t yg_botlib;
static vmCvar_t pmove_msec;
static float itemOrigin[3];
static int haveItem;

/* a library bot's goal, as the bot library lays it out */
typedef struct {
    float origin[3];
    int areanum;
    float mins[3], maxs[3];
    int entitynum, number, flags, iteminfo;
} bot_goal_t;
_Static_assert(sizeof(bot_goal_t) == 56, "goal");

/* The module's record for one bot. isBot is set when the connection is accepted, active only once
   the library has given a move state. dir and speed hold the last input, which BotThink stores and
   BotMove uses. */
typedef struct {
    int isBot, active, moveState, reached, failures, lastType;
    float dir[3], speed;
    bot_goal_t goal;
} botstate_t;

static botstate_t bots[MAX_CLIENTS];
static int badShutdownText;   /* yg_badshutdown: an offset the shutdown prints */
static int botlibReady;   /* the library set up, with this map's navigation loaded */
/* Static, because ClientConnect returns its address and the server reads the text after the call
   has ended. */
static const char denial[] = "yagame refuses this client";

static void Print(const char *fmt, ...) {
    char text[2048];
    __builtin_va_list ap;
    __builtin_va_start(ap, fmt);
    modkit_vsnprintf(text, sizeof(text), fmt, ap);
    __builtin_va_end(ap);
    trap_Print(text);
}

/* Four buffers are used in turn by argument number, so results of Arg(0) to Arg(3) can be held
   side by side, as yg_flags does. Arg(4) would overwrite Arg(0). */
static const char *Arg(int n) {
    static char args[4][1024];
    char *a = args[n & 3];
    trap_Argv(n, a, 1024);
    return a;
}

/* "\key\value" lookup, enough for the test keys */
static int InfoHasKey(const char *info, const char *key) {
    /* The key must be followed by a backslash and a value that does not start with 0, so
       "\refuse\1" counts and "\refuse\0" does not. Each test runs only if the one before it held,
       which keeps the reads from passing the end of the string. */
    size_t n = strlen(key);
    for (const char *s = info; *s; s++)
        if (s[0] == '\\' && !strncmp(s + 1, key, n) && s[1 + n] == '\\' && s[2 + n] && s[2 + n] != '0')
            return 1;
    return 0;
}

/* ---- entities ---- */
static void ReadEntityText(void) {
    char token[1024];
    char key[64] = "";
    char classname[64] = "";
    int entities = 0, isSpawn = 0, isItem = 0;
    /* Inside the braces the tokens alternate between key and value. An empty key means that the
       next token is a key; once its value is handled the key is emptied again. */
    while (trap_GetEntityToken(token, sizeof(token))) {
        if (!strcmp(token, "{")) {
            entities++;
            isSpawn = isItem = 0;
            key[0] = 0;
            continue;
        }
        if (!strcmp(token, "}"))
            continue;
        if (!key[0]) {
            snprintf(key, sizeof(key), "%s", token);
            continue;
        }
        /* The class decides whether later keys of the same entity matter, so an angle or origin is
           used only when it comes after the classname. */
        if (!strcmp(key, "classname")) {
            if (entities == 1)
                snprintf(classname, sizeof(classname), "%s", token);
            isSpawn = !strcmp(token, "info_player_deathmatch");
            /* Only the first weapon or item becomes the bots' goal. haveItem is set when an origin
               is read, so an item without one does not use up the choice. */
            isItem = !haveItem && (!strncmp(token, "weapon_", 7) || !strncmp(token, "item_", 5));
        }
        /* A full circle is 65536 units: 90 degrees give 16384. The mask brings negative angles
           into range, so -90 gives 49152, the same as 270. */
        if (!strcmp(key, "angle") && isSpawn)
            spawnYaw = (int)((float)atoi(token) * (65536.0f / 360.0f)) & 65535;
        if (!strcmp(key, "origin") && (isSpawn || isItem)) {
            const char *p = token;
            float *to = isSpawn ? spawnOrigin : itemOrigin;
            haveItem |= isItem;
            /* Each number is read as a whole one and any fraction is dropped; the pointer then
               moves past it and the blanks behind it. */
            for (int i = 0; i < 3; i++) {
                to[i] = (float)atoi(p);
                while (*p && *p != ' ')
                    p++;
                while (*p == ' ')
                    p++;
            }
        }
        key[0] = 0;
    }
    Print("yagame: entity text %d entities, first %s, spawn %i %i %i\n", entities, classname, (int)spawnOrigin[0],
          (int)spawnOrigin[1], (int)spawnOrigin[2]);
}

/* The module sets none of the values it prints here, so the line shows what trap_SetBrushModel
   filled in. Init must have located the entities before this runs. */
static void LinkBrushModel(void) {
    gentity_t *ent = &g_entities[BRUSH_ENTITY];
    ent->s.number = BRUSH_ENTITY;
    ent->inuse = 1;
    ent->ownerNum = ENTITYNUM_NONE;   /* traces for player 0 skip what entity 0 owns */
    trap_SetBrushModel(ent, "*1");
    Print("yagame: brush model *1 modelindex %d mins %i %i %i maxs %i %i %i linked %d contents %d\n",
          ent->s.modelindex, (int)ent->mins[0], (int)ent->mins[1], (int)ent->mins[2], (int)ent->maxs[0],
          (int)ent->maxs[1], (int)ent->maxs[2], ent->linked, ent->contents);
}

/* The count is cut to the 959 entities left after number 64. Movers stand in layers of 16 by 16,
   60 units apart: number 17 starts at x -420, y -420, z 24, and number 256 opens the next layer at
   z 48. Neighbours along x set off in opposite directions. */
static void SpawnMovers(int count) {
    if (count > MAX_ENTITIES - FIRST_MOVER)
        count = MAX_ENTITIES - FIRST_MOVER;
    for (int i = 0; i < count; i++) {
        gentity_t *ent = &g_entities[FIRST_MOVER + i];
        ent->s.number = FIRST_MOVER + i;
        ent->inuse = 1;
        ent->ownerNum = ENTITYNUM_NONE;
        ent->contents = CONTENTS_SOLID;
        for (int k = 0; k < 3; k++) {
            ent->mins[k] = -8;
            ent->maxs[k] = 8;
        }
        /* a grid over the floor, each moving along x */
        ent->currentOrigin[0] = (float)(-480 + (i % 16) * 60);
        ent->currentOrigin[1] = (float)(-480 + (i / 16 % 16) * 60);
        ent->currentOrigin[2] = (float)(24 + (i / 256) * 24);
        ent->speed = (i & 1) ? 2.0f : -2.0f;
        trap_LinkEntity(ent);
    }
    numMovers = count;
    Print("yagame: movers %d\n", count);
}

static void MoveEntities(void) {
    for (int i = 0; i < numMovers; i++) {
        gentity_t *ent = &g_entities[FIRST_MOVER + i];
        ent->currentOrigin[0] += ent->speed;
        /* A mover turns after it has passed the edge: from 480 it goes to 482, the speed flips,
           and the next frame brings it back to 480. That is inside the limit, so it does not flip
           twice. */
        if (ent->currentOrigin[0] > 480.0f || ent->currentOrigin[0] < -480.0f)
            ent->speed = -ent->speed;
        ent->s.origin[0] = ent->currentOrigin[0];
        /* The server has to be told of each move by a new link; changing the origin alone does not
           move the entity in the sectors that traces search. */
        trap_LinkEntity(ent);
    }
}

/* ---- player movement: the user command in fixed steps, traced against the world ---- */
enum {
    CONTENTS_PLAYERCLIP = 0x10000,
    MASK_PLAYERSOLID = CONTENTS_SOLID | CONTENTS_PLAYERCLIP | CONTENTS_BODY,
    PMF_JUMP_HELD = 2,
    VIEW_HEIGHT = 26,
    PITCH_LIMIT = 16000,   /* a little short of straight up or down, in 16-bit angle units */
    WALL_HOLD_MS = 500,    /* contact lost this long before a wall stops the player again */
};
/* Speeds are in units per second. A plane counts as ground when its normal points up by at least
   0.7, a slope of about 45 degrees. overclip pushes a clipped velocity a little away from the
   plane, so the next trace does not start out moving into it. */
static const float playerSpeed = 320, gravity = 800, jumpVelocity = 270, stopSpeed = 100, friction = 6,
                   groundAccelerate = 10, airAccelerate = 1, minWalkNormal = 0.7f, overclip = 1.001f;
static const float playerMins[3] = {-15, -15, -24}, playerMaxs[3] = {15, 15, 32};

/* Player state words are kept as ints, but some hold the bits of a float. This reads or writes
   such a word without converting it. */
static float *PsFloat(gclient_t *cl, int word) { return (float *)&cl->ps[word]; }
/* Rounds halves away from zero. A plain cast would log a wall normal of -0.9999 as 0 instead of
   -1. */
static int Round(float f) { return (int)(f < 0 ? f - 0.5f : f + 0.5f); }
static float Dot(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

/* Takes out the part of the velocity that goes into the plane. Falling at -100 onto a floor gives
   a backoff of -100.1 and leaves +0.1 upwards. in and out may be the same array, as in MoveStep:
   the backoff is worked out first and each component is read only once. */
static void ClipVelocity(const float *in, const float *normal, float *out) {
    float backoff = Dot(in, normal);
    backoff = backoff < 0 ? backoff * overclip : backoff / overclip;
    for (int k = 0; k < 3; k++)
        out[k] = in[k] - normal[k] * backoff;
}

/* Only the speed along the wished direction is limited, not the whole velocity. One 8 ms step at
   320 adds at most 10 * 0.008 * 320 = 25.6 on the ground and 2.56 in the air, and never more than
   is missing to wishspeed. */
static void Accelerate(float *velocity, const float *wishdir, float wishspeed, float accel, float dt) {
    float add = wishspeed - Dot(velocity, wishdir);
    if (add <= 0)
        return;
    float speed = accel * dt * wishspeed;
    if (speed > add)
        speed = add;
    for (int k = 0; k < 3; k++)
        velocity[k] += speed * wishdir[k];
}

/* The state of one step. origin and velocity point into the player state, so what the step does to
   them is stored at once; the rest is forgotten when the step ends. */
typedef struct {
    int clientNum;
    float *origin, *velocity;
    int onGround;
    float groundNormal[3];
    int groundEntity;
    int wall;              /* a wall (a plane too steep to stand on) stopped this step */
    float wallNormal[3];
} pmove_t;

static void GroundTrace(pmove_t *pm) {
    /* Looks a quarter unit below the feet. Run before the move it decides between friction and
       gravity; run after it, it tells where the player ended up. A jump starts at 270, above the
       limit of 180, so the floor just left does not count as ground. */
    float down[3] = {pm->origin[0], pm->origin[1], pm->origin[2] - 0.25f};
    trace_t tr;
    trap_Trace(&tr, pm->origin, playerMins, playerMaxs, down, pm->clientNum, MASK_PLAYERSOLID);
    /* rising fast, or nothing or only a steep slope below: in the air */
    pm->onGround = tr.fraction < 1 && tr.normal[2] >= minWalkNormal && pm->velocity[2] <= 180;
    pm->groundEntity = pm->onGround ? tr.entityNum : ENTITYNUM_NONE;
    for (int k = 0; k < 3; k++)
        pm->groundNormal[k] = tr.normal[k];
}

/* Moves along the velocity for dt, sliding along what it touches: each plane hit clips
   the velocity, a crease of two planes steers along their line, a third stops it. */
static void SlideMove(pmove_t *pm, float dt) {
    float planes[5][3];
    int numPlanes = 0;
    float timeLeft = dt;
    /* Standing on something makes its plane the first one, so a wall cannot turn the move down
       into the floor. */
    if (pm->onGround) {
        for (int k = 0; k < 3; k++)
            planes[0][k] = pm->groundNormal[k];
        numPlanes = 1;
    }
    for (int bump = 0; bump < 4; bump++) {
        float end[3];
        for (int k = 0; k < 3; k++)
            end[k] = pm->origin[k] + pm->velocity[k] * timeLeft;
        trace_t tr;
        trap_Trace(&tr, pm->origin, playerMins, playerMaxs, end, pm->clientNum, MASK_PLAYERSOLID);
        if (tr.allsolid) {
            pm->velocity[2] = 0;   /* inside something: only gravity is taken back */
            return;
        }
        /* With a fraction of 0 the player has not moved, and the origin stays exactly as it was. */
        if (tr.fraction > 0)
            for (int k = 0; k < 3; k++)
                pm->origin[k] = tr.endpos[k];
        if (tr.fraction == 1)
            return;
        /* Only the unused time is left for the next try: of 0.008 s with a fraction of 0.25, 0.006
           s remain. */
        timeLeft -= timeLeft * tr.fraction;
        /* The first steep plane of the step is kept for the log. A ceiling counts as well, since
           its normal points down. */
        if (tr.normal[2] < minWalkNormal && !pm->wall) {
            pm->wall = 1;
            for (int k = 0; k < 3; k++)
                pm->wallNormal[k] = tr.normal[k];
        }
        if (numPlanes == 5) {
            pm->velocity[0] = pm->velocity[1] = pm->velocity[2] = 0;
            return;
        }
        for (int k = 0; k < 3; k++)
            planes[numPlanes][k] = tr.normal[k];
        numPlanes++;
        float clipped[3];
        ClipVelocity(pm->velocity, tr.normal, clipped);
        /* Clipping against the new plane may have turned the move into one met earlier. The first
           such plane is paired with the new one, and the loop ends there. */
        for (int i = 0; i < numPlanes - 1; i++) {
            if (Dot(clipped, planes[i]) >= 0.1f)
                continue;
            /* into an earlier plane too: along the crease of the two */
            const float *a = planes[i], *b = tr.normal;
            float dir[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
            float length = sqrtf(Dot(dir, dir));
            /* Two planes with almost the same or opposite directions have no usable crease;
               dividing by the tiny length would blow the velocity up, so the player stops. */
            if (length < 0.001f) {
                clipped[0] = clipped[1] = clipped[2] = 0;
                break;
            }
            /* dir is not of unit length, so the projection divides by the length squared. For
               walls facing (1,0,0) and (0,1,0) the crease is vertical: the corner stops all
               sideways motion and keeps rising or falling. */
            float along = Dot(dir, pm->velocity) / (length * length);
            for (int k = 0; k < 3; k++)
                clipped[k] = dir[k] * along;
            for (int j = 0; j < numPlanes - 1; j++)
                if (j != i && Dot(clipped, planes[j]) < 0.1f)
                    clipped[0] = clipped[1] = clipped[2] = 0;
            break;
        }
        for (int k = 0; k < 3; k++)
            pm->velocity[k] = clipped[k];
        /* Less than 0.1 units per second is not worth another trace. */
        if (Dot(pm->velocity, pm->velocity) < 0.01f)
            return;
    }
}

/* The view angles of a command: its angles plus the player's delta angles, the pitch
   kept short of straight up and down (the delta taking up what the command passed). */
static void SetViewAngles(gclient_t *cl, const usercmd_t *cmd) {
    /* The sum is cut to 16 bits with a sign, so angles wrap at half a turn. With a pitch of 20000
       and no delta, the view stops at 16000 and the delta becomes -4000. If the next command says
       19000, the view is at 15000: it turns back at once instead of first working off the excess. */
    for (int i = 0; i < 3; i++) {
        int angle = (short)(cmd->angles[i] + cl->ps[PS_DELTA_ANGLES + i]);
        if (i == 0 && (angle > PITCH_LIMIT || angle < -PITCH_LIMIT)) {
            angle = angle > 0 ? PITCH_LIMIT : -PITCH_LIMIT;
            cl->ps[PS_DELTA_ANGLES] = angle - (short)cmd->angles[0];
        }
        PsFloat(cl, PS_VIEWANGLES)[i] = (float)angle * (360.0f / 65536.0f);
    }
}

/* One fixed step: view, ground check, jump, friction or gravity, slide, second ground check. The
   view comes first because its yaw gives the walking directions; the pitch plays no part, so
   looking down does not slow the player. */
static void MoveStep(int clientNum, const usercmd_t *cmd, float dt) {
    gclient_t *cl = &g_clients[clientNum];
    pmove_t pm;
    memset(&pm, 0, sizeof(pm));
    pm.clientNum = clientNum;
    pm.origin = PsFloat(cl, PS_ORIGIN);
    pm.velocity = PsFloat(cl, PS_VELOCITY);
    SetViewAngles(cl, cmd);
    GroundTrace(&pm);
    float yaw = PsFloat(cl, PS_VIEWANGLES)[1] * (3.14159265f / 180.0f);
    float forward[3] = {cosf(yaw), sinf(yaw), 0}, right[3] = {sinf(yaw), -cosf(yaw), 0};
    float fmove = cmd->forwardmove, smove = cmd->rightmove;
    float wish[3] = {forward[0] * fmove + right[0] * smove, forward[1] * fmove + right[1] * smove, 0};
    float wishLength = sqrtf(Dot(wish, wish));
    /* Forward and side together, 127 each, make a vector of about 180, but the larger of the two
       sets the speed: still 320. A single move of 64 gives about 161. */
    float largest = fabsf(fmove) > fabsf(smove) ? fabsf(fmove) : fabsf(smove);
    /* full speed at the largest move, whatever the mix of forward and side */
    float wishspeed = wishLength > 0 ? playerSpeed * largest / 127.0f : 0;
    if (wishLength > 0)
        for (int k = 0; k < 2; k++)
            wish[k] /= wishLength;
    /* A jump needs the key to have been up since the last one; holding it down does not make the
       player hop. */
    if (cmd->upmove < 10)
        cl->ps[PS_PM_FLAGS] &= ~PMF_JUMP_HELD;
    if (pm.onGround && cmd->upmove >= 10 && !(cl->ps[PS_PM_FLAGS] & PMF_JUMP_HELD)) {
        cl->ps[PS_PM_FLAGS] |= PMF_JUMP_HELD;
        /* Clearing onGround sends this same step through the air branch, so friction does not
           touch the jump and gravity starts at once. */
        pm.velocity[2] = jumpVelocity;
        pm.onGround = 0;
    }
    if (pm.onGround) {
        float speed = sqrtf(Dot(pm.velocity, pm.velocity));
        if (speed > 0) {
            /* At 320 an 8 ms step takes off 320 * 6 * 0.008 = 15.36. Below 100 the loss is worked
               out as if the speed were 100, a steady 4.8 per step, so the player comes to a full
               stop instead of creeping on. */
            float drop = (speed < stopSpeed ? stopSpeed : speed) * friction * dt;
            float scale = speed - drop < 0 ? 0 : (speed - drop) / speed;
            for (int k = 0; k < 3; k++)
                pm.velocity[k] *= scale;
        }
        Accelerate(pm.velocity, wish, wishspeed, groundAccelerate, dt);
        /* The wished direction is level, so the result is laid along the ground; on a slope the
           player then follows it up or down. */
        ClipVelocity(pm.velocity, pm.groundNormal, pm.velocity);
    } else {
        Accelerate(pm.velocity, wish, wishspeed, airAccelerate, dt);
        pm.velocity[2] -= gravity * dt;
    }
    SlideMove(&pm, dt);
    /* The ground is checked again at the new place, because the player may have landed or walked
       off an edge. After a landing the rest of the fall is removed, or it would count as speed in
       the next step's friction. */
    GroundTrace(&pm);
    if (pm.onGround && pm.velocity[2] < 0)
        pm.velocity[2] = 0;
    cl->ps[PS_GROUND_ENTITY] = pm.groundEntity;
    /* Printed only when no contact is on record, so a player who keeps pushing against a wall
       gives one line and not one per step. */
    if (pm.wall && !cl->wallTime) {
        Print("yagame: wall stops %d at %i %i %i facing %i %i %i\n", clientNum, (int)pm.origin[0], (int)pm.origin[1],
              (int)pm.origin[2], Round(pm.wallNormal[0]), Round(pm.wallNormal[1]), Round(pm.wallNormal[2]));
    }
    /* Each step at a wall renews the time. Only after more than 500 ms without touching one is it
       cleared, and the next contact is then reported as new. */
    if (pm.wall)
        cl->wallTime = cmd->serverTime;
    else if (cl->wallTime && cmd->serverTime - cl->wallTime > WALL_HOLD_MS)
        cl->wallTime = 0;
}

/* A player's command in steps of pmove_msec (the edition forces 8 ms): the command's
   time is rounded up to a whole step, as every client's is. */
static void PlayerMove(int clientNum, usercmd_t *cmd) {
    gclient_t *cl = &g_clients[clientNum];
    gentity_t *ent = &g_entities[clientNum];
    /* Steps are held between 8 and 33 ms, whatever the cvar says, so the division below never
       meets a zero. */
    int step = pmove_msec.integer < 8 ? 8 : pmove_msec.integer > 33 ? 33 : pmove_msec.integer;
    /* With steps of 8, a time of 1001 becomes 1008 and 1000 stays as it is. */
    cmd->serverTime = (cmd->serverTime + step - 1) / step * step;
    int *time = &cl->ps[PS_COMMAND_TIME];
    if (cmd->serverTime < *time)
        return;   /* a command from before the last one */
    /* A player who is far behind makes up at most one second, which is 125 steps of 8 ms; the time
       before that is skipped. */
    if (cmd->serverTime - *time > 1000)
        *time = cmd->serverTime - 1000;
    /* The stored time need not be a multiple of the step, so the last part can be shorter: from
       1004 to 1016 it runs 8 ms and then 4. */
    while (*time < cmd->serverTime) {
        int msec = cmd->serverTime - *time < step ? cmd->serverTime - *time : step;
        *time += msec;
        usercmd_t part = *cmd;
        part.serverTime = *time;
        MoveStep(clientNum, &part, (float)msec * 0.001f);
    }
    /* When the time has not advanced, no step has run. Setting the view once more lets such a
       command still turn the player. */
    SetViewAngles(cl, cmd);
    cl->ps[PS_VIEWHEIGHT] = VIEW_HEIGHT;
    cl->ps[PS_SPEED] = (int)playerSpeed;
    cl->ps[PS_GRAVITY] = (int)gravity;
    for (int k = 0; k < 3; k++) {
        /* The player state is what the movement works on. The entity gets copies, for the server's
           traces and for what other clients see, and is linked afterwards at its new place. */
        ent->currentOrigin[k] = ent->s.origin[k] = ent->s.pos.trBase[k] = PsFloat(cl, PS_ORIGIN)[k];
        ent->s.apos.trBase[k] = ent->s.angles[k] = PsFloat(cl, PS_VIEWANGLES)[k];
    }
    trap_LinkEntity(ent);
}

/* ---- clients ---- */
static void BotStart(int n);
static void BotStop(int n);
static void BotMove(int n, const usercmd_t *cmd);
/* Returns NULL to accept the client, or the text to refuse it with. AddBot calls it as well as
   vmMain, so bots can be refused in the same way. */
static const char *ClientConnect(int clientNum, int firstTime, int isBot) {
    char userinfo[1024];
    trap_GetUserinfo(clientNum, userinfo, sizeof(userinfo));
    if (InfoHasKey(userinfo, "refuse")) {
        Print("yagame: refuse %d\n", clientNum);
        return denial;
    }
    Print("yagame: connect %d first %d bot %d\n", clientNum, firstTime, isBot);
    if (clientNum >= 0 && clientNum < MAX_CLIENTS)
        bots[clientNum].isBot = isBot;
    return NULL;
}

/* Sets up the player's box and place and links it. Clients stand 40 units apart along x, more than
   the 30 their boxes are wide, so client 2 starts 80 units from the spawn point and does not
   overlap client 1. */
static void ClientBegin(int clientNum) {
    gentity_t *ent = &g_entities[clientNum];
    gclient_t *cl = &g_clients[clientNum];
    ent->s.number = clientNum;
    ent->inuse = 1;
    ent->contents = CONTENTS_BODY;
    ent->mins[0] = ent->mins[1] = -15;
    ent->mins[2] = -24;
    ent->maxs[0] = ent->maxs[1] = 15;
    ent->maxs[2] = 32;
    /* A little above the spawn point: a box that touches the floor starts in it. */
    for (int k = 0; k < 3; k++)
        ent->currentOrigin[k] = spawnOrigin[k] + (float)(clientNum * 40 * (k == 0)) + (k == 2 ? 9.0f : 0.0f);
    cl->ps[PS_CLIENT_NUM] = clientNum;
    /* Movement is counted from now; left at 0, the first command would make up for time before the
       player was there. */
    cl->ps[PS_COMMAND_TIME] = levelTime;
    cl->ps[PS_GROUND_ENTITY] = ENTITYNUM_NONE;
    cl->ps[PS_VIEWHEIGHT] = VIEW_HEIGHT;
    for (int k = 0; k < 3; k++)
        ((float *)&cl->ps[PS_ORIGIN])[k] = ent->currentOrigin[k];
    /* The player starts looking along the spawn point's angle, whatever angles its
       commands carry now. */
    usercmd_t cmd;
    /* The delta is the wanted angle minus the one the command carries. With a spawn yaw of 16384
       and a command yaw of 5000 it is 11384, and SetViewAngles adds the two back to 16384. */
    trap_GetUsercmd(clientNum, &cmd);
    for (int k = 0; k < 3; k++)
        cl->ps[PS_DELTA_ANGLES + k] = (k == 1 ? spawnYaw : 0) - cmd.angles[k];
    SetViewAngles(cl, &cmd);
    trap_LinkEntity(ent);
    Print("yagame: begin %d solid %d\n", clientNum, ent->s.solid);
    /* This has to come last, because BotStart replaces the place set above and links again.
       Testing active keeps a second begin from taking another move state. */
    if (botlibReady && bots[clientNum].isBot && !bots[clientNum].active)
        BotStart(clientNum);
}

static void ClientThink(int clientNum) {
    usercmd_t cmd;
    trap_GetUsercmd(clientNum, &cmd);
    /* A bot run by the library skips PlayerMove. BotMove measures its time from PS_COMMAND_TIME,
       so that word is moved forward only after the call. */
    if (bots[clientNum].active) {
        BotMove(clientNum, &cmd);
        g_clients[clientNum].ps[PS_COMMAND_TIME] = cmd.serverTime;
        return;
    }
    if (yg_logFrames.integer)
        Print("yagame: think %d %d\n", clientNum, cmd.serverTime);
    PlayerMove(clientNum, &cmd);
}

static void ClientCommand(int clientNum) {
    const char *cmd = Arg(0);
    if (!strcmp(cmd, "yg_hello")) {
        char text[256];
        snprintf(text, sizeof(text), "print \"yagame: hello %d\n\"", clientNum);
        trap_SendServerCommand(clientNum, text);
        Print("yagame: client %d said hello\n", clientNum);
        return;
    }
    Print("yagame: client %d unknown command %s\n", clientNum, cmd);
}

/* ---- bots driven by the bot library: its records as it lays them out ---- */
typedef struct {
    /* The library reads and fills these four records by address. The assertion behind each one
       stops the build when a field changes its size. */
    float origin[3], velocity[3], viewoffset[3];
    int entitynum, client;
    float thinktime;
    int presencetype;
    float viewangles[3];
    int moveflags;
} bot_initmove_t;
_Static_assert(sizeof(bot_initmove_t) == 68, "move init");

typedef struct {
    int failure, type, blocked, blockentity, traveltype, flags, weapon;
    float movedir[3], ideal_viewangles[3];
} bot_moveresult_t;
_Static_assert(sizeof(bot_moveresult_t) == 52, "move result");

typedef struct {
    float thinktime;
    float dir[3];
    float speed;
    float viewangles[3];
    int actionflags, weapon;
} bot_input_t;
_Static_assert(sizeof(bot_input_t) == 40, "bot input");

typedef struct {
    int type, flags;
    float origin[3], angles[3], old_origin[3], mins[3], maxs[3];
    int groundent, solid, modelindex, modelindex2, frame, event, eventParm, powerups, weapon, legsAnim, torsoAnim;
} bot_entitystate_t;
_Static_assert(sizeof(bot_entitystate_t) == 112, "bot entity state");

enum {
    CS_PLAYERS = 544,          /* the player strings of the game's layout */
    PRESENCE_NORMAL = 2,
    MOVE_ON_GROUND = 0x2,
    /* every way on foot, through water and on movers; no weapon jumps or hook */
    TRAVEL_FLAGS = 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800 | 0x40000 | 0x80000 |
                   0x100000 | 0x1000000,
};


/* A setup or load result other than 0 is a failure and leaves botlibReady at 0. Bots then get no
   library and BotAiFrame does nothing. The map checksum is handed over before the map is loaded,
   so the library has it in time. */
static void BotLibLoadLevel(void) {
    char map[64], checksum[32];
    int setup = trap_BotLibSetup();
    Print("yagame: botlib setup %d\n", setup);
    if (setup)
        return;
    trap_Cvar_VariableStringBuffer("mapname", map, sizeof(map));
    trap_Cvar_VariableStringBuffer("sv_mapChecksum", checksum, sizeof(checksum));
    trap_BotLibVarSet("sv_mapChecksum", checksum);
    int loaded = trap_BotLibLoadMap(map);
    Print("yagame: botlib map %s %d\n", map, loaded);
    botlibReady = loaded == 0;
}

/* A library bot: placed on a grid by the spawn point, heading for the map's item. */
static void BotStart(int n) {
    botstate_t *bs = &bots[n];
    gentity_t *ent = &g_entities[n];
    bs->moveState = trap_BotAllocMoveState();
    /* A handle of 0 means there was none to be had. The bot stays inactive, and its commands go
       through PlayerMove like those of a player. */
    if (!bs->moveState) {
        Print("yagame: bot %d has no move state\n", n);
        return;
    }
    bs->active = 1;
    /* Bots stand in rows of eight, 32 units apart: bot 10 is at x +32 and y -80 from the spawn
       point. This replaces the place ClientBegin chose. */
    ent->currentOrigin[0] = spawnOrigin[0] - 32 + (float)(n % 8 * 32);
    ent->currentOrigin[1] = spawnOrigin[1] - 112 + (float)(n / 8 % 8 * 32);
    ent->currentOrigin[2] = spawnOrigin[2];
    for (int k = 0; k < 3; k++) {
        ent->s.origin[k] = ent->s.pos.trBase[k] = ent->currentOrigin[k];
        ((float *)&g_clients[n].ps[PS_ORIGIN])[k] = ent->currentOrigin[k];
        bs->goal.origin[k] = itemOrigin[k];
        bs->goal.mins[k] = -8;
        bs->goal.maxs[k] = 8;
    }
    bs->goal.areanum = trap_AAS_PointAreaNum(itemOrigin);
    bs->goal.entitynum = -1;
    g_clients[n].ps[PS_COMMAND_TIME] = levelTime;
    trap_LinkEntity(ent);
    char info[64];
    snprintf(info, sizeof(info), "n\\bot%d\\t\\0", n);
    trap_SetConfigstring(CS_PLAYERS + n, info);
    Print("yagame: bot %d thinks, goal area %d\n", n, bs->goal.areanum);
}

/* Only an active bot has a move state to give back. The record is cleared afterwards, so a second
   call, such as a disconnect after yg_freebot, does not free it again. */
static void BotStop(int n) {
    botstate_t *bs = &bots[n];
    if (bs->active) {
        trap_BotFreeMoveState(bs->moveState);
        trap_SetConfigstring(CS_PLAYERS + n, "");
    }
    memset(bs, 0, sizeof(*bs));
}

/* One decision of a bot: its place and speed go to the library, the library moves towards the goal
   by way of the bot's input, and that input is kept as dir and speed and sent as a user command.
   The walking itself happens in BotMove. */
static void BotThink(int n, int time) {
    botstate_t *bs = &bots[n];
    gentity_t *ent = &g_entities[n];
    bot_initmove_t init;
    memset(&init, 0, sizeof(init));
    for (int k = 0; k < 3; k++) {
        init.origin[k] = ent->currentOrigin[k];
        init.velocity[k] = bs->dir[k] * bs->speed;
    }
    init.viewoffset[2] = 26;
    init.entitynum = n;
    init.client = n;
    init.thinktime = 0.05f;
    init.presencetype = PRESENCE_NORMAL;
    init.moveflags = MOVE_ON_GROUND;
    trap_BotInitMoveState(bs->moveState, &init);
    bot_moveresult_t result;
    trap_BotMoveToGoal(&result, bs->moveState, &bs->goal, TRAVEL_FLAGS);
    bs->failures += result.failure != 0;
    bs->lastType = result.type;
    bot_input_t input;
    trap_EA_GetInput(n, 0.05f, &input);
    /* The input is emptied once it is read, so that what the library asks for next time does not
       add to this decision. */
    trap_EA_ResetInput(n);
    float dx = input.dir[0], dy = input.dir[1];
    float length = sqrtf(dx * dx + dy * dy);
    /* Without a direction the speed is 0 as well, which also avoids a division by zero. */
    bs->speed = length > 0 ? input.speed : 0;
    bs->dir[0] = length > 0 ? dx / length : 0;
    bs->dir[1] = length > 0 ? dy / length : 0;
    bs->dir[2] = 0;
    usercmd_t cmd;
    memset(&cmd, 0, sizeof(cmd));
    cmd.serverTime = time;
    /* The direction becomes a 16-bit yaw: straight along y gives about 16384, and the mask turns
       negative angles into the upper half of the circle. */
    cmd.angles[1] = (int)(atan2f(dy, dx) * (65536.0f / 6.2831853f)) & 65535;
    cmd.forwardmove = bs->speed > 0 ? 127 : 0;
    trap_BotUserCommand(n, &cmd);
    float gx = bs->goal.origin[0] - ent->currentOrigin[0], gy = bs->goal.origin[1] - ent->currentOrigin[1];
    /* touching: the presence box (15) reaches the item's (8) */
    if (!bs->reached && gx * gx + gy * gy < 24 * 24) {
        /* reached stays set until the bot is stopped, so arriving is logged once. The distance is
           measured level: 15 and 8 make 23, just inside the 24 tested. */
        bs->reached = 1;
        Print("yagame: bot %d reached its goal at %d\n", n, time);
    }
}

/* Every client entity to the library, its frame, then each bot's think. */
static void BotAiFrame(int time) {
    /* The library first gets every linked client entity, people as well as bots, then its frame
       time in seconds; only then do the bots think, so that all of them decide on the same
       picture. */
    if (!botlibReady)
        return;
    for (int n = 0; n < MAX_CLIENTS; n++) {
        gentity_t *ent = &g_entities[n];
        if (!ent->inuse || !ent->linked)
            continue;
        bot_entitystate_t state;
        memset(&state, 0, sizeof(state));
        state.type = 1;
        state.solid = 2;
        for (int k = 0; k < 3; k++) {
            state.origin[k] = ent->currentOrigin[k];
            state.old_origin[k] = ent->currentOrigin[k];
            state.mins[k] = ent->mins[k];
            state.maxs[k] = ent->maxs[k];
        }
        state.groundent = -1;
        trap_BotLibUpdateEntity(n, &state);
    }
    trap_BotLibStartFrame((float)time * 0.001f);
    for (int n = 0; n < MAX_CLIENTS; n++)
        if (bots[n].active)
            BotThink(n, time);
}

/* A library bot's user command moves it along its last input (no collision: the
   halls it walks are open). */
static void BotMove(int n, const usercmd_t *cmd) {
    botstate_t *bs = &bots[n];
    gentity_t *ent = &g_entities[n];
    int msec = cmd->serverTime - g_clients[n].ps[PS_COMMAND_TIME];
    /* Time running backwards moves nothing, and a long gap counts as 100 ms at most, so a bot
       cannot leap. At speed 320, 50 ms make 16 units. The height never changes here. */
    msec = msec < 0 ? 0 : msec > 100 ? 100 : msec;
    for (int k = 0; k < 2; k++) {
        ent->currentOrigin[k] += bs->dir[k] * bs->speed * (float)msec * 0.001f;
        ent->s.origin[k] = ent->s.pos.trBase[k] = ent->currentOrigin[k];
        ((float *)&g_clients[n].ps[PS_ORIGIN])[k] = ent->currentOrigin[k];
    }
    trap_LinkEntity(ent);
}

/* ---- console commands: only the module's own ---- */
static int AddBot(void) {
    /* Returns 1 even when no bot was added, because the result only says that the command was the
       module's own. */
    int n = trap_BotAllocateClient();
    if (n < 0) {
        Print("yagame: no bot slot\n");
        return 1;
    }
    char info[64];
    snprintf(info, sizeof(info), "\\name\\bot%d", n);
    /* The userinfo must be in place before ClientConnect, which reads it back from the server. A
       bot that is refused gives its slot up again. */
    trap_SetUserinfo(n, info);
    g_entities[n].svFlags |= SVF_BOT;
    if (ClientConnect(n, 1, 1)) {
        trap_BotFreeClient(n);
        return 1;
    }
    ClientBegin(n);
    Print("yagame: bot %d\n", n);
    return 1;
}

/* A 1 tells the server that the command was handled here, a 0 that it is not one of the module's. */
static int ConsoleCommand(void) {
    const char *cmd = Arg(0);
    if (!strcmp(cmd, "yg_addbot"))
        return AddBot();
    if (!strcmp(cmd, "yg_freebot")) {
        int n = atoi(Arg(1));
        if (n >= 0 && n < MAX_CLIENTS)
            BotStop(n);
        trap_BotFreeClient(n);
        return 1;
    }
    if (!strcmp(cmd, "yg_kick")) {
        trap_DropClient(atoi(Arg(1)), "kicked by yagame");
        return 1;
    }
    if (!strcmp(cmd, "yg_refuse")) {
        int n = atoi(Arg(1));
        char info[64];
        snprintf(info, sizeof(info), "\\name\\bot%d\\refuse\\1", n);
        trap_SetUserinfo(n, info);
        return 1;
    }
    if (!strcmp(cmd, "yg_botsnap")) {
        /* what the bot's last snapshot holds, and where it stands */
        int n = atoi(Arg(1)) & (MAX_CLIENTS - 1);
        char text[512];
        int used = snprintf(text, sizeof(text), "yagame: bot %d failed %d (%d) at %d %d sees", n, bots[n].failures,
                            bots[n].lastType, (int)g_entities[n].currentOrigin[0], (int)g_entities[n].currentOrigin[1]);
        /* Stops at the first negative answer or when the text is nearly full. The 8 bytes held
           back are enough for a blank, a four-digit entity number and the closing zero. */
        for (int i = 0, e; used < (int)sizeof(text) - 8 && (e = trap_BotGetSnapshotEntity(n, i)) >= 0; i++)
            used += snprintf(text + used, sizeof(text) - (size_t)used, " %d", e);
        Print("%s\n", text);
        return 1;
    }
    if (!strcmp(cmd, "yg_botcmds")) {
        int n = atoi(Arg(1));
        char text[1024];
        /* Takes the waiting commands one by one until none is left; the line after the loop shows
           that the end was reached. */
        while (trap_BotGetServerCommand(n, text, sizeof(text)))
            Print("yagame: bot %d reads %s\n", n, text);
        Print("yagame: bot %d read all\n", n);
        return 1;
    }
    if (!strcmp(cmd, "yg_tell")) {
        trap_SendServerCommand(atoi(Arg(1)), Arg(2));
        return 1;
    }
    if (!strcmp(cmd, "yg_cs")) {
        static char text[4096];
        int index = atoi(Arg(1)), length = atoi(Arg(2));
        /* Cut to 4095 so that the closing zero fits. The letters repeat from a to z, so a string
           that arrives with a piece missing or out of place can be told from the right one. */
        if (length > (int)sizeof(text) - 1)
            length = (int)sizeof(text) - 1;
        for (int i = 0; i < length; i++)
            text[i] = (char)('a' + i % 26);
        text[length] = 0;
        trap_SetConfigstring(index, text);
        return 1;
    }
    if (!strcmp(cmd, "yg_movers")) {
        SpawnMovers(atoi(Arg(1)));
        return 1;
    }
    if (!strcmp(cmd, "yg_flags")) {
        /* entity, server flags, client selector */
        gentity_t *ent = &g_entities[atoi(Arg(1)) & (MAX_ENTITIES - 1)];
        ent->svFlags = atoi(Arg(2));
        ent->clientSelector = atoi(Arg(3));
        return 1;
    }
    if (!strcmp(cmd, "yg_trace")) {
        /* straight down from above the first mover (or the floor's centre) */
        float start[3] = {0, 0, 200}, end[3] = {0, 0, -200};
        /* The ray follows the first mover, wherever it is by now, from 200 above the floor to 200
           below. */
        if (numMovers) {
            start[0] = end[0] = g_entities[FIRST_MOVER].currentOrigin[0];
            start[1] = end[1] = g_entities[FIRST_MOVER].currentOrigin[1];
        }
        trace_t tr;
        trap_Trace(&tr, start, NULL, NULL, end, 1023, -1);
        Print("yagame: trace fraction %f entity %d\n", MODKIT_F(tr.fraction), tr.entityNum);
        return 1;
    }
    if (!strcmp(cmd, "yg_value")) {
        char value[32] = "none";
        /* If the call writes nothing, the line shows "none" for the value. */
        int found = trap_GetValue(value, sizeof(value), Arg(1));
        Print("yagame: value %d %s\n", found, value);
        return 1;
    }
    if (!strcmp(cmd, "yg_locate")) {
        int count = atoi(Arg(1));
        trap_LocateGameData(g_entities, count, sizeof(gentity_t), g_clients, sizeof(gclient_t));
        Print("yagame: located %d\n", count);
        return 1;
    }
    if (!strcmp(cmd, "yg_error")) {
        trap_Error("yagame: error on request");
        return 1;
    }
    if (!strcmp(cmd, "yg_badcs")) {
        trap_SetConfigstring(atoi(Arg(1)), "bad");
        return 1;
    }
    if (!strcmp(cmd, "yg_badshutdown")) {
        /* the shutdown then prints through this pointer */
        badShutdownText = atoi(Arg(1));
        return 1;
    }
    if (!strcmp(cmd, "yg_badprint")) {
        /* a text pointer just past the module's region */
        trap_Print((const char *)(modkit_word)atoi(Arg(1)));
        return 1;
    }
    return 0;
}

/* The module's data may outlive a restart of the level, so everything tied to the old one is
   cleared first. The entities are then located before LinkBrushModel passes one to the server, and
   the bot library comes last, when the item has been read. */
static void Init(int time, int restart) {
    levelTime = time;
    numMovers = 0;
    memset(g_entities, 0, sizeof(g_entities));
    memset(g_clients, 0, sizeof(g_clients));
    memset(bots, 0, sizeof(bots));
    botlibReady = haveItem = 0;
    Print("yagame: init time %d restart %d\n", time, restart);
    trap_Cvar_Register(&yg_logFrames, "yg_logFrames", "0", 0);
    trap_Cvar_Register(&pmove_msec, "pmove_msec", "8", 0);
    spawnYaw = 0;
    trap_LocateGameData(g_entities, MAX_ENTITIES, sizeof(gentity_t), g_clients, sizeof(gclient_t));
    ReadEntityText();
    LinkBrushModel();
    trap_SetConfigstring(2, "yagame test module");
    trap_Cvar_Register(&yg_botlib, "yg_botlib", "0", 0);
    if (yg_botlib.integer)
        BotLibLoadLevel();
}

static void RunFrame(int time) {
    levelTime = time;
    /* Read before the frame's line is due, so a change of the cvar takes effect in the same frame. */
    trap_Cvar_Update(&yg_logFrames);
    MoveEntities();
    if (yg_logFrames.integer)
        Print("yagame: frame %d\n", time);
}

/* The server's one way into the module. The result is a word wide enough for a pointer, because a
   refused connection returns the address of its text. */
MODKIT_EXPORT modkit_word vmMain(int command, int arg0, int arg1, int arg2) {
    switch (command) {
    case GAME_INIT:
        Init(arg0, arg2);
        return 0;
    case GAME_SHUTDOWN:
        Print("yagame: shutdown restart %d\n", arg0);
        if (badShutdownText)
            trap_Print((const char *)(modkit_word)badShutdownText);
        /* The cvar still holds what Init read, so the shutdown goes with the setup of the same
           level, even if the setting was changed in between. */
        if (yg_botlib.integer)
            Print("yagame: botlib shutdown %d\n", trap_BotLibShutdown());
        return 0;
    case GAME_CLIENT_CONNECT:
        return (modkit_word)ClientConnect(arg0, arg1, arg2);
    case GAME_CLIENT_BEGIN:
        ClientBegin(arg0);
        return 0;
    case GAME_CLIENT_USERINFO_CHANGED:
        return 0;
    case GAME_CLIENT_DISCONNECT:
        /* The number is checked before it is used as an index. The entity is unlinked first, so
           traces no longer hit a player who has gone. */
        if (arg0 >= 0 && arg0 < MAX_CLIENTS) {
            trap_UnlinkEntity(&g_entities[arg0]);
            BotStop(arg0);
            Print("yagame: disconnect %d\n", arg0);
        }
        return 0;
    case GAME_CLIENT_COMMAND:
        ClientCommand(arg0);
        return 0;
    case GAME_CLIENT_THINK:
        ClientThink(arg0);
        return 0;
    case GAME_RUN_FRAME:
        RunFrame(arg0);
        return 0;
    case GAME_CONSOLE_COMMAND:
        return ConsoleCommand();
    case BOTAI_START_FRAME:
        BotAiFrame(arg0);
        return 0;
    }
    /* A command number the module does not know gives -1. */
    return -1;
}
