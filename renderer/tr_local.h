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
// Shaders (tr_shader.cpp: record, registry, script parser)
// ---------------------------------------------------------------------------
constexpr int MAX_SHADERS = 16384;          // the sort key keeps 14 bits of the sorted index
constexpr int SHADER_HASH_SIZE = 1024;
constexpr int MAX_SHADER_STAGES = 8;
constexpr int MAX_SHADER_DEFORMS = 3;
constexpr int NUM_TEXTURE_BUNDLES = 2;
constexpr int MAX_IMAGE_ANIMATIONS = 8;
constexpr int TR_MAX_TEXMODS = 4;

enum GenFunc : int {
    GF_NONE = 0, GF_SIN = 1, GF_SQUARE = 2, GF_TRIANGLE = 3, GF_SAWTOOTH = 4,
    GF_INVERSE_SAWTOOTH = 5, GF_NOISE = 6,
};

enum ColorGen : int {
    CGEN_BAD = 0, CGEN_IDENTITY_LIGHTING = 1, CGEN_IDENTITY = 2, CGEN_ENTITY = 3,
    CGEN_ONE_MINUS_ENTITY = 4, CGEN_EXACT_VERTEX = 5, CGEN_VERTEX = 6, CGEN_ONE_MINUS_VERTEX = 7,
    CGEN_WAVEFORM = 8, CGEN_LIGHTING_DIFFUSE = 9, CGEN_FOG = 10, CGEN_CONST = 11,
};

enum AlphaGen : int {
    AGEN_IDENTITY = 0, AGEN_SKIP = 1, AGEN_ENTITY = 2, AGEN_ONE_MINUS_ENTITY = 3, AGEN_VERTEX = 4,
    AGEN_ONE_MINUS_VERTEX = 5, AGEN_LIGHTING_SPECULAR = 6, AGEN_WAVEFORM = 7, AGEN_PORTAL = 8,
    AGEN_CONST = 9,
};

enum TexCoordGen : int {
    TCGEN_BAD = 0, TCGEN_IDENTITY = 1, TCGEN_LIGHTMAP = 2, TCGEN_TEXTURE = 3, TCGEN_ENVIRONMENT_MAPPED = 4,
    TCGEN_ENVIRONMENT_MAPPED_FP = 5, TCGEN_FOG = 6, TCGEN_VECTOR = 7,
};

enum TexModKind : int {
    TMOD_NONE = 0, TMOD_TRANSFORM = 1, TMOD_TURBULENT = 2, TMOD_SCROLL = 3, TMOD_SCALE = 4,
    TMOD_STRETCH = 5, TMOD_ROTATE = 6, TMOD_ENTITY_TRANSLATE = 7,
};

enum DeformKind : int {
    DEFORM_NONE = 0, DEFORM_WAVE = 1, DEFORM_NORMALS = 2, DEFORM_BULGE = 3, DEFORM_MOVE = 4,
    DEFORM_PROJECTION_SHADOW = 5, DEFORM_AUTOSPRITE = 6, DEFORM_AUTOSPRITE2 = 7,
    DEFORM_TEXT0 = 8, DEFORM_TEXT7 = 15,
};

enum CullKind : int { CULL_FRONT = 0, CULL_BACK = 1, CULL_NONE = 2 };
enum FogPass : int { FP_NONE = 0, FP_EQUAL = 1, FP_LE = 2 };
enum FogAdjust : int { ACFF_NONE = 0, ACFF_MODULATE_RGB = 1, ACFF_MODULATE_RGBA = 2, ACFF_MODULATE_ALPHA = 3 };

// ShaderSort values; a script may give any number.
constexpr float SS_BAD = 0, SS_PORTAL = 1, SS_ENVIRONMENT = 2, SS_OPAQUE = 3, SS_DECAL = 4,
                SS_SEE_THROUGH = 5, SS_BANNER = 6, SS_FOG = 7, SS_UNDERWATER = 8, SS_BLEND0 = 9,
                SS_BLEND1 = 10, SS_STENCIL_SHADOW = 14, SS_NEAREST = 16;

// Shader load flags.
enum ShaderLoadFlag : uint8_t { SLF_NOMIPMAPS = 0x1, SLF_NOPICMIP = 0x2, SLF_NOVLCOLLAPSE = 0x8 };

// Surface flags and content bits the shader system reads.
constexpr int SURF_SKY = 0x4, SURF_NODLIGHT = 0x20000, CONTENTS_FOG = 0x40;

