// A renderer that draws nothing: the programs start as clients with a 640x480
// screen and no window until the client hands the renderer a GL window.
#include "renderer/tr_public.h"

#include <string.h>

// Stands in for a real renderer by filling the whole export table with stubs that draw nothing and
// report zero, empty or default results. RE_GetNullInterface copies the caller's imports, checks
// the version and fills the table, and from then on calls arrive through its slots. The stubs
// share only the screen configuration: registration fills it on first use and copies it out, a
// getter exposes it in place, and a shutdown with a nonzero code clears it.
static struct {
    RendererImportTable import;
    RendererExportTable exports;
    GLConfiguration     config;
} tr;

// A zero code keeps the configuration for the next registration. A nonzero code zeroes vidWidth
// too, which makes R_StartRegistration fill in the defaults again.
static void R_Shutdown(int code) {
    if (code)
        memset(&tr.config, 0, sizeof(tr.config));
}

static void R_StartRegistration(GLConfiguration *config) {
    // Zero width marks a configuration not yet filled, as at program start or after a clearing
    // shutdown. Fields not set here stay zero, so the driver strings are empty.
    if (!tr.config.vidWidth) {
        tr.config.vidWidth = 640;
        tr.config.vidHeight = 480;
        tr.config.windowAspect = 640.0f / 480.0f;
        tr.config.maxTextureSize = 2048;
    }
    *config = tr.config;
}

// Serves the model, skin and both shader slots, since all three handle types are int and 0 is the
// default entry of each table.
static int R_NoHandle(const char *) { return 0; }
static void R_Nothing(void) {}
static void R_BeginFrame(StereoFrame) {}
// Either pointer may be null when the caller does not want that time.
static void R_FinishFrame(int *frontEnd, int *backEnd) {
    if (frontEnd)
        *frontEnd = 0;
    if (backEnd)
        *backEnd = 0;
}
static void R_SetDrawColor(const float *) {}
static void R_DrawShaderRect(float, float, float, float, float, float, float, float, ShaderHandle) {}
static const GLConfiguration *R_GetGLConfiguration(void) { return &tr.config; }
static void R_AllowVertexLighting(int) {}
// Every other slot: the modules call them all, and each answers "none".
static void R_LoadWorldMap(const char *) {}
static void R_SetWorldVisibility(const uint8_t *) {}
static void R_AddRefEntity(const refEntity *, int) {}
static void R_AddPoly(ShaderHandle, int, const PolyVertex *, int) {}
// All three outputs must point to at least three floats. They are written even though the result
// is 0, so a caller that ignores the result still reads black light and a zero direction.
static int R_LightAtPoint(const float *, float *ambient, float *directed, float *direction) {
    for (int i = 0; i < 3; i++)
        ambient[i] = directed[i] = direction[i] = 0;
    return 0;
}
static void R_AddLight(const float *, float, float, float, float) {}
static void R_AddLinearLight(const float *, const float *, float, float, float, float) {}
static void R_RenderScene(const SceneDefinition *) {}
static void R_DrawStretchRaw(int, int, int, int, int, int, const uint8_t *, int, int) {}
static void R_UploadCinematicFrame(int, int, int, int, const uint8_t *, int, int) {}
// Zero fragments are reported and neither output buffer is written, so a caller must go by the
// returned count.
static int R_ProjectDecalFragments(int, const float *, const float *, int, float *, int, DecalFragment *) {
    return 0;
}
// The tag is left as the caller had it; only the 0 result tells that nothing was interpolated.
static int R_InterpolateTag(TagOrientation *, ModelHandle, int, int, float, const char *) { return 0; }
// Gives a box of no size at the model's origin, whatever the handle.
static void R_ModelExtents(ModelHandle, float *mins, float *maxs) {
    for (int i = 0; i < 3; i++)
        mins[i] = maxs[i] = 0;
}
// Clears all 20548 bytes of the caller's set, so each glyph has handle 0, the default shader, and
// the name is an empty string.
static void R_RegisterFont(const char *, int, FontGlyphSet *font) { memset(font, 0, sizeof(*font)); }
static void R_RemapShader(const char *, const char *, const char *) {}
// The buffer is ended at once when it has room for a byte, so it reads as an empty token along
// with the 0 result.
static int R_NextEntityToken(char *buffer, int size) {
    if (buffer && size > 0)
        buffer[0] = '\0';
    return 0;
}
static int R_PointsMutuallyVisible(const float *, const float *) { return 0; }
static void R_RequestVideoFrame(int, int, uint8_t *, uint8_t *, int) {}
static int R_FramebufferActive(void) { return 0; }

