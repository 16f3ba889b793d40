// The movement overlays drawn over the game view: snap zones (the yaw angles where
// speed / 124.99999 times the cosine or sine of the angle is a half-integer) and
// pitch markers at chosen angles, projected with the last world scene's field of
// view by the screen's band and marker primitives.
#include "client/cl_local.h"

#include "core/parse.h"

#include <math.h>
#include <stdlib.h>

// Turns the player's speed, view angles and movement keys into bands and markers on the screen.
// SCR_HudInit has to run first, because the drawing code reads its cvar pointers unchecked.
// SCR_HudDraw then decides whether to draw and whose angles to use, and passes yaw to the snap
// zones and pitch to the markers. The zone angles are kept in hud and recomputed when the
// whole-number speed differs from the one they were built for.
constexpr int HUD_MAX_ZONE_ANGLES = 128;
// A pair adds two angles, so 63 pairs fill 126 entries and leave room for the closing angle
// written after them.
constexpr int HUD_MAX_ZONE_PAIRS = 63;
constexpr int PMF_FOLLOW = 0x1000;
constexpr int STAT_MOVEKEYS = 13;

// The zone table: rebuilt when the speed changes.
static struct {
    int   speed;
    float angles[HUD_MAX_ZONE_ANGLES];
    int   count;
    int   promode;
} hud;

static ConsoleVariable *scr_hud_snap_draw;
static ConsoleVariable *scr_hud_snap_rgba1;
static ConsoleVariable *scr_hud_snap_rgba2;
static ConsoleVariable *scr_hud_snap_y;
static ConsoleVariable *scr_hud_snap_h;
static ConsoleVariable *scr_hud_snap_auto;
static ConsoleVariable *scr_hud_snap_def;
static ConsoleVariable *scr_hud_snap_speed;
static ConsoleVariable *scr_hud_pitch;
static ConsoleVariable *scr_hud_pitch_thickness;
static ConsoleVariable *scr_hud_pitch_x;
static ConsoleVariable *scr_hud_pitch_width;
static ConsoleVariable *scr_hud_pitch_rgba;

void SCR_HudInit(void) {
    const uint32_t A = CVAR_ARCHIVE;
    scr_hud_snap_draw = Cvar_Get("scr_hud_snap_draw", "0", A);
    scr_hud_snap_rgba1 = Cvar_Get("scr_hud_snap_rgba1", ".02 .1 .02 .4", A);
    scr_hud_snap_rgba2 = Cvar_Get("scr_hud_snap_rgba2", ".05 .05 .05 .1", A);
    scr_hud_snap_y = Cvar_Get("scr_hud_snap_y", "248", A);
    scr_hud_snap_h = Cvar_Get("scr_hud_snap_h", "8", A);
    scr_hud_snap_auto = Cvar_Get("scr_hud_snap_auto", "1", A);
    scr_hud_snap_def = Cvar_Get("scr_hud_snap_def", "45", A);
    scr_hud_snap_speed = Cvar_Get("scr_hud_snap_speed", "0", A);
    scr_hud_pitch = Cvar_Get("scr_hud_pitch", "", A);
    scr_hud_pitch_thickness = Cvar_Get("scr_hud_pitch_thickness", "2", A);
    scr_hud_pitch_x = Cvar_Get("scr_hud_pitch_x", "320", A);
    scr_hud_pitch_width = Cvar_Get("scr_hud_pitch_width", "10", A);
    scr_hud_pitch_rgba = Cvar_Get("scr_hud_pitch_rgba", ".8 .8 .8 .8", A);
    hud.speed = 0;
    hud.count = 0;
}

static void SCR_HudParseColor(const char *text, float out[4]) {
    const char *cursor = text;
    // Missing components become 0, so a colour with three numbers ends up with an alpha of 0.
    for (int i = 0; i < 4; i++) {
        const char *token = Com_ParseToken(&cursor);
        out[i] = token[0] ? (float)atof(token) : 0.0f;
    }
}

static int SCR_HudCompare(const void *a, const void *b) {
    float x = *(const float *)a, y = *(const float *)b;
    return x < y ? -1 : x > y ? 1 : 0;
}

// Steps c down from the largest half-integer not above v / 125. For v = 320 the scaled speed is
// 2.56, n is 3 and c runs 2.5, 1.5, 0.5, giving six angles from about 11.26 to 78.74 degrees. At v
// = 0, c starts at -0.5 and the loop with its division is skipped.
void SCR_HudUpdateSnapZones(float v) {
    hud.count = 0;
    hud.speed = (int)v;
    float scaled = 0.008f * v;
    double n = floor((double)scaled + 0.5);
    double c = n - 0.5;
    for (int pairs = 0; c > 0 && pairs < HUD_MAX_ZONE_PAIRS; pairs++) {
        float r = (124.99999f / v) * (float)c;
        hud.angles[hud.count++] = (float)(acos(r) * 57.29577951308232);
        hud.angles[hud.count++] = (float)(asin(r) * 57.29577951308232);
        c -= 1.0;
    }
    qsort(hud.angles, (size_t)hud.count, sizeof(float), SCR_HudCompare);
    // The pattern repeats after 90 degrees, so the first angle plus 90 closes the last band and
    // makes angles[i + 1] valid for the last i.
    hud.angles[hud.count] = hud.count ? hud.angles[0] + 90.0f : 90.0f;
    const char *info = CL_ConfigString(0);
    hud.promode = atoi(Info_ValueForKey(info, "kx_promode"));
}

