/* The test cgame module: copies the gamestate, loads the map's collision data and the
 * world, reads every server command, builds a scene per frame (the whole window from the
 * player's eye once a snapshot is in: the snapshot's position, the view angles of the
 * latest user command) with a HUD line of position, speed and frame rate in the
 * console font, and prints a marker line for the first snapshot after init and, with
 * cgtest_logSnaps 1, for every new one ("CG snap NUMBER SERVERTIME ENTITIES").
 *   cgtest_where          "CG view X Y Z PITCH YAW SPEED" of the last drawn view
 * Console commands drive single system calls for the tests:
 *   cgtest_trap N         calls the refused numbers 21, 90 or 701
 *   cgtest_value NAME     extension lookup (700): "CG value RESULT TEXT"
 *   cgtest_snap N         "CG getsnap N RESULT"
 *   cgtest_cmd N          "CG getcmd N RESULT ARGV0"
 *   cgtest_catch MASK     sets the key catcher
 *   cgtest_badshutdown N  the shutdown then prints through the offset N
 *   cgtest_edge WHAT      a record at the end of the module's region: "snap" or "float"
 *   cgtest_script NAME [edge]   reads a script (see readScript)
 *   cgtest_freeze         keeps drawing the current snapshot and stores its server time in
 *                         cgtest_freezeAt; a module started while that is set (a demo's
 *                         playback) freezes on the snapshot of that time: the two views
 *                         of one snapshot can be compared ("CG frozen SERVERTIME"); that
 *                         module then runs the command text of cgtest_frozenAction
 *   cgtest_thaw           draws the newest snapshot again */
#include "cgame_syscalls.h"

enum {
    CG_INIT, CG_SHUTDOWN, CG_CONSOLE_COMMAND, CG_DRAW_ACTIVE_FRAME, CG_CROSSHAIR_PLAYER,
    CG_LAST_ATTACKER, CG_KEY_EVENT, CG_MOUSE_EVENT, CG_EVENT_HANDLING
};

typedef struct {
    int  offsets[1024];
    char data[16000];
    int  used;
} GameState;

static GameState gameState;
static unsigned char snapshot[53772];
static unsigned char scene[368];
static unsigned char refEntity[140];
static unsigned char vmCvar[272];
static unsigned char glconfig[11332];
static unsigned char logSnaps[272];      /* VmCvar cgtest_logSnaps */
static int lastSnapshot = -1;
static int badShutdownText;
static int snapsSeen;
static int lastCommand;
static int whiteShader, charsShader;
static int frozen, freezeAt;
static float viewOrigin[3], viewAngles[3], viewSpeed;
static int frameTimes[16], frameIndex, previousFrame;

enum { PITCH_LIMIT = 16000 };

static float cvarValue(const unsigned char *vmCvar) {
    float v;
    memcpy(&v, vmCvar + 8, 4);
    return v;
}

static void print(const char *fmt, int a, int b, int c) {
    char text[256];
    snprintf(text, sizeof(text), fmt, a, b, c);
    trap_Print(text);
}

static int argInt(int n) {
    char text[32];
    trap_Argv(n, text, sizeof(text));
    return atoi(text);
}

static int readInt(const unsigned char *p) {
    int v;
    memcpy(&v, p, 4);
    return v;
}

/* The value of key in an info string, into out. */
static void infoValue(const char *info, const char *key, char *out, int size) {
    out[0] = 0;
    while (*info == '\\') {
        const char *k = ++info;
        while (*info && *info != '\\')
            info++;
        int klen = (int)(info - k);
        if (*info)
            info++;
        const char *v = info;
        while (*info && *info != '\\')
            info++;
        int vlen = (int)(info - v);
        if (klen == (int)strlen(key) && !strncmp(k, key, klen)) {
            if (vlen >= size)
                vlen = size - 1;
            memcpy(out, v, vlen);
            out[vlen] = 0;
            return;
        }
    }
}

