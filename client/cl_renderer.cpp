// The renderer binding: the window and video-mode cvars, the import table of engine
// services handed to the renderer, the kept copy of its export table, the video-mode
// table with "modelist", and the small client services only the renderer calls.
#include "client/cl_local.h"

#include "collision/cm_public.h"
#include "core/sys.h"
#include "core/utils.h"
#include "filesystem/filesystem.h"

#ifndef VORN_GL_WINDOW
// The default leaves the GL window out; a build that has one defines this as nonzero beforehand.
// The same switch picks the platform header, the six window slots of the import table, the hook
// assignments and the answer of CL_GLWindowAvailable, so these stay in step.
#define VORN_GL_WINDOW 0
#endif

#if VORN_GL_WINDOW
#include "platform/glw.h"
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Both entries are only stored by their setters. CL_InitRenderer reads them, so a setter called
// later has no effect until the next initialization.
static RendererGetInterface cl_rendererEntry;
static RendererGetInterface cl_nullRendererEntry;

void CL_SetRendererEntry(RendererGetInterface entry) { cl_rendererEntry = entry; }

void CL_SetNullRendererEntry(RendererGetInterface entry) { cl_nullRendererEntry = entry; }

bool CL_GLWindowAvailable(void) { return VORN_GL_WINDOW != 0; }

// One slot stands for the whole export table: it is filled when CL_InitRenderer copies the table
// and null again after CL_ShutdownRenderer clears it.
bool CL_RendererLoaded(void) { return re.StartRegistration != nullptr; }

// [SECTION] video modes

struct VideoMode {
    const char *description;
    int         width, height;
    // Multiplies the height when the window aspect is computed; 1 means square pixels.
    float       pixelAspect;
};

// A mode number is the index into this array. The number inside each description is plain text for
// "modelist", so reordering or inserting a row means editing the texts too, and it changes what a
// stored r_mode value selects.
static const VideoMode cl_videoModes[VIDEO_MODE_COUNT] = {
    {"Mode  0: 320x240", 320, 240, 1},
    {"Mode  1: 400x300", 400, 300, 1},
    {"Mode  2: 512x384", 512, 384, 1},
    {"Mode  3: 640x480", 640, 480, 1},
    {"Mode  4: 800x600", 800, 600, 1},
    {"Mode  5: 960x720", 960, 720, 1},
    {"Mode  6: 1024x768", 1024, 768, 1},
    {"Mode  7: 1152x864", 1152, 864, 1},
    {"Mode  8: 1280x1024 (5:4)", 1280, 1024, 1},
    {"Mode  9: 1600x1200", 1600, 1200, 1},
    {"Mode 10: 2048x1536", 2048, 1536, 1},
    {"Mode 11: 856x480 (wide)", 856, 480, 1},
    {"Mode 12: 1280x960", 1280, 960, 1},
    {"Mode 13: 1280x720", 1280, 720, 1},
    {"Mode 14: 1280x800 (16:10)", 1280, 800, 1},
    {"Mode 15: 1366x768", 1366, 768, 1},
    {"Mode 16: 1440x900 (16:10)", 1440, 900, 1},
    {"Mode 17: 1600x900", 1600, 900, 1},
    {"Mode 18: 1680x1050 (16:10)", 1680, 1050, 1},
    {"Mode 19: 1920x1080", 1920, 1080, 1},
    {"Mode 20: 1920x1200 (16:10)", 1920, 1200, 1},
    {"Mode 21: 2560x1080 (21:9)", 2560, 1080, 1},
    {"Mode 22: 3440x1440 (21:9)", 3440, 1440, 1},
    {"Mode 23: 3840x2160", 3840, 2160, 1},
    {"Mode 24: 4096x2160 (4K)", 4096, 2160, 1},
};

void CL_ModeList_f(void) {
    Com_Print("\n");
    for (const VideoMode &m : cl_videoModes)
        Com_Print("%s\n", m.description);
    Com_Print("\n");
}

