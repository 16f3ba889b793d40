// Renderer-internal records and functions shared by the files of renderer/ (not
// included outside the folder). The front end (registration, 2D, frames) and the
// back end (GL drawing) meet only in the render command list.
#pragma once

#include <stdint.h>
#include <string.h>

#include "renderer/tr_gl.h"
#include "renderer/tr_public.h"

typedef uint8_t byte;

extern RendererImportTable ri;   // the renderer's copy of the client's imports

// ---------------------------------------------------------------------------
// Limits
// ---------------------------------------------------------------------------
constexpr int MAX_DRAWIMAGES = 2048;         // image table; a full table is a drop error
constexpr int IMAGE_HASH_SIZE = 1024;        // buckets of the image-name hash (a power of two)
constexpr int MAX_IMAGE_NAME = 64;           // image names keep at most 63 characters
constexpr int MAX_TEXTURE_UNITS = 8;         // units the state cache tracks
constexpr int NUM_SCRATCH_IMAGES = 16;       // one per cinematic handle 0..15
constexpr int FUNCTABLE_SIZE = 1024;         // entries of each wave table
constexpr int MAX_RENDER_COMMANDS = 0x80000; // bytes of the render command list
constexpr int SHADER_MAX_VERTEXES = 1000;    // tessellator batch
constexpr int SHADER_MAX_INDEXES = 6000;
constexpr int MAX_FONTS = 6;                 // cached glyph sets
constexpr int MAX_SCREENSHOT_NAME = 260;     // 259 characters and the terminator

// ---------------------------------------------------------------------------
// Cvars (registered by R_Init; pointers live until the process ends)
// ---------------------------------------------------------------------------
#define R_CVAR_NAMES(X) \
    X(r_allowExtensions) X(r_ext_compressed_textures) X(r_ext_multitexture) X(r_ext_compiled_vertex_array) \
    X(r_ext_texture_env_add) X(r_ext_texture_filter_anisotropic) X(r_ext_max_anisotropy) X(r_picmip) \
    X(r_nomip) X(r_neatsky) X(r_roundImagesDown) X(r_colorMipLevels) X(r_detailtextures) X(r_texturebits) \
    X(r_stencilbits) X(r_ext_multisample) X(r_ext_supersample) X(r_overBrightBits) X(r_ignorehwgamma) \
    X(r_simpleMipMaps) X(r_vertexLight) X(r_subdivisions) X(r_ignoreFastPath) X(r_greyscale) \
    X(r_mapGreyScale) X(r_fullbright) X(r_mapOverBrightBits) X(r_intensity) X(r_singleShader) \
    X(r_defaultImage) X(r_lodCurveError) X(r_lodbias) X(r_flares) X(r_znear) X(r_zproj) \
    X(r_stereoSeparation) X(r_ignoreGLErrors) X(r_fastsky) X(r_drawSun) X(r_dynamiclight) \
    X(r_mergeLightmaps) X(r_dlightMode) X(r_dlightScale) X(r_dlightSpecPower) X(r_dlightSpecColor) \
    X(r_dlightIntensity) X(r_vbo) X(r_fbo) X(r_hdr) X(r_bloom) X(r_bloom_threshold) \
    X(r_bloom_threshold_mode) X(r_bloom_intensity) X(r_bloom_passes) X(r_bloom_blend_base) \
    X(r_bloom_modulate) X(r_bloom_filter_size) X(r_bloom_reflection) X(r_renderWidth) X(r_renderHeight) \
    X(r_renderScale) X(r_dlightBacks) X(r_finish) X(r_textureMode) X(r_gamma) X(r_facePlaneCull) \
    X(r_railWidth) X(r_railCoreWidth) X(r_railSegmentLength) X(r_primitives) X(r_ambientScale) \
    X(r_directedScale) X(r_anaglyphMode) X(r_showImages) X(r_debuglight) X(r_debugSort) X(r_printShaders) \
    X(r_saveFontData) X(r_nocurves) X(r_drawworld) X(r_lightmap) X(r_portalOnly) X(r_flareSize) \
    X(r_flareFade) X(r_flareCoeff) X(r_skipBackEnd) X(r_lodscale) X(r_norefresh) X(r_drawentities) \
    X(r_nocull) X(r_novis) X(r_showcluster) X(r_speeds) X(r_debugSurface) X(r_nobind) X(r_showtris) \
    X(r_showsky) X(r_shownormals) X(r_clear) X(r_offsetfactor) X(r_offsetunits) X(r_drawBuffer) \
    X(r_lockpvs) X(r_noportals) X(cg_shadows) X(r_marksOnTriangleMeshes) X(r_aviMotionJpegQuality) \
    X(r_screenshotJpegQuality) X(r_maxpolys) X(r_maxpolyverts)