static void init(int sequence, int command, int clientNum) {
    char map[64], path[96];
    trap_GetGameState(&gameState);
    infoValue(gameState.data + gameState.offsets[0], "mapname", map, sizeof(map));
    snprintf(path, sizeof(path), "maps/%s.bsp", map);
    trap_CM_LoadMap(path);
    trap_R_LoadWorldMap(path);
    whiteShader = trap_R_RegisterShader("white");
    charsShader = trap_R_RegisterShader("gfx/2d/bigchars");
    trap_GetGlconfig(glconfig);
    trap_Cvar_Register(vmCvar, "cg_draw2D", "1", 0);
    trap_Cvar_Register(logSnaps, "cgtest_logSnaps", "0", 0);
    lastSnapshot = -1;
    snapsSeen = 0;
    char at[32];
    trap_Cvar_VariableStringBuffer("cgtest_freezeAt", at, sizeof(at));
    freezeAt = atoi(at);
    frozen = 0;
    lastCommand = command;
    print("CG init %d %d %d\n", sequence, command, clientNum);
}

static void serverCommands(int upTo) {
    char name[64];
    while (lastCommand < upTo) {
        lastCommand++;
        if (trap_GetServerCommand(lastCommand)) {
            trap_Argv(0, name, sizeof(name));
            trap_Print("CG cmd ");
            trap_Print(name);
            trap_Print("\n");
        }
    }
}

/* The whole window from the player's eye: origin, view height and angles of the
 * snapshot's player state, its area mask and time. */
static void playerView(void) {
    float origin[3], angles[3], axis[3][3];
    int width = readInt(glconfig + 11304), height = readInt(glconfig + 11308);
    memcpy(scene + 8, &width, 4);
    memcpy(scene + 12, &height, 4);
    if (width > 0) {
        float fovY = atan2f((float)height, (float)width) * 360.0f / 3.14159265f;
        memcpy(scene + 20, &fovY, 4);
    }
    memcpy(origin, snapshot + 44 + 20, 12);
    memcpy(angles, snapshot + 44 + 152, 12);
    /* The angles the player turns to now: the latest command's with the snapshot's
       delta angles, as the game works them out, so turning does not wait for the server. */
    unsigned char cmd[24];
    if (trap_GetUserCmd(trap_GetCurrentCmdNumber(), cmd)) {
        for (int i = 0; i < 3; i++) {
            int angle = (short)(readInt(cmd + 4 + 4 * i) + readInt(snapshot + 44 + 56 + 4 * i));
            if (i == 0)
                angle = angle > PITCH_LIMIT ? PITCH_LIMIT : angle < -PITCH_LIMIT ? -PITCH_LIMIT : angle;
            angles[i] = (float)angle * (360.0f / 65536.0f);
        }
    }
    origin[2] += (float)readInt(snapshot + 44 + 164);
    float velocity[3];
    memcpy(velocity, snapshot + 44 + 32, 12);
    viewSpeed = sqrtf(velocity[0] * velocity[0] + velocity[1] * velocity[1]);
    memcpy(viewOrigin, origin, 12);
    memcpy(viewAngles, angles, 12);
    float p = angles[0] * 3.14159265f / 180.0f, y = angles[1] * 3.14159265f / 180.0f;
    float r = angles[2] * 3.14159265f / 180.0f;
    float sp = sinf(p), cp = cosf(p), sy = sinf(y), cy = cosf(y), sr = sinf(r), cr = cosf(r);
    /* forward, left, up */
    axis[0][0] = cp * cy;
    axis[0][1] = cp * sy;
    axis[0][2] = -sp;
    axis[1][0] = sr * sp * cy - cr * sy;
    axis[1][1] = sr * sp * sy + cr * cy;
    axis[1][2] = sr * cp;
    axis[2][0] = cr * sp * cy + sr * sy;
    axis[2][1] = cr * sp * sy - sr * cy;
    axis[2][2] = cr * cp;
    memcpy(scene + 24, origin, 12);
    memcpy(scene + 36, axis, 36);
    memcpy(scene + 72, snapshot + 8, 4);
    memcpy(scene + 80, snapshot + 12, 32);
}