struct WaveForm {
    float base, amplitude, phase, frequency;
    int   func;                               // GenFunc; written first in scripts
};

struct DeformEntry {
    int      kind;                            // DeformKind
    float    moveVector[3];
    WaveForm deformationWave;
    float    deformationSpread;
    float    bulgeWidth, bulgeHeight, bulgeSpeed;
};

struct TexMod {
    int      kind;                            // TexModKind
    WaveForm wave;
    float    matrix[2][2];                    // m00 m01 / m10 m11
    float    translate[2];
    float    scale[2];
    float    scroll[2];
    float    rotateSpeed;                     // degrees per second
};

struct StageTexture {
    ImageRecord *images[MAX_IMAGE_ANIMATIONS];
    int          animFrameCount;
    double       animFrameRate;
    int          tcGen;                       // TexCoordGen
    float        genVectors[2][3];
    int          tcModCount;
    TexMod      *tcModList;
    int          cinematicHandle;
    int          lightmapped;
    int          usesCinematic;
    int          screenMapped;
};

struct ShaderStage {
    int          active;
    StageTexture bundles[NUM_TEXTURE_BUNDLES];
    WaveForm     rgbGenWave;
    int          rgbGen;                      // ColorGen
    WaveForm     alphaGenWave;
    int          alphaGen;                    // AlphaGen
    byte         constRGBA[4];
    uint32_t     drawState;                   // GLStateBits
    int          unit1Env;                    // GL_MODULATE, GL_ADD or 0
    int          fogAdjust;                   // FogAdjust
    int          detailStage;
    int          depthFragment;
};

struct SkyParms {
    float        cloudHeight;
    ImageRecord *outerbox[6];                 // rt bk lf ft up dn
    ImageRecord *innerbox[6];
};

struct FogParms {
    float color[3];
    float depthForOpaque;
};

typedef void (*StageIterator)(void);

struct Shader {
    char          name[MAX_QPATH];
    int           lookupLightmapIndex;
    int           lightmapIndex;              // >= 0 world lightmap, -1 none, -2 .. -4 special
    int           index;                      // ShaderHandle
    int           sortRank;                   // position in the sorted table
    float         sort;
    int           defaulted;
    int           scriptDefined;
    int           surfaceFlags;
    int           contentFlags;
    int           entityMergable;
    int           isSky;
    SkyParms      sky;
    FogParms      fogParms;
    float         portalAlphaRange;
    int           unit1Env;
    int           cullKind;                   // CullKind
    int           polygonOffset;
    uint8_t       loadFlags;                  // ShaderLoadFlag
    int           fogPass;                    // FogPass
    int           copyNormals;
    int           numDeforms;
    DeformEntry   deforms[MAX_SHADER_DEFORMS];
    int           numStages;
    ShaderStage  *stages[MAX_SHADER_STAGES];
    int           dlightStage;
    int           dlightBundle;
    int           inWorldBuffer;
    int16_t       worldVertexProgram;
    int16_t       worldFragmentProgram;
    int           usesScreenMap;
    float         lightmapOffset[2];
    StageIterator stageIterator;
    double        clampTime;
    double        remapTimeOffset;
    Shader       *remapTarget;
    Shader       *next;                       // name-hash chain
};

// The registry (RendererGlobals' shader fields live here beside the code).
struct ShaderRegistry {
    int     numShaders;
    Shader *shaders[MAX_SHADERS];
    Shader *sortedShaders[MAX_SHADERS];
    Shader *defaultShader;
    Shader *shadowShader;                     // "<stencil shadow>"
    Shader *projectionShadowShader;
    Shader *flareShader;
    Shader *sunShader;
    float   sunLight[3];                      // k4map_sun colour
    float   sunDirection[3];
    int     worldLightmapCount;               // set by world loading; 0 without a world
    ImageRecord **worldLightmaps;             // worldLightmapCount entries
    float   lightmapScale[2];                 // the merged atlas' s and t scale
    int     arbProgramsInUse;                 // ".shaderx" files are scanned
    int     framebufferInUse;                 // "screenMap" takes the screen copy
    int     needScreenMap;
};
extern ShaderRegistry tr_shaders;
extern Shader *tr_defaultShader;