int SCR_HudZoneCount(void) { return hud.count; }
const float *SCR_HudZoneAngles(void) { return hud.angles; }

static bool SCR_HudSpectating(void) { return (cl.snapPs.pm_flags & PMF_FOLLOW) || clc.demoPlaying; }

void SCR_HudDrawSnapZones(float yaw) {
    if (SCR_HudSpectating()) {
        int keys = cl.snapPs.stats[STAT_MOVEKEYS];
        // A watched player's keys come from the snapshot. Bits 0 and 1 give forward and back, bits
        // 3 and 4 the two sides; keys = 9 yields 1 and 8, which mode 2 below treats as diagonal.
        cl.keyForward = (float)((keys & 1) - 2 * ((keys >> 1) & 1));
        cl.keySide = (float)(8 * ((keys >> 3) & 1) - 16 * ((keys >> 4) & 1));
    }
    if (!scr_hud_snap_draw->integer)
        return;
    int speed = scr_hud_snap_speed->integer ? scr_hud_snap_speed->integer : cl.snapPs.speed;
    if (speed != hud.speed)
        SCR_HudUpdateSnapZones((float)speed);
    float y = (float)(int)scr_hud_snap_y->value, h = (float)(int)scr_hud_snap_h->value;
    int mode = scr_hud_snap_auto->integer;
    // Automatic mode becomes a fixed 45 degree shift under promode, and otherwise a shift that
    // depends on the keys held.
    if (mode == 1)
        mode = hud.promode ? -1 : 2;
    if (mode == -1) {
        yaw += 45.0f;
    } else if (mode == 0) {
        yaw += scr_hud_snap_def->value;
    } else if (mode == 2) {
        bool forward = cl.keyForward != 0.0f, side = cl.keySide != 0.0f;
        if (forward && side)
            yaw += 45.0f;
        else if (!forward && !side)
            yaw += scr_hud_snap_def->value;
    }
    float rgba1[4], rgba2[4];
    SCR_HudParseColor(scr_hud_snap_rgba1->string, rgba1);
    SCR_HudParseColor(scr_hud_snap_rgba2->string, rgba2);
    for (int i = 0; i < hud.count; i++) {
        const float *color = (i & 1) ? rgba2 : rgba1;
        SCR_DrawYawBand(hud.angles[i], hud.angles[i + 1], yaw, y, h, color);
        SCR_DrawYawBand(hud.angles[i] + 90.0f, hud.angles[i + 1] + 90.0f, yaw, y, h, color);
    }
}

void SCR_HudDrawPitchMarkers(float pitch) {
    float color[4];
    SCR_HudParseColor(scr_hud_pitch_rgba->string, color);
    const char *cursor = scr_hud_pitch->string;
    for (;;) {
        const char *token = Com_ParseToken(&cursor);
        // The end of the list reads as 0, so an angle of 0 also ends it: "10 0 20" draws the
        // marker at 10 alone.
        float a = (float)atof(token);
        if (a == 0.0f)
            break;
        SCR_DrawPitchMarker(a, scr_hud_pitch_thickness->value, pitch, scr_hud_pitch_x->value,
                            scr_hud_pitch_width->value, color);
    }
}

void SCR_HudDraw(void) {
    if (!Cvar_IntegerValue("cg_draw2D"))
        return;
    // No world scene yet: no field of view to project with.
    if (!(cl.fovX > 0.0f) || !(cl.fovY > 0.0f))
        return;
    const playerState &ps = cl.snapPs;
    float yaw, pitch;
    if (SCR_HudSpectating()) {
        yaw = ps.viewangles[1];
        pitch = -ps.viewangles[0];
    } else {
        if (ps.pm_type != 0)
            return;
        // delta_angles count 65536 to the turn, so 16384 adds 90 degrees. The local angles are
        // used here because they are newer than the snapshot's. Pitch is negated since looking up
        // lowers viewangles[0].
        yaw = (float)((double)ps.delta_angles[1] * 360.0 / 65536.0 + (double)cl.viewangles[1]);
        pitch = (float)-((double)ps.delta_angles[0] * 360.0 / 65536.0 + (double)cl.viewangles[0]);
    }
    if (scr_hud_snap_draw->integer)
        SCR_HudDrawSnapZones(yaw);
    SCR_HudDrawPitchMarkers(pitch);
}