/* One line of text in the console font (16 x 16 glyph cells), cells of size w x h. */
static void drawString(float x, float y, float w, float h, const char *text) {
    for (; *text; text++, x += w) {
        int c = (unsigned char)*text;
        if (c == ' ')
            continue;
        float s = (float)(c & 15) * 0.0625f, t = (float)(c >> 4) * 0.0625f;
        trap_R_DrawStretchPic(x, y, w, h, s, t, s + 0.0625f, t + 0.0625f, charsShader);
    }
}

/* Position, horizontal speed and the frame rate over the last 16 frames, at the foot
   of the window. */
static void drawHud(void) {
    int now = trap_Milliseconds();
    frameTimes[frameIndex++ & 15] = now - previousFrame;
    previousFrame = now;
    int total = 0;
    for (int i = 0; i < 16; i++)
        total += frameTimes[i];
    int fps = total > 0 ? 16000 / total : 0;
    char text[96];
    snprintf(text, sizeof(text), "pos %d %d %d  speed %d  fps %d", (int)viewOrigin[0], (int)viewOrigin[1],
             (int)viewOrigin[2], (int)viewSpeed, fps);
    int width = readInt(glconfig + 11304), height = readInt(glconfig + 11308);
    float scale = width > 0 ? (float)width / 640.0f : 1.0f, vscale = height > 0 ? (float)height / 480.0f : 1.0f;
    static const float colour[4] = {1, 1, 0.6f, 1};
    trap_R_SetColor(colour);
    drawString(8 * scale, (480 - 24) * vscale, 10 * scale, 16 * vscale, text);
    trap_R_SetColor(NULL);
}

static void drawFrame(int serverTime) {
    int number, time;
    /* the mouse turns the view only once the module has set its scale */
    trap_SetUserCmdValue(0, 1.0f);
    trap_GetCurrentSnapshotNumber(&number, &time);
    /* Waiting for the snapshot to freeze on, every one is looked at. */
    for (int n = freezeAt && lastSnapshot >= 0 ? lastSnapshot + 1 : number; !frozen && n <= number; n++) {
        if (n == lastSnapshot || !trap_GetSnapshot(n, snapshot))
            continue;
        lastSnapshot = n;
        trap_Cvar_Update(logSnaps);
        if (!snapsSeen++ || cvarValue(logSnaps) != 0)
            print("CG snap %d %d %d\n", n, readInt(snapshot + 8), readInt(snapshot + 512));
        serverCommands(readInt(snapshot + 53768));
        if (freezeAt && readInt(snapshot + 8) == freezeAt) {
            frozen = 1;
            print("CG frozen %d\n", freezeAt, 0, 0);
            trap_SendConsoleCommand("vstr cgtest_frozenAction\n");
        }
    }
    trap_R_ClearScene();
    /* one model per snapshot entity (at most 16) */
    int entities = lastSnapshot >= 0 ? readInt(snapshot + 512) : 0;
    for (int i = 0; i < entities && i < 16; i++) {
        memset(refEntity, 0, sizeof(refEntity));
        memcpy(refEntity + 8, snapshot + 516 + i * 208 + 160, 4); /* hModel from modelindex */
        trap_R_AddRefEntityToScene(refEntity);
    }
    memset(scene, 0, sizeof(scene));
    float fovX = 90.0f, fovY = 73.74f;
    memcpy(scene + 16, &fovX, 4);
    memcpy(scene + 20, &fovY, 4);
    if (lastSnapshot >= 0)
        playerView();
    trap_R_RenderScene(scene);
    trap_R_SetColor(NULL);
    trap_R_DrawStretchPic(0, 0, 8, 8, 0, 0, 1, 1, whiteShader);
    if (lastSnapshot >= 0)
        drawHud();
    (void)serverTime;
}