void         R_InitializeShaders(void);
Shader      *R_ShaderForName(const char *name, int lightmapIndex, bool mipRawImage);
Shader      *R_ShaderByName(const char *name, int lightmapIndex, bool mipRawImage);
ShaderHandle R_RegisterShaderLightmapped(const char *name, int lightmapIndex);
ShaderHandle RE_RegisterShader2D(const char *name);
ShaderHandle RE_RegisterShader2DNoMip(const char *name);
Shader      *R_GetShaderByHandle(ShaderHandle handle);
Shader      *R_LookupShaderName(const char *name);
void         RE_RemapShader(const char *oldName, const char *newName, const char *timeOffset);
void         R_ListShaders_f(void);
// Sort keys of queued draw surfaces: the sorted shader index sits in bits 18..31.
constexpr int QSORT_SHADERNUM_SHIFT = 18;
// Called by the sorted insertion for every sort key already queued this frame; the
// scene code points it at its re-keying of queued draw-surface commands.
extern void (*r_rekeyQueuedSurfaces)(int insertedAt);

// Script text (tr_shader.cpp).
void         R_ScanShaderFiles(void);
const char  *R_FindShaderText(const char *strippedName);
int          R_NameToGenFunc(const char *name);

// ---------------------------------------------------------------------------
// The tessellator and stage iteration (tr_shade.cpp)
// ---------------------------------------------------------------------------
// First field of every drawable surface record.
enum SurfaceType : int {
    SF_BAD = 0, SF_SKIP = 1, SF_FACE = 2, SF_GRID = 3, SF_TRIANGLES = 4, SF_POLY = 5, SF_MD3 = 6,
    SF_MDR = 7, SF_IQM = 8, SF_FLARE = 9, SF_ENTITY = 10,
    SF_WORLD_BUFFER = 11,   // baked surfaces of one shader and fog as one view saw them
    SF_NUM_SURFACE_TYPES = 12,
};

struct Tessellator {
    uint32_t     indexes[SHADER_MAX_INDEXES];
    float        xyz[SHADER_MAX_VERTEXES][4];
    float        normal[SHADER_MAX_VERTEXES][4];
    float        texCoords[SHADER_MAX_VERTEXES][2][2];   // surface, then lightmap
    byte         surfaceColors[SHADER_MAX_VERTEXES][4];
    byte         colors[SHADER_MAX_VERTEXES][4];
    float        stageTexCoords[NUM_TEXTURE_BUNDLES][SHADER_MAX_VERTEXES][2];
    byte         white255[SHADER_MAX_VERTEXES][4];
    int          lastSurfaceType;
    int          worldBufferBatch;
    Shader      *shader;
    double       batchTime;                   // seconds
    int          fogIndex;
    uint32_t     dlightMask;
    int          numIndexes;
    int          numVertexes;
    int          allowWorldBuffer;
    const void  *light;
    int          lightPass;
    int          programStateChanged;
    int          stageCount;
    ShaderStage **stages;
};
extern Tessellator tess;

// What the evaluation reads of the current view, orientation and entity, filled
// by the back end as it changes them (the world entity when none is set).
struct ShaderFog {
    byte  colorInt[4];
    float color[4];
    float tcScale;
    int   hasSurface;
    float surface[4];                         // plane normal and distance
};

struct ShadingInputs {
    // The current orientation.
    float  origin[3];
    float  axis[3][3];
    float  viewOrigin[3];                     // the camera in the orientation's space
    float  modelMatrix[16];
    // The current view.
    float  viewPosition[3];                   // world origin of the camera
    float  viewAxis[3][3];
    int    isMirror;
    int    isPortalView;
    float  zFar;
    int    frameSceneNum;
    int    sceneTimeMsec;
    char   text[8][32];
    // The current entity (hasEntity 0: none; isWorld: the world entity).
    int    hasEntity;
    int    isWorld;
    int    renderfx;
    int    nonNormalizedAxes;
    float  entityAxis0Length;
    byte   shaderRGBA[4];
    float  shaderTexCoord[2];
    float  ambientLight[3];
    byte   ambientLightBytes[4];
    float  directedLight[3];
    float  lightDir[3];
    float  shadowLightDir[3];
    float  shadowPlaneZ;
    int    entityType;                        // RefEntityType of the entity surfaces
    float  entityOrigin[3];
    float  entityOldOrigin[3];
    float  entityRadius;
    float  entityRotation;
    // Dynamic lights of the scene, in the current orientation.
    int    numDlights;
    struct {
        float origin[3];
        float color[3];
        float radius;
        int   additive;
    } dlights[32];
    // The fog of the batch's fog index (null for none).
    const ShaderFog *fog;
};
extern ShadingInputs tr_shading;