#define R_CVAR_DECLARE(name) extern ConsoleVariable *name;
R_CVAR_NAMES(R_CVAR_DECLARE)
#undef R_CVAR_DECLARE

// ---------------------------------------------------------------------------
// Images (tr_image.cpp)
// ---------------------------------------------------------------------------
enum ImageFlag : uint32_t {
    IMAGE_MIPMAP = 0x1,
    IMAGE_PICMIP = 0x2,
    IMAGE_NO_COMPRESSION = 0x4,
    IMAGE_NO_LIGHT_SCALE = 0x8,
    IMAGE_CLAMP_EDGE = 0x10,
    IMAGE_LIGHTMAP = 0x20,
    IMAGE_NO_SCALE = 0x40,
    IMAGE_CLAMP_BORDER = 0x80,
    IMAGE_RGB = 0x100,
};

struct ImageRecord {
    char        *name;            // stored right behind the record
    ImageRecord *hashNext;
    uint32_t     width, height;   // of the data given to R_CreateImage
    int32_t      uploadWidth, uploadHeight;
    uint32_t     textureName;
    uint32_t     frameUsed;
    uint32_t     internalFormat;
    int32_t      textureUnit;
    uint32_t     flags;
};

extern ImageRecord *tr_images[MAX_DRAWIMAGES];
extern int          tr_numImages;
extern ImageRecord *tr_defaultImage, *tr_whiteImage, *tr_identityLightImage, *tr_dlightImage, *tr_fogImage;
extern ImageRecord *tr_scratchImage[NUM_SCRATCH_IMAGES];
extern int          tr_overbrightShift;
extern float        tr_lightScale;
extern int          tr_lightScaleByte;
extern byte         tr_gammaTable[256];
extern byte         tr_intensityTable[256];
extern float        tr_fogTable[256];

ImageRecord *R_CreateImage(const char *name, const byte *data, int width, int height, uint32_t flags);
ImageRecord *R_FindImageFile(const char *name, uint32_t flags);
void         R_UploadSubImage(const byte *data, int x, int y, int width, int height, ImageRecord *image);
void         R_SetTextureMode(const char *name);
void         RE_ApplyColorMappings(void);
void         R_ApplyGammaToBuffer(byte *bytes, int length);
void         R_BuildFogTable(void);
float        R_FogCoverage(float s, float t);
void         R_StartImages(void);
void         R_FreeAllTextures(void);
int          R_SumFrameTexels(void);
void         R_ImageListCommand(void);
// Pure helpers of the upload, exposed for tests.
void         ResampleTexture(const byte *in, int inWidth, int inHeight, byte *out, int outWidth, int outHeight);
void         R_HalveImage(byte *data, int width, int height);
void         R_LoadImageData(const char *name, byte **pixels, int *width, int *height);

// ---------------------------------------------------------------------------
// GL state and the back end (tr_backend.cpp)
// ---------------------------------------------------------------------------
enum GLStateBits : uint32_t {
    GLS_SRCBLEND_BITS = 0xF,
    GLS_SRCBLEND_ZERO = 0x1, GLS_SRCBLEND_ONE = 0x2, GLS_SRCBLEND_DST_COLOR = 0x3,
    GLS_SRCBLEND_ONE_MINUS_DST_COLOR = 0x4, GLS_SRCBLEND_SRC_ALPHA = 0x5,
    GLS_SRCBLEND_ONE_MINUS_SRC_ALPHA = 0x6, GLS_SRCBLEND_DST_ALPHA = 0x7,
    GLS_SRCBLEND_ONE_MINUS_DST_ALPHA = 0x8, GLS_SRCBLEND_ALPHA_SATURATE = 0x9,
    GLS_DSTBLEND_BITS = 0xF0,
    GLS_DSTBLEND_ZERO = 0x10, GLS_DSTBLEND_ONE = 0x20, GLS_DSTBLEND_SRC_COLOR = 0x30,
    GLS_DSTBLEND_ONE_MINUS_SRC_COLOR = 0x40, GLS_DSTBLEND_SRC_ALPHA = 0x50,
    GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA = 0x60, GLS_DSTBLEND_DST_ALPHA = 0x70,
    GLS_DSTBLEND_ONE_MINUS_DST_ALPHA = 0x80,
    GLS_DEPTHMASK_TRUE = 0x100,
    GLS_POLYMODE_LINE = 0x1000,
    GLS_DEPTHTEST_DISABLE = 0x10000,
    GLS_DEPTHFUNC_EQUAL = 0x20000,
    GLS_ATEST_BITS = 0x70000000,
    GLS_ATEST_GT_0 = 0x10000000, GLS_ATEST_LT_80 = 0x20000000, GLS_ATEST_GE_80 = 0x40000000,
};