const RendererExportTable *RE_GetNullInterface(int version, const RendererImportTable *import) {
    // The copy comes before the version check because the mismatch message is printed through it.
    // The import pointer must not be null, and the caller's table need not outlive this call.
    tr.import = *import;
    if (version != REF_API_VERSION) {
        tr.import.Print(0, "Mismatched REF_API_VERSION: expected %i, got %i\n", REF_API_VERSION, version);
        return nullptr;
    }
    // Emptying the table first lets the loop at the end find a slot that was not assigned, even
    // when an earlier call had filled it.
    memset(&tr.exports, 0, sizeof(tr.exports));
    tr.exports.Shutdown = R_Shutdown;
    tr.exports.StartRegistration = R_StartRegistration;
    tr.exports.RegisterModel = R_NoHandle;
    tr.exports.RegisterSkin = R_NoHandle;
    tr.exports.RegisterShader2D = R_NoHandle;
    tr.exports.RegisterShader2DNoMip = R_NoHandle;
    tr.exports.FinishRegistration = R_Nothing;
    tr.exports.ResetScene = R_Nothing;
    tr.exports.SetDrawColor = R_SetDrawColor;
    tr.exports.DrawShaderRect = R_DrawShaderRect;
    tr.exports.BeginFrame = R_BeginFrame;
    tr.exports.FinishFrame = R_FinishFrame;
    tr.exports.SkipBackEndFrame = R_Nothing;
    tr.exports.GetGLConfiguration = R_GetGLConfiguration;
    tr.exports.AllowVertexLighting = R_AllowVertexLighting;
    tr.exports.LoadWorldMap = R_LoadWorldMap;
    tr.exports.SetWorldVisibility = R_SetWorldVisibility;
    tr.exports.AddRefEntityToScene = R_AddRefEntity;
    tr.exports.AddPolyToScene = R_AddPoly;
    tr.exports.LightAtPoint = R_LightAtPoint;
    tr.exports.AddDynamicLight = R_AddLight;
    // Both point light slots have the same signature, so one stub serves them.
    tr.exports.AddAdditiveDynamicLight = R_AddLight;
    tr.exports.AddLinearDynamicLight = R_AddLinearLight;
    tr.exports.RenderScene = R_RenderScene;
    tr.exports.DrawStretchRaw = R_DrawStretchRaw;
    tr.exports.UploadCinematicFrame = R_UploadCinematicFrame;
    tr.exports.ProjectDecalFragments = R_ProjectDecalFragments;
    tr.exports.InterpolateTag = R_InterpolateTag;
    tr.exports.ModelExtents = R_ModelExtents;
    tr.exports.RegisterFont = R_RegisterFont;
    tr.exports.RemapShader = R_RemapShader;
    tr.exports.NextEntityToken = R_NextEntityToken;
    tr.exports.PointsMutuallyVisible = R_PointsMutuallyVisible;
    tr.exports.RequestVideoFrame = R_RequestVideoFrame;
    tr.exports.QueueBloomFinish = R_Nothing;
    tr.exports.ApplyColorMappings = R_Nothing;
    tr.exports.FramebufferActive = R_FramebufferActive;
    // a slot left empty would be a call through null from a module's system call
    const void *const *slots = (const void *const *)&tr.exports;
    // Walks the table as an array of pointers, 37 by the header's size assertion. This works only
    // while the table holds nothing but function pointers.
    for (size_t i = 0; i < sizeof(tr.exports) / sizeof(void *); i++)
        if (!slots[i])
            return nullptr;
    // The table is static and belongs to this renderer: the caller must not free it, and a later
    // call rebuilds it in place.
    return &tr.exports;
}
