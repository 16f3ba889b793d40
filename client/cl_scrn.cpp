// Screen drawing: SCR_UpdateScreen with its frame pacing and the fixed draw order of
// one frame by connection state, the 640x480 virtual screen, characters and strings
// with colour codes, the recording indicator, the angle band and marker of the
// movement overlays, and the debug graph. The console's own drawing is cl_console.cpp.
#include "client/cl_local.h"

#include "core/sys.h"

#include <math.h>
#include <string.h>

// Colour codes '0'..'9', 'a'..'z' (Y_ColorIndexForChar); the rest of the 64 entries
// the console's 6 colour bits can name are white.
const float cl_colorTable[64][4] = {
    {0, 0, 0, 1},          {1, 0, 0, 1},          {0, 1, 0, 1},          {1, 1, 0, 1},
    {0, 0, 1, 1},          {0, 1, 1, 1},          {1, 0, 1, 1},          {1, 1, 1, 1},
    {1, 0.5f, 0, 1},       {0.5f, 0.5f, 0.5f, 1}, {0.75f, 0.75f, 0.75f, 1}, {0.5f, 0, 0, 1},
    {0, 0.5f, 0, 1},       {0.5f, 0.5f, 0, 1},    {0, 0, 0.5f, 1},       {0, 0.5f, 0.5f, 1},
    {0.5f, 0, 0.5f, 1},    {1, 0.5f, 0.5f, 1},    {0.5f, 1, 0.5f, 1},    {1, 1, 0.5f, 1},
    {0.5f, 0.5f, 1, 1},    {0.5f, 1, 1, 1},       {1, 0.5f, 1, 1},       {0.25f, 0.25f, 0.25f, 1},
    {1, 0.75f, 0, 1},      {0.75f, 0.25f, 0, 1},  {0.25f, 0.75f, 0, 1},  {0, 0.75f, 0.25f, 1},
    {0, 0.25f, 0.75f, 1},  {0.25f, 0, 0.75f, 1},  {0.75f, 0, 0.25f, 1},  {0.6f, 0.4f, 0.2f, 1},
    {0.2f, 0.6f, 0.4f, 1}, {0.4f, 0.2f, 0.6f, 1}, {0.9f, 0.9f, 0.6f, 1}, {0.6f, 0.9f, 0.9f, 1},
    {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1},
    {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1},
    {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1},
    {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1},
};

static struct {
    int   initialized;
    int   depth;           // nesting of SCR_UpdateScreen now running
    // The cls.frameCount seen by the last update; meeting the same number again means a further
    // update within one client frame.
    int   lastFrameCount;
    int   nextFrameTime;   // 0: none
    // A ring: the oldest value is overwritten first, and the newest sits one slot before
    // graphPosition.
    float graph[DEBUG_GRAPH_VALUES];
    int   graphPosition;
} scr;

static ConsoleVariable *scr_debuggraph;
static ConsoleVariable *scr_timegraph;
static ConsoleVariable *scr_graphheight;
static ConsoleVariable *scr_graphscale;
static ConsoleVariable *scr_graphshift;

// A drop error out of a module's drawing jumps past the end of every update under
// way and lands at the top of the frame: none is drawing any more.
static void SCR_ResetNesting(void *) { scr.depth = 0; }

// The cvar pointers are fetched before initialized is set, because SCR_DrawDebugGraph reads them
// without a null test and SCR_UpdateScreen draws nothing until the flag is up.
void SCR_Init(void) {
    scr_timegraph = Cvar_Get("timegraph", "0", CVAR_CHEAT);
    scr_debuggraph = Cvar_Get("debuggraph", "0", CVAR_CHEAT);
    scr_graphheight = Cvar_Get("graphheight", "32", CVAR_CHEAT);
    scr_graphscale = Cvar_Get("graphscale", "1", CVAR_CHEAT);
    scr_graphshift = Cvar_Get("graphshift", "0", CVAR_CHEAT);
    scr.initialized = 1;
    Com_AddStandingDropCleanup(SCR_ResetNesting, nullptr);
}