// Turns a mode number into a size and an aspect ratio. Returns 0 for a number out of range,
// leaving the three outputs untouched, and 1 otherwise.
int CL_LookupVideoMode(int *width, int *height, float *windowAspect, int mode, const char *modeText,
                       int desktopWidth, int desktopHeight, int useText) {
    // Nonempty text replaces the numeric mode, while empty or null text falls back to it. Text
    // that does not start with a number reads as 0 and so selects the first table row.
    if (useText && modeText && modeText[0])
        mode = atoi(modeText);
    // Only -2 and -1 are handled without the table, so this check also keeps the index below
    // within its bounds.
    if (mode < -2 || mode >= VIDEO_MODE_COUNT)
        return 0;
    // The divisor of the aspect: height times pixel aspect. Mode 3 gives 640 / (480 * 1) = 1.333;
    // a custom 1600x1024 with a pixel aspect of 1 gives 1.5625.
    float base;
    if (mode == -2) {
        // A zero in either dimension means the desktop size is unknown. The fallback is then
        // 640x480 with a fixed divisor, and r_customPixelAspect is not consulted.
        if (desktopWidth && desktopHeight) {
            *width = desktopWidth;
            *height = desktopHeight;
            base = (float)desktopHeight * Cvar_FloatValue("r_customPixelAspect");
        } else {
            *width = 640;
            *height = 480;
            base = 480.0f;
        }
    } else if (mode == -1) {
        *width = Cvar_IntegerValue("r_customWidth");
        *height = Cvar_IntegerValue("r_customHeight");
        base = (float)*height * Cvar_FloatValue("r_customPixelAspect");
    } else {
        *width = cl_videoModes[mode].width;
        *height = cl_videoModes[mode].height;
        base = (float)*height * cl_videoModes[mode].pixelAspect;
    }
    *windowAspect = (float)*width / base;
    return 1;
}

// [SECTION] client services of the import table

static void CL_RendererPrint(int level, const char *format, ...) {
    char text[MAX_PRINT_MSG];
    va_list args;
    va_start(args, format);
    // The message is expanded once here and then passed on as an argument to "%s", so a percent
    // sign in the finished text is not taken for a new conversion.
    Y_vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    switch (level) {
    case 1: Com_DeveloperPrint("%s", text); break;
    case 2: Com_Print("^3%s", text); break;
    case 3: Com_Print("^1%s", text); break;
    default: Com_Print("%s", text); break;
    }
}

static int CL_TimescaledMilliseconds(void) {
    // The factor applies to the whole elapsed count, not to a step since the last call: 2000 ms at
    // a timescale of 0.5 reads as 1000.
    return (int)((float)Sys_ElapsedMilliseconds() * com_timescale->value);
}

// The table's slot takes only a size, so the tag that marks the block as the renderer's is added
// here.
static void *CL_RendererAlloc(int size) { return Z_TagMalloc(size, TAG_RENDERER); }

static int CL_IsWindowMinimized(void) { return windowMinimized; }

void CL_SetScreenScale(float scale, int width, int height) {
    cls.captureWidth = width;
    cls.captureHeight = height;
    // Sizes are cut to whole pixels. A scale of 1.5 gives small characters of 12x24 and big ones
    // of 24x24.
    cls.smallCharWidth = (int)(8.0f * scale);
    cls.smallCharHeight = (int)(16.0f * scale);
    cls.bigCharWidth = (int)(16.0f * scale);
    cls.bigCharHeight = (int)(16.0f * scale);
}

// Com_Error does not return; the table's slot type cannot say so.
Y_NORETURN static void CL_RendererError(int kind, const char *format, ...) {
    char text[MAX_PRINT_MSG];
    va_list args;
    va_start(args, format);
    Y_vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // The renderer passes the kind as a plain int, so its values must match those of ErrorKind.
    Com_Error((ErrorKind)kind, "%s", text);
}

static ConsoleVariable *CL_CvarGet(const char *name, const char *value, uint32_t flags) {
    return Cvar_Get(name, value, flags);
}

// [SECTION] binding

static void CL_CreateRendererCvars(void) {
    // Short names for the flag combinations below. These cvars are registered before the
    // renderer's entry runs, so it finds them already present.
    const uint32_t A = CVAR_ARCHIVE, N = CVAR_ARCHIVE_ND, L = CVAR_LATCH;
    Cvar_Get("r_allowSoftwareGL", "0", L);
    Cvar_Get("r_swapInterval", "0", N | A);
    Cvar_Get("r_glDriver", "opengl32", N | L | A);
    Cvar_SetValidation(Cvar_Get("r_displayRefresh", "0", L), "0", "250", CV_INTEGER);
    ConsoleVariable *mode = Cvar_Get("r_mode", "-2", L | A);
    // The upper limit follows the table size, so adding a mode widens the accepted range without a
    // change here.
    Cvar_SetValidation(mode, "-2", Com_TempFormat("%i", VIDEO_MODE_COUNT - 1), CV_INTEGER);
    Cvar_SetDescription(mode, "Set video mode:\n -2 - use current desktop resolution\n"
                              " -1 - use \\r_customWidth and \\r_customHeight\n  0..N - enter \\modelist for details");
    Cvar_SetDescription(Cvar_Get("r_modeFullscreen", "-2", L | A),
                        "Dedicated fullscreen mode, set to \"\" to use \\r_mode in all cases");
    Cvar_Get("r_fullscreen", "1", L | A);
    Cvar_Get("r_customPixelAspect", "1", N | L | A);
    ConsoleVariable *width = Cvar_Get("r_customWidth", "1600", L | A);
    // A lower limit of 4 with no upper one given; the same limit on the height matters because the
    // height goes into the divisor of the aspect.
    Cvar_SetValidation(width, "4", nullptr, CV_INTEGER);
    Cvar_SetDescription(width, "Custom width to use with \\r_mode -1");
    ConsoleVariable *height = Cvar_Get("r_customHeight", "1024", L | A);
    Cvar_SetValidation(height, "4", nullptr, CV_INTEGER);
    Cvar_SetDescription(height, "Custom height to use with \\r_mode -1");
    Cvar_Get("r_colorbits", "0", N | L | A);
    Cvar_Get("r_stencilbits", "8", N | L | A);
    Cvar_Get("r_depthbits", "0", N | L | A);
    Cvar_Get("r_drawBuffer", "GL_BACK", CVAR_CHEAT);
}