enum CullType : int { CT_FRONT_SIDED = 0, CT_BACK_SIDED = 1, CT_TWO_SIDED = 2 };

struct GLStateCache {
    int      currentTextures[MAX_TEXTURE_UNITS];
    int      currentUnit;
    int      finishCalled;
    int      texEnv[2];
    int      faceCulling;
    uint32_t stateBits;
};
extern GLStateCache glState;

struct BackEndCounters {
    int shaders, surfaces, vertexes, indexes, totalIndexes, overdraw;
    int dlightVertexes, dlightIndexes;
    int flareAdds, flareTests, flareRenders;
    int vboShaders, vboVertexes, vboIndexes;
    int msec;
};

struct FrontEndCounters {
    int cullPatchIn, cullPatchClip, cullPatchOut, cullBoxIn, cullBoxClip, cullBoxOut;
    int cullMd3In, cullMd3Clip, cullMd3Out, cullMd3BoxIn, cullMd3BoxClip, cullMd3BoxOut;
    int leafs, dlightSurfaces, dlightSurfacesCulled;
    int msec;
};

enum CaptureFlag : int {
    CAPTURE_TGA = 0x1,
    CAPTURE_JPEG = 0x2,
    CAPTURE_BMP = 0x4,
    CAPTURE_BMP_CLIPBOARD = 0x8,
    CAPTURE_VIDEO = 0x10,
};

struct VideoFrameRequest {
    int   width, height;
    byte *captureBuffer;
    byte *encodeBuffer;
    int   motionJpeg;
};

enum ScreenshotFormat : int { SHOT_TGA = 0, SHOT_JPEG = 1, SHOT_BMP = 2, SHOT_FORMATS = 3 };

struct BackEndState {
    int               refdefTime;        // milliseconds
    double            floatTime;         // seconds
    int               projection2D;
    byte              color2D[4];
    int               doneBloom;
    int               doneSurfaces;
    int               skyDrawn;
    int               captureFlags;
    char              screenshotName[SHOT_FORMATS][MAX_SCREENSHOT_NAME];
    int               screenshotSilent[SHOT_FORMATS];
    VideoFrameRequest video;
    int               skipFrame;
    BackEndCounters   pc;
};
extern BackEndState backEnd;

void GL_SelectTexture(int unit);
void GL_Bind(ImageRecord *image);
void GL_BindTexNum(uint32_t texnum);
void GL_TexEnv(int mode);
void GL_State(uint32_t bits);
void GL_SetCulling(int cullType);
void GL_CheckErrors(void);
void GL_SetDefaultState(void);
void RB_Enter2D(void);
void RB_RunCommandList(const void *data);
void RB_DrawImageViewer(void);
void Draw_StretchRaw(int x, int y, int w, int h, int cols, int rows, const byte *data, int client, int dirty);
void RE_UploadCinematicFrame(int w, int h, int cols, int rows, const byte *data, int client, int dirty);

// ---------------------------------------------------------------------------
// Render command list (tr_cmds.cpp)
// ---------------------------------------------------------------------------
enum RenderCommandId : int {
    RC_END_OF_LIST = 0,
    RC_SET_COLOR = 1,
    RC_STRETCH_PIC = 2,
    RC_DRAW_SURFS = 3,
    RC_DRAW_BUFFER = 4,
    RC_SWAP_BUFFERS = 5,
    RC_FINISHBLOOM = 6,
    RC_COLORMASK = 7,
    RC_CLEARDEPTH = 8,
};

struct Shader;

struct SetColorCommand      { int commandId; float color[4]; };
struct StretchPicCommand    { int commandId; Shader *shader; float x, y, w, h, s1, t1, s2, t2; };
struct DrawBufferCommand    { int commandId; int buffer; };
struct SwapBuffersCommand   { int commandId; };
struct FinishBloomCommand   { int commandId; };
struct ColorMaskCommand     { int commandId; byte rgba[4]; };
struct ClearDepthCommand    { int commandId; };

struct RenderCommandList {
    byte cmds[MAX_RENDER_COMMANDS];
    int  used;
};

// The per-frame block allocated by R_Init on the hunk: the command list; the scene
// arrays of the scene code and the polys follow it.
struct BackEndData {
    RenderCommandList commands;
};
extern BackEndData *backEndData;