// [SECTION] 640x480 and 2D primitives

void SCR_AdjustFrom640(float *x, float *y, float *w, float *h) {
    // Each axis has its own factor, so a 640x480 layout fills the window and stretches on a wide
    // one: at 1920x1080 x grows by 3 and y by 2.25. Null pointers are skipped, so a caller can
    // convert just the values it has.
    float xscale = (float)cls.glconfig.vidWidth / 640.0f;
    float yscale = (float)cls.glconfig.vidHeight / 480.0f;
    if (x)
        *x *= xscale;
    if (y)
        *y *= yscale;
    if (w)
        *w *= xscale;
    if (h)
        *h *= yscale;
}

void SCR_FillRect(float x, float y, float width, float height, const float *color) {
    re.SetDrawColor(color);
    SCR_AdjustFrom640(&x, &y, &width, &height);
    re.DrawShaderRect(x, y, width, height, 0, 0, 0, 0, cls.whiteShader);
    re.SetDrawColor(nullptr);
}

void SCR_DrawChar(int x, int y, float size, int character) {
    // Keeps the sheet index within 0..255 even for a character that arrives sign-extended.
    character &= 255;
    // Blanks and characters wholly above the top edge cost no draw call. The test precedes
    // scaling, while y and size are both in virtual units: with size 8, y -9 is skipped and y -8
    // is not.
    if (character == ' ' || (float)y < -size)
        return;
    float ax = (float)x, ay = (float)y, aw = size, ah = size;
    SCR_AdjustFrom640(&ax, &ay, &aw, &ah);
    // The sheet has 16 by 16 cells, the low four bits choosing the column and the high four the
    // row: 'A' is 65, so column 1, row 4, texture corner (0.0625, 0.25).
    float col = (float)(character & 15) * 0.0625f, row = (float)((character >> 4) & 15) * 0.0625f;
    re.DrawShaderRect(ax, ay, aw, ah, col, row, col + 0.0625f, row + 0.0625f, cls.charSetShader);
}

// Takes window pixels, not virtual units: the position and the cls cell size go to the renderer
// unscaled.
void SCR_DrawSmallChar(int x, int y, int character) {
    character &= 255;
    if (character == ' ' || y < -cls.smallCharHeight)
        return;
    float col = (float)(character & 15) * 0.0625f, row = (float)((character >> 4) & 15) * 0.0625f;
    re.DrawShaderRect((float)x, (float)y, (float)cls.smallCharWidth, (float)cls.smallCharHeight, col, row,
                      col + 0.0625f, row + 0.0625f, cls.charSetShader);
}

// A caret at the end of the text or before another caret is no code. The test of s[1] also keeps
// the callers' two-character skip from passing the terminator.
static bool SCR_IsColorCode(const char *s) { return s[0] == '^' && s[1] && s[1] != '^'; }

static void SCR_CodeColor(int c, float alpha, float *out) {
    // Three floats are copied, leaving the table's alpha behind, so coloured text fades with the
    // caller's alpha. The mask keeps the index inside the 64 entries.
    memcpy(out, cl_colorTable[Y_ColorIndexForChar(c) & 63], 3 * sizeof(float));
    out[3] = alpha;
}