// Registers the cvars, fills the import table, calls the chosen entry and copies what it returns
// into re. The import table is static because the renderer receives its address and may use it
// after this function returns. Its initializer is positional: the order must match the fields of
// RendererImportTable, and a null holds the place of each empty slot.
void CL_InitRenderer(void) {
    CL_CreateRendererCvars();
    Com_Print("----- Initializing Renderer ----\n");

    // Debug polygons stay empty until the collision model draws them; the GL window
    // slots stay empty in a build without a GL window.
    static RendererImportTable import;
    import = RendererImportTable{
        CL_RendererPrint,
        CL_RendererError,
        CL_TimescaledMilliseconds,
        Hunk_Alloc,
        Hunk_AllocateTempMemory,
        Hunk_FreeTempMemory,
        CL_RendererAlloc,
        Z_Free,
        CL_CvarGet,
        Cvar_Set,
        Cvar_SetFloat,
        Cvar_SetValidation,
        Cvar_SetDescription,
        Cvar_SetGroup,
        Cvar_GroupModified,
        Cvar_ResetGroup,
        Cvar_StringValueToBuffer,
        Cvar_StringValue,
        Cvar_IntegerValue,
        Cmd_AddCommand,
        Cmd_RemoveCommand,
        Cmd_ArgumentCount,
        Cmd_Argument,
        Cbuf_ExecuteText,
        CM_ClusterPVS,
        nullptr,
        FS_ReadFile,
        FS_FreeFile,
        FS_ListFiles,
        FS_FreeFileList,
        FS_WriteFile,
        FS_FileExists,
        CIN_UploadVideoFrame,
        CIN_PlayCinematic,
        CIN_AdvanceVideo,
        CL_CaptureVideoFrame,
        CL_IsWindowMinimized,
        CL_SetScreenScale,
        Sys_SetClipboardBitmap,
        Sys_LowPhysicalMemory,
        Com_LocalTime,
#if VORN_GL_WINDOW
        GLW_StartOpenGL,
        GLW_ShutdownOpenGL,
        GLimp_EndFrame,
        GLW_InitGamma,
        GLW_SetGammaRamp,
        GLW_GetProcAddress,
#else
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
#endif
    };
    RendererGetInterface entry = cl_rendererEntry;
    // In a build without a GL window, a registered null renderer takes precedence even over a
    // regular entry. With a GL window it is ignored.
    if (cl_nullRendererEntry && !CL_GLWindowAvailable()) {
        Com_Print("No GL window in this program: the null renderer draws nothing\n");
        entry = cl_nullRendererEntry;
    }
#if VORN_GL_WINDOW
    // The mode lookup is set before the entry is called, while the color hook is cleared so that
    // it cannot point into an earlier renderer until the new exports are known.
    glw_hooks.lookupVideoMode = CL_LookupVideoMode;
    glw_hooks.applyColorMappings = nullptr;
#endif
    // No registered entry and an entry that returns null end the same way, in the fatal error
    // below.
    const RendererExportTable *exports = entry ? entry(REF_API_VERSION, &import) : nullptr;
    Com_Print("-------------------------------\n");
    if (!exports)
        Com_Error(ERROR_FATAL, "Couldn't initialize refresh");
    // The table is copied by value, so later calls go through re and not through the renderer's
    // own pointer.
    re = *exports;
#if VORN_GL_WINDOW
    glw_hooks.applyColorMappings = re.ApplyColorMappings;
#endif
    Cvar_Set("cl_paused", "0");
}

// Passes 2 for a final shutdown and 1 otherwise. With nothing loaded the call is skipped, so a
// repeated shutdown only clears the table again.
void CL_ShutdownRenderer(int final) {
    if (re.Shutdown)
        re.Shutdown(final ? 2 : 1);
    // Clearing every slot makes CL_RendererLoaded report false and leaves no pointer to the
    // stopped renderer in re.
    memset(&re, 0, sizeof(re));
}