void *R_ReserveCommandSpace(int size);
void  R_RunCommandList(void);
void  R_FlushCommandList(void);
void  RE_SetDrawColor(const float *rgba);
void  RE_DrawShaderRect(float x, float y, float w, float h, float s1, float t1, float s2, float t2, ShaderHandle shader);
void  RE_BeginFrame(StereoFrame stereoFrame);
void  RE_FinishFrame(int *frontEndMsec, int *backEndMsec);
void  RE_RequestVideoFrame(int width, int height, byte *captureBuffer, byte *encodeBuffer, int motionJpeg);
void  RE_SkipBackEndFrame(void);
void  RE_QueueBloomFinish(void);
int   RE_FramebufferActive(void);
const GLConfiguration *RE_GetGLConfiguration(void);
void  RE_AllowVertexLighting(int allow);

// ---------------------------------------------------------------------------
// Shaders and the tessellator (tr_shade.cpp): the 2D-capable core of both
// ---------------------------------------------------------------------------
struct Shader {
    char         name[MAX_IMAGE_NAME];
    int          index;
    int          defaulted;
    int          entityMergable;
    ImageRecord *image;           // the one texture of a 2D shader
    uint32_t     stateBits;
    Shader      *next;            // name-hash chain
};

struct Tessellator {
    Shader  *shader;
    int      fogNum;
    double   shaderTime;
    int      numVertexes;
    int      numIndexes;
    float    xyz[SHADER_MAX_VERTEXES][4];
    float    texCoords[SHADER_MAX_VERTEXES][2];
    byte     vertexColors[SHADER_MAX_VERTEXES][4];
    uint32_t indexes[SHADER_MAX_INDEXES];
};
extern Tessellator tess;

void         R_InitShaders(void);
Shader      *R_GetShaderByHandle(ShaderHandle handle);
ShaderHandle RE_RegisterShader2D(const char *name);
ShaderHandle RE_RegisterShader2DNoMip(const char *name);
extern Shader *tr_defaultShader;
void         RB_BeginSurface(Shader *shader, int fogNum);
void         RB_EndSurface(void);
void         RB_CheckOverflow(int vertexes, int indexes);
void         R_ShaderListCommand(void);

// ---------------------------------------------------------------------------
// Renderer globals (tr_init.cpp)
// ---------------------------------------------------------------------------
struct RendererGlobals {
    int              registered;          // first field: set by RE_StartRegistration
    int              frameCount;
    int              frameSceneNum;
    int              stereoFrame;
    int              vertexLightingAllowed;
    int              worldMapLoading;     // picmip with r_nomip 1 applies only while set
    int              worldLoaded;
    char             worldBaseName[MAX_QPATH];
    FrontEndCounters pc;
    int              frontEndMsec;
};
extern RendererGlobals tr;
extern GLConfiguration glConfig;

// Start-up state beside the globals.
struct GLStartState {
    char  extensions[32768];   // the whole GL_EXTENSIONS text, up to 32767 characters
    int   versionNumber;       // atof(GL_VERSION) * 10.001, integer part
    int   anisotropyAvailable;
    float maxAnisotropy;
    int   captureWidth, captureHeight;
    int   framebufferActive;   // the frame-buffer path is in use (never here yet)
};
extern GLStartState glStart;

extern float tr_sinTable[FUNCTABLE_SIZE];
extern float tr_squareTable[FUNCTABLE_SIZE];
extern float tr_sawToothTable[FUNCTABLE_SIZE];
extern float tr_inverseSawToothTable[FUNCTABLE_SIZE];
extern float tr_triangleTable[FUNCTABLE_SIZE];

void R_Init(void);
bool R_HasExtension(const char *name);
const char *R_ResolveProcTable(int first, int count);
void R_ClearProcTables(void);
void R_PrintGfxInfo(void);
void RE_Shutdown(int code);
void RE_FinishRegistration(void);
void RE_StartRegistration(GLConfiguration *config);
// True when the multi-unit path may be used: more than one unit reported and the
// unit-selection entry point resolved.
bool R_MultitextureUsable(void);

// ---------------------------------------------------------------------------
// Screenshots (tr_screenshot.cpp), fonts (tr_font.cpp)
// ---------------------------------------------------------------------------
void  R_ScreenshotCommand(void);
byte *RB_ReadPixels(int x, int y, int width, int height, int *offset, int *padding, int alignment);
void  RB_TakePendingCaptures(void);
void  RE_RegisterFont(const char *name, int pointSize, FontGlyphSet *font);
void  R_StartFonts(void);
void  R_StopFonts(void);

// Stand-ins for the export slots owned by the scene, world, model, skin and decal
// code (tr_absent.cpp).
void  R_FillAbsentExports(RendererExportTable *table);
void  R_SkinListCommand(void);
void  R_ModelListCommand(void);