// Draws the text twice, first as a black shadow 2 units right and down, then in colour. color must
// not be null, since its alpha is read for both passes.
void SCR_DrawStringExt(int x, int y, float size, const char *text, const float *color, int forceColor,
                       int noColorEscape) {
    float shadow[4] = {0, 0, 0, color[3]};
    re.SetDrawColor(shadow);
    int xx = x;
    for (const char *s = text; *s;) {
        // Codes take no width here under the same condition as in the second pass; otherwise the
        // shadow would drift away from its letters.
        if (!noColorEscape && SCR_IsColorCode(s)) {
            s += 2;
            continue;
        }
        SCR_DrawChar(xx + 2, y + 2, size, (unsigned char)*s);
        xx += (int)size;
        s++;
    }
    re.SetDrawColor(color);
    xx = x;
    for (const char *s = text; *s;) {
        if (SCR_IsColorCode(s)) {
            // With forceColor a code is still stepped over below but leaves the caller's colour in
            // force.
            if (!forceColor) {
                float c[4];
                SCR_CodeColor(s[1], color[3], c);
                re.SetDrawColor(c);
            }
            // With noColorEscape the code itself is printed, already in its new colour: "^1ab"
            // shows four characters, all red.
            if (!noColorEscape) {
                s += 2;
                continue;
            }
        }
        SCR_DrawChar(xx, y, size, (unsigned char)*s);
        xx += (int)size;
        s++;
    }
    re.SetDrawColor(nullptr);
}

void SCR_DrawBigString(int x, int y, const char *text, float alpha, int noColorEscape) {
    float color[4] = {1, 1, 1, alpha};
    SCR_DrawStringExt(x, y, 16.0f, text, color, 0, noColorEscape);
}

// Works in window pixels with the small console cell and draws no shadow. As in SCR_DrawStringExt,
// color must not be null.
void SCR_DrawSmallStringExt(int x, int y, const char *text, const float *color, int forceColor, int noColorEscape) {
    re.SetDrawColor(color);
    int xx = x;
    for (const char *s = text; *s;) {
        // A run of carets shrinks to its last one, which may then start a code: "^^1a" draws a red
        // 'a', while "^^" alone draws one caret.
        if (*s == '^' && !noColorEscape)
            while (s[1] == '^')
                s++;
        if (SCR_IsColorCode(s)) {
            if (!forceColor) {
                float c[4];
                SCR_CodeColor(s[1], color[3], c);
                re.SetDrawColor(c);
            }
            if (!noColorEscape) {
                s += 2;
                continue;
            }
        }
        SCR_DrawSmallChar(xx, y, (unsigned char)*s);
        xx += cls.smallCharWidth;
        s++;
    }
    re.SetDrawColor(nullptr);
}

int CL_DemoFileLength(void);

void SCR_DrawDemoRecording(void) {
    char text[MAX_STRING_CHARS];
    Com_sprintf(text, sizeof(text), "RECORDING %s: %ik", clc.demoName, CL_DemoFileLength() / 1024);
    // Characters are 8 units wide, so half the width is 4 per character: 20 characters start at
    // 240 and end at 400. forceColor keeps the line white whatever codes the demo name holds.
    SCR_DrawStringExt(320 - 4 * (int)strlen(text), 20, 8.0f, text, cl_colorTable[7], 1, 0);
}

// [SECTION] the movement overlays' primitives

static const float DEG2RAD = 3.14159265358979f / 180.0f;

void SCR_DrawYawBand(float start, float end, float offset, float y, float height, const float *color) {
    // Before the cgame module has rendered a world scene there is no field of view.
    if (!(cl.fovX > 0.0f))
        return;
    // The tangent of half the field of view is the half-width of the view plane at distance 1, so
    // tan(angle) / f runs from -1 at the left edge to 1 at the right. With a 90 degree view, f is
    // 1 and a band from 0 to 45 degrees starts at 320 and spans 320.
    float f = tanf(cl.fovX * 0.5f * DEG2RAD);
    float a = tanf((offset + start) * DEG2RAD), b = tanf((offset + end) * DEG2RAD);
    float left = (1.0f + a / f) * 320.0f;
    double span = fabs(640.0 * (b - a) / (2.0 * f));
    // Tangents near 90 degrees grow without limit. The bounds keep the conversion to int in range,
    // and their negated form rejects NaN as well.
    if (!(span < 1e6) || !(fabsf(left) < 1e6f))
        return;
    // The extra unit keeps a band of zero span visible.
    float width = (float)((int)span + 1), top = y, h = height;
    re.SetDrawColor(color);
    SCR_AdjustFrom640(&left, &top, &width, &h);
    re.DrawShaderRect(left, top, width, h, 0, 0, 0, 0, cls.whiteShader);
    re.SetDrawColor(nullptr);
}

