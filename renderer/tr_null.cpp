// A renderer that draws nothing: the programs start as clients with a 640x480
// screen and no window until the client hands the renderer a GL window.
#include "renderer/tr_public.h"

#include <string.h>

static struct {
    RendererImportTable import;
    RendererExportTable exports;
    GLConfiguration     config;
} tr;

static void R_Shutdown(int code) {
    if (code)
        memset(&tr.config, 0, sizeof(tr.config));
}

static void R_StartRegistration(GLConfiguration *config) {
    if (!tr.config.vidWidth) {
        tr.config.vidWidth = 640;
        tr.config.vidHeight = 480;
        tr.config.windowAspect = 640.0f / 480.0f;
        tr.config.maxTextureSize = 2048;
    }
    *config = tr.config;
}

static int R_NoHandle(const char *) { return 0; }
static void R_Nothing(void) {}
static void R_BeginFrame(StereoFrame) {}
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

const RendererExportTable *RE_GetNullInterface(int version, const RendererImportTable *import) {
    tr.import = *import;
    if (version != REF_API_VERSION) {
        tr.import.Print(0, "Mismatched REF_API_VERSION: expected %i, got %i\n", REF_API_VERSION, version);
        return nullptr;
    }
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
    return &tr.exports;
}