void RB_BeginBatch(Shader *shader, int fogIndex);
void RB_BeginSurface(Shader *shader, int fogIndex);   // the same, for older callers
void RB_CheckOverflow(int vertexes, int indexes);
void RB_EndSurface(void);
void RB_DrawElements(int numIndexes, const uint32_t *indexes);
void RB_BindBundleImage(const StageTexture *bundle);
void RB_IterateGeneric(void);
void RB_IterateVertexLit(void);
void RB_IterateLightmappedMultitexture(void);
void RB_ProjectDynamicLights(void);
void RB_DrawFogPass(void);

// ---------------------------------------------------------------------------
// Shader evaluation (tr_shade_calc.cpp)
// ---------------------------------------------------------------------------
struct FogParameters {
    float        eyeT;
    int          eyeOutsideFog;
    float        fogDistanceVector[4];
    float        fogDepthVector[4];
    const float *fogColor;
};

const float *TableForFunc(int func);
float        R_EvaluateWave(const WaveForm *wave);
void         R_InitNoiseTables(void);
float        R_Noise4(float x, float y, float z, double t);
void         R_DeformGeometry(void);
void         R_ComputeStageColors(const ShaderStage *stage);
void         R_ComputeStageTexCoords(const ShaderStage *stage);
void         R_FogTexCoords(float (*st)[2]);
const FogParameters *R_FogParameters(void);
void         R_WorldDirToLocal(const float *world, float *local);
void         R_DiffuseLightingColors(byte (*colors)[4]);
void         R_FogFadeColors(byte (*colors)[4], const float (*st)[2], int count);
void         R_FogFadeColorsAndAlphas(byte (*colors)[4], const float (*st)[2], int count);
void         R_FogFadeAlphas(byte (*colors)[4], const float (*st)[2], int count);

// ---------------------------------------------------------------------------
// Surface tessellation (tr_surface.cpp), sky (tr_sky.cpp), shadows (tr_shadows.cpp)
// ---------------------------------------------------------------------------
typedef void (*SurfaceTessellator)(const void *surface);
extern SurfaceTessellator rb_surfaceTable[SF_NUM_SURFACE_TYPES];
void RB_StampQuad(const float *origin, const float *left, const float *up, const byte *color, float s1,
                  float t1, float s2, float t2);
void RB_StampQuadFull(const float *origin, const float *left, const float *up, const byte *color);
void RB_RailCoreSegment(const float *start, const float *end, const float *up, int length, float spanWidth);
void RB_TessPolyVertexes(int numVertexes, const float (*xyz)[3], const float (*st)[2], const byte (*color)[4]);
void RB_TessEntity(const void *surface);

void RB_IterateSky(void);
void R_InitCloudTexCoords(float cloudHeight);
void RB_DrawSunQuad(float scale, Shader *shader);
void RB_ClipSkyBatch(void);

void RB_DrawShadowVolumes(void);
void RB_DarkenShadowedPixels(void);
void RB_FlattenToShadowPlane(void);

// ---------------------------------------------------------------------------
// Skins (tr_skin.cpp)
// ---------------------------------------------------------------------------
constexpr int MAX_SKINS = 1024;
constexpr int MAX_SKIN_SURFACES = 256;

struct SkinSurface {
    char    name[MAX_QPATH];                  // lower-cased; empty for a one-shader skin
    Shader *shader;
};

struct SkinRecord {
    char         name[MAX_QPATH];
    int          numSurfaces;
    SkinSurface *surfaces;
};

SkinHandle  RE_RegisterSkin(const char *name);
SkinRecord *R_SkinForHandle(SkinHandle handle);
void        R_StartSkins(void);
const char *R_SkinParseToken(const char **cursor);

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
    int   framebufferActive;   // the frame-buffer path is in use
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

void  R_SkinListCommand(void);    // tr_skin.cpp
void  R_ModelListCommand(void);

// GL programs and frame buffers (tr_arb.cpp, tr_fbo.cpp).
#include "renderer/tr_fbo.h"

// The static world vertex buffer (tr_vbo.cpp): its batches and its release.
void  R_DrawWorldBufferBatch(void);
void  R_FreeWorldVertexBuffer(void);
void  R_ResetWorldBufferViews(void);
void  R_ResetFlares(void);