void SCR_DrawPitchMarker(float angle, float height, float offset, float centerX, float width, const float *color) {
    if (!(cl.fovY > 0.0f))
        return;
    // Skips a marker lying more than half the view plus 5 degrees past the view pitch on the
    // positive side; a fovY of 80 gives a limit of 45 degrees.
    if (angle - cl.snapPs.viewangles[0] > 5.0f + cl.fovY * 0.5f)
        return;
    float g = tanf(cl.fovY * 0.5f * DEG2RAD), p = tanf((angle + offset) * DEG2RAD);
    // The vertical counterpart of the yaw projection: p of 0 lands on 240, p equal to g on the
    // bottom edge at 480, and p equal to -g on 0.
    float centerY = 240.0f * (1.0f + p / g);
    if (!(fabsf(centerY) < 1e6f))
        return;
    float x = centerX - width * 0.5f, y = centerY - height * 0.5f, w = width, h = height;
    re.SetDrawColor(color);
    SCR_AdjustFrom640(&x, &y, &w, &h);
    re.DrawShaderRect(x, y, w, h, 0, 0, 0, 0, cls.whiteShader);
    re.SetDrawColor(nullptr);
}

// [SECTION] debug graph

void SCR_DebugGraph(float value) {
    // graphPosition names the next slot to write, so it is stored to first and advanced, with
    // wrap, afterwards.
    scr.graph[scr.graphPosition] = value;
    scr.graphPosition = (scr.graphPosition + 1) % DEBUG_GRAPH_VALUES;
}

void SCR_DrawDebugGraph(void) {
    int width = cls.glconfig.vidWidth, height = cls.glconfig.vidHeight;
    int h = scr_graphheight->integer;
    re.SetDrawColor(cl_colorTable[0]);
    re.DrawShaderRect(0, (float)(height - h), (float)width, (float)h, 0, 0, 0, 0, cls.whiteShader);
    re.SetDrawColor(nullptr);
    // h is a divisor and a modulus in the loop, so zero must not get there.
    if (h <= 0)
        return;
    for (int i = 0; i < width; i++) {
        // Column 0 is the newest value and is drawn at the right edge. The second addition and
        // modulus are needed because % keeps the sign: at position 0 the first index is -1, which
        // becomes DEBUG_GRAPH_VALUES - 1.
        int index = ((scr.graphPosition - 1 - i) % DEBUG_GRAPH_VALUES + DEBUG_GRAPH_VALUES) % DEBUG_GRAPH_VALUES;
        float v = scr.graph[index] * scr_graphscale->value + scr_graphshift->value;
        // Lifts a negative value by whole graph heights so that the modulus below stays positive:
        // -40 with h 32 gains 64 and becomes 24.
        if (v < 0)
            v += (float)h * (float)(1 + (int)(-v / (float)h));
        // Values above the graph height wrap around: 40 with h 32 gives a column of 8 pixels.
        int column = (int)v % h;
        re.DrawShaderRect((float)(width - 1 - i), (float)(height - column), 1, (float)column, 0, 0, 0, 0,
                          cls.whiteShader);
    }
}

// [SECTION] the frame