#include "module_script.h"

static int consoleCommand(void) {
    char cmd[64], text[128];
    trap_Argv(0, cmd, sizeof(cmd));
    if (!strcmp(cmd, "cgtest_trap")) {
        int n = argInt(1);
        if (n == 21)
            trap_NotACall21();
        else if (n == 90)
            trap_NotACall90();
        else
            trap_NotACall701();
        return 1;
    }
    if (!strcmp(cmd, "cgtest_value")) {
        char name[64];
        trap_Argv(1, name, sizeof(name));
        strcpy(text, "untouched");
        int r = trap_GetValue(text, sizeof(text), name);
        print("CG value %d ", r, 0, 0);
        trap_Print(text);
        trap_Print("\n");
        return 1;
    }
    if (!strcmp(cmd, "cgtest_snap")) {
        int n = argInt(1);
        print("CG getsnap %d %d %d\n", n, trap_GetSnapshot(n, snapshot), readInt(snapshot + 512));
        return 1;
    }
    if (!strcmp(cmd, "cgtest_cmd")) {
        int n = argInt(1);
        int r = trap_GetServerCommand(n);
        trap_Argv(0, text, sizeof(text));
        print("CG getcmd %d %d ", n, r, 0);
        trap_Print(text);
        trap_Print("\n");
        return 1;
    }
    if (!strcmp(cmd, "cgtest_script")) {
        char name[64], mode[16];
        trap_Argv(1, name, sizeof(name));
        trap_Argv(2, mode, sizeof(mode));
        readScript("CG", name, !strcmp(mode, "edge"));
        return 1;
    }
    if (!strcmp(cmd, "cgtest_where")) {
        snprintf(text, sizeof(text), "CG view %d %d %d %d %d %d\n", (int)viewOrigin[0], (int)viewOrigin[1],
                 (int)viewOrigin[2], (int)viewAngles[0], (int)viewAngles[1], (int)viewSpeed);
        trap_Print(text);
        return 1;
    }
    if (!strcmp(cmd, "cgtest_freeze")) {
        if (lastSnapshot >= 0) {
            frozen = 1;
            snprintf(text, sizeof(text), "%d", readInt(snapshot + 8));
            trap_Cvar_Set("cgtest_freezeAt", text);
            print("CG frozen %d\n", readInt(snapshot + 8), 0, 0);
        }
        return 1;
    }
    if (!strcmp(cmd, "cgtest_thaw")) {
        frozen = 0;
        return 1;
    }
    if (!strcmp(cmd, "cgtest_badshutdown")) {
        badShutdownText = argInt(1);
        return 1;
    }
    if (!strcmp(cmd, "cgtest_catch")) {
        trap_Key_SetCatcher(argInt(1));
        return 1;
    }
    if (!strcmp(cmd, "cgtest_edge")) {
        trap_Argv(1, text, sizeof(text));
        /* The region is a power of two: a pointer of -16 masks to its last 16 bytes. */
        if (!strcmp(text, "snap"))
            trap_GetSnapshot(lastSnapshot, (void *)(modkit_word)-16);
        else
            trap_PrintFloat((char *)(modkit_word)-16, 1e30f);
        trap_Print("CG edge survived\n");
        return 1;
    }
    return 0;
}

MODKIT_EXPORT modkit_word vmMain(int command, int arg0, int arg1, int arg2) {
    switch (command) {
    case CG_INIT:
        init(arg0, arg1, arg2);
        return 0;
    case CG_SHUTDOWN:
        trap_Print("CG shutdown\n");
        if (badShutdownText)
            trap_Print((const char *)(modkit_word)badShutdownText);
        return 0;
    case CG_CONSOLE_COMMAND:
        return consoleCommand();
    case CG_DRAW_ACTIVE_FRAME:
        drawFrame(arg0);
        return 0;
    case CG_CROSSHAIR_PLAYER:
    case CG_LAST_ATTACKER:
        return -1;
    default:
        return 0;
    }
}