void SCR_DrawScreenField(int stereoFrame) {
    re.BeginFrame((StereoFrame)stereoFrame);
    bool uiFullscreen = uivm && CL_UIIsFullscreen();
    // On a window wider than 4:3, black goes down first when no world scene will cover it.
    // Cross-multiplying in 64 bits avoids rounding and overflow: 1920x1080 gives 921600 against
    // 691200 and is filled, while 1280x960 gives equal products and is not.
    if ((uiFullscreen || cls.state < CA_LOADING) &&
        (int64_t)cls.glconfig.vidWidth * 480 > (int64_t)cls.glconfig.vidHeight * 640) {
        re.SetDrawColor(cl_colorTable[0]);
        re.DrawShaderRect(0, 0, (float)cls.glconfig.vidWidth, (float)cls.glconfig.vidHeight, 0, 0, 0, 0,
                          cls.whiteShader);
        re.SetDrawColor(nullptr);
    }
    // A full-screen menu replaces everything drawn by state; it gets its own refresh further down
    // through the key catcher.
    if (uivm && !uiFullscreen) {
        switch (cls.state) {
        case CA_DISCONNECTED:
            Snd_StopAllSounds();
            CL_UISetActiveMenu(UIMENU_MAIN);
            break;
        case CA_CONNECTING:
        case CA_CHALLENGING:
        case CA_CONNECTED:
            CL_UIRefresh();
            CL_UIDrawConnectScreen(0);
            break;
        // The cgame draws first because the connect screen, called with overlay 1, has to lie on
        // top of it.
        case CA_LOADING:
        case CA_PRIMED:
            CL_CGameRendering(stereoFrame);
            CL_UIRefresh();
            CL_UIDrawConnectScreen(1);
            break;
        case CA_ACTIVE:
            CL_CGameRendering(stereoFrame);
            if (clc.demoRecording && !clc.spDemoRecording)
                SCR_DrawDemoRecording();
            SCR_HudDraw();
            break;
        case CA_CINEMATIC:
            SCR_DrawCinematic();
            break;
        default:
            Com_Error(ERROR_FATAL, "SCR_DrawScreenField: bad cls.state");
        }
    }
    // Menus opened over a running game are drawn here, above the game and below the console.
    if ((Key_GetCatcherMask() & KEYCATCH_UI) && uivm)
        CL_UIRefresh();
    Con_DrawFrame();
    if (scr_debuggraph->integer || scr_timegraph->integer || Cvar_IntegerValue("cl_debugMove"))
        SCR_DrawDebugGraph();
}

void SCR_UpdateScreen(void) {
    if (!scr.initialized || !CL_RendererLoaded())
        return;
    // Repeated updates within one client frame are held to one per 16 ms. If the first repeat
    // comes at 1000, the limit is 1016: one at 1010 calls SkipBackEndFrame, one at 1020 does not
    // and moves the limit to 1036. The drawing calls below run either way.
    if (scr.lastFrameCount == cls.frameCount) {
        int now = Sys_ElapsedMilliseconds();
        if (scr.nextFrameTime && now - scr.nextFrameTime < 0)
            re.SkipBackEndFrame();
        else
            scr.nextFrameTime = now + 16;
    } else {
        scr.nextFrameTime = 0;
        scr.lastFrameCount = cls.frameCount;
    }
    // One nested update is legal (a module's loading screen); a deeper one would
    // recurse through the module until the stack runs out.
    if (++scr.depth > 2) {
        // Com_Error does not come back here, so the count is cleared first.
        scr.depth = 0;
        Com_Error(ERROR_FATAL, "SCR_UpdateScreen: recursively called");
    }
    if (uivm) {
        const GLConfiguration *config = re.GetGLConfiguration ? re.GetGLConfiguration() : nullptr;
        // Stereo draws the two fields 1 and 2 before the single FinishFrame; otherwise field 0 is
        // drawn once.
        if (Cvar_IntegerValue("r_anaglyphMode") || (config && config->stereoEnabled)) {
            SCR_DrawScreenField(1);
            SCR_DrawScreenField(2);
        } else {
            SCR_DrawScreenField(0);
        }
        if (com_speeds->integer)
            re.FinishFrame(&com_timeFrontEnd, &com_timeBackEnd);
        else
            re.FinishFrame(nullptr, nullptr);
    }
    // Balances the increment above on the normal path, also when there is no UI module and nothing
    // was drawn.
    scr.depth--;
}
