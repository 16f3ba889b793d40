// Renderer seam: the tables through which the client binds the renderer. The client
// fills a RendererImportTable of engine services and hands it with REF_API_VERSION
// to RE_GetInterface, which copies it and returns the RendererExportTable; every
// later call goes through the client's copy of that table by slot. The renderer
// reaches engine services only through its copy of the imports and calls the
// core's string, parse and vector helpers directly.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/core.h"
#include "core/utils.h"

constexpr int REF_API_VERSION = 8;
constexpr int RENDERER_IMPORT_SLOTS = 47;
constexpr int RENDERER_EXPORT_SLOTS = 37;

// Import slot 0 levels.
enum PrintLevel : int {
    PRINT_ALL = 0,
    PRINT_DEVELOPER = 1,   // only while `developer` is set
    PRINT_WARNING = 2,     // "^3" in front
    PRINT_ERROR = 3,       // "^1" in front
};

enum StereoFrame : int {
    STEREO_CENTER = 0,
    STEREO_LEFT = 1,
    STEREO_RIGHT = 2,
};

typedef int ShaderHandle;   // index into the shader table; 0 the default shader
typedef int ModelHandle;    // index into the model table; 0 the default model
typedef int SkinHandle;     // index into the skin table; 0 the default skin

// ---------------------------------------------------------------------------
// GLConfiguration: filled by the renderer and the platform; the client copies it
// to the game modules, so its layout is binding (11332 bytes).
// ---------------------------------------------------------------------------
struct GLConfiguration {
    char    rendererString[1024];   // GL_RENDERER, one trailing newline removed
    char    vendorString[1024];
    char    versionString[1024];
    char    extensionsString[8192]; // the first 8191 characters of GL_EXTENSIONS
    int32_t maxTextureSize;
    int32_t numTextureUnits;
    int32_t colorBits;              // platform
    int32_t depthBits;              // platform
    int32_t stencilBits;            // platform
    int32_t driverType;             // platform: 0 system driver, 1 standalone
    int32_t hardwareType;           // 0 in this system
    int32_t deviceSupportsGamma;
    int32_t textureCompression;     // 0 none, 1 S3 s3tc, 2 EXT s3tc
    int32_t textureEnvAddAvailable;
    int32_t vidWidth;               // platform; the render size when one is active
    int32_t vidHeight;
    float   windowAspect;           // platform
    int32_t displayFrequency;       // platform; 0 when unknown
    int32_t isFullscreen;           // platform
    int32_t stereoEnabled;          // platform
    int32_t unused;                 // never written
};
static_assert(sizeof(GLConfiguration) == 11332, "copied to game modules");
static_assert(offsetof(GLConfiguration, extensionsString) == 3072, "module layout");
static_assert(offsetof(GLConfiguration, maxTextureSize) == 11264, "module layout");
static_assert(offsetof(GLConfiguration, deviceSupportsGamma) == 11292, "module layout");
static_assert(offsetof(GLConfiguration, vidWidth) == 11304, "module layout");
static_assert(offsetof(GLConfiguration, windowAspect) == 11312, "module layout");
static_assert(offsetof(GLConfiguration, stereoEnabled) == 11324, "module layout");

// ---------------------------------------------------------------------------
// Fonts: a module's FontGlyphSet, filled in place; the glyph file
// "fonts/fontImage_%i.dat" has the same layout.
// ---------------------------------------------------------------------------
constexpr int GLYPHS_PER_FONT = 256;
constexpr int GLYPH_SHADER_NAME = 32;
constexpr int FONT_NAME = 64;

struct FontGlyph {
    int32_t      height;
    int32_t      top;
    int32_t      bottom;
    int32_t      pitch;
    int32_t      xSkip;
    int32_t      imageWidth;
    int32_t      imageHeight;
    float        s;
    float        t;
    float        s2;
    float        t2;
    ShaderHandle glyph;                          // the file's value is replaced
    char         shaderName[GLYPH_SHADER_NAME];
};
static_assert(sizeof(FontGlyph) == 80, "module and file layout");
static_assert(offsetof(FontGlyph, glyph) == 44, "module and file layout");

struct FontGlyphSet {
    FontGlyph glyphs[GLYPHS_PER_FONT];
    float     glyphScale;
    char      name[FONT_NAME];                   // in memory: the glyph file's path
};
static_assert(sizeof(FontGlyphSet) == 20548, "module and file layout");
static_assert(offsetof(FontGlyphSet, glyphScale) == 20480, "module and file layout");

// Records of the modules' layout that pass through export slots; defined by the
// scene, model and decal code.
struct refEntity;
struct SceneDefinition;
struct PolyVertex;
struct TagOrientation;
struct DecalFragment;

// ---------------------------------------------------------------------------
// Import table: 47 engine services, in slot order (the renderer relies on it).
// ---------------------------------------------------------------------------
typedef void (*DebugPolygonCallback)(int color, int numPoints, const float *points);

struct RendererImportTable {
    void (*Print)(int level, const char *format, ...) Y_PRINTF(2, 3);                 // 0
    void (*Error)(int kind, const char *format, ...) Y_PRINTF(2, 3) Y_NORETURN;      // 1
    int (*Milliseconds)(void);                                                        // 2
    void *(*Hunk_Alloc)(int size, HunkPreference preference);                         // 3
    void *(*Hunk_AllocateTempMemory)(int size);                                       // 4
    void (*Hunk_FreeTempMemory)(void *block);                                         // 5
    void *(*Malloc)(int size);                                                        // 6 zone, renderer tag
    void (*Free)(void *block);                                                        // 7
    ConsoleVariable *(*Cvar_Get)(const char *name, const char *value, uint32_t flags);// 8
    void (*Cvar_Set)(const char *name, const char *value);                            // 9
    void (*Cvar_SetFloat)(const char *name, float value);                             // 10
    void (*Cvar_SetValidation)(ConsoleVariable *cvar, const char *minimum, const char *maximum,
                               CvarValidation kind);                                  // 11
    void (*Cvar_SetDescription)(ConsoleVariable *cvar, const char *text);             // 12
    void (*Cvar_SetGroup)(ConsoleVariable *cvar, int group);                          // 13
    int (*Cvar_GroupModified)(int group);                                             // 14
    void (*Cvar_ResetGroup)(int group, int resetMembers);                             // 15
    void (*Cvar_StringValueToBuffer)(const char *name, char *buffer, int size);       // 16
    const char *(*Cvar_StringValue)(const char *name);                                // 17
    int (*Cvar_IntegerValue)(const char *name);                                       // 18
    void (*Cmd_AddCommand)(const char *name, CommandFunction function);               // 19
    void (*Cmd_RemoveCommand)(const char *name);                                      // 20
    int (*Cmd_ArgumentCount)(void);                                                   // 21
    const char *(*Cmd_Argument)(int n);                                               // 22
    void (*Cbuf_ExecuteText)(ExecWhen when, const char *text);                        // 23 not used
    const uint8_t *(*CM_ClusterPVS)(int cluster);                                     // 24
    void (*CM_DrawDebugPolygons)(DebugPolygonCallback callback);                      // 25
    int (*FS_ReadFile)(const char *path, void **buffer);                              // 26
    void (*FS_FreeFile)(void *buffer);                                                // 27
    char **(*FS_ListFiles)(const char *directory, const char *extension, int *count); // 28
    void (*FS_FreeFileList)(char **list);                                             // 29
    void (*FS_WriteFile)(const char *path, const void *data, int length);             // 30
    bool (*FS_FileExists)(const char *path);                                          // 31
    void (*CIN_UploadVideoFrame)(int handle);                                         // 32
    int (*CIN_PlayCinematic)(const char *name, int x, int y, int width, int height, int flags); // 33
    int (*CIN_AdvanceVideo)(int handle);                                              // 34
    void (*CL_CaptureVideoFrame)(const uint8_t *buffer, int length);                  // 35
    int (*CL_IsWindowMinimized)(void);                                                // 36
    void (*CL_SetScreenScale)(float scale, int captureWidth, int captureHeight);      // 37
    void (*Sys_SetClipboardBitmap)(const uint8_t *bitmap, int length);                // 38
    bool (*Sys_LowPhysicalMemory)(void);                                              // 39
    int (*Com_LocalTime)(BrokenDownTime *out);                                        // 40
    void (*GLW_StartOpenGL)(GLConfiguration *config);                                 // 41 fatal on failure
    void (*GLW_ShutdownOpenGL)(int unloadDriver);                                     // 42
    void (*GLimp_EndFrame)(void);                                                     // 43
    void (*GLW_InitGamma)(GLConfiguration *config);                                   // 44
    void (*GLW_SetGammaRamp)(const uint8_t *red, const uint8_t *green, const uint8_t *blue); // 45
    void *(*GLW_GetProcAddress)(const char *name);                                    // 46
};
static_assert(sizeof(RendererImportTable) == 47 * sizeof(void *), "47 slots, in order");

// ---------------------------------------------------------------------------
// Export table: 37 entry points, in slot order (the client calls by slot).
// ---------------------------------------------------------------------------
struct RendererExportTable {
    void (*Shutdown)(int code);                                                       // 0
    void (*StartRegistration)(GLConfiguration *config);                               // 1
    ModelHandle (*RegisterModel)(const char *name);                                   // 2
    SkinHandle (*RegisterSkin)(const char *name);                                     // 3
    ShaderHandle (*RegisterShader2D)(const char *name);                               // 4
    ShaderHandle (*RegisterShader2DNoMip)(const char *name);                          // 5
    void (*LoadWorldMap)(const char *name);                                           // 6
    void (*SetWorldVisibility)(const uint8_t *visibility);                            // 7
    void (*FinishRegistration)(void);                                                 // 8
    void (*ResetScene)(void);                                                         // 9
    void (*AddRefEntityToScene)(const refEntity *entity, int integerShaderTime);      // 10
    void (*AddPolyToScene)(ShaderHandle shader, int numVertexes, const PolyVertex *vertexes,
                           int numPolys);                                             // 11
    int (*LightAtPoint)(const float *point, float *ambient, float *directed, float *direction); // 12
    void (*AddDynamicLight)(const float *origin, float intensity, float r, float g, float b);   // 13
    void (*AddAdditiveDynamicLight)(const float *origin, float intensity, float r, float g,
                                    float b);                                         // 14
    void (*AddLinearDynamicLight)(const float *start, const float *end, float intensity,
                                  float r, float g, float b);                         // 15
    void (*RenderScene)(const SceneDefinition *scene);                                // 16
    void (*SetDrawColor)(const float *rgba);                                          // 17
    void (*DrawShaderRect)(float x, float y, float w, float h, float s1, float t1, float s2,
                           float t2, ShaderHandle shader);                            // 18
    void (*DrawStretchRaw)(int x, int y, int w, int h, int cols, int rows, const uint8_t *data,
                           int client, int dirty);                                    // 19
    void (*UploadCinematicFrame)(int w, int h, int cols, int rows, const uint8_t *data,
                                 int client, int dirty);                              // 20
    void (*BeginFrame)(StereoFrame stereoFrame);                                      // 21
    void (*FinishFrame)(int *frontEndMsec, int *backEndMsec);                         // 22
    int (*ProjectDecalFragments)(int numPoints, const float *points, const float *projection,
                                 int maxPoints, float *pointBuffer, int maxFragments,
                                 DecalFragment *fragmentBuffer);                      // 23
    int (*InterpolateTag)(TagOrientation *tag, ModelHandle model, int startFrame, int endFrame,
                          float fraction, const char *tagName);                       // 24
    void (*ModelExtents)(ModelHandle model, float *mins, float *maxs);                // 25
    void (*RegisterFont)(const char *name, int pointSize, FontGlyphSet *font);        // 26
    void (*RemapShader)(const char *oldShader, const char *newShader, const char *timeOffset); // 27
    int (*NextEntityToken)(char *buffer, int size);                                   // 28
    int (*PointsMutuallyVisible)(const float *p1, const float *p2);                   // 29
    void (*RequestVideoFrame)(int width, int height, uint8_t *captureBuffer, uint8_t *encodeBuffer,
                              int motionJpeg);                                        // 30
    void (*SkipBackEndFrame)(void);                                                   // 31
    void (*QueueBloomFinish)(void);                                                   // 32
    void (*ApplyColorMappings)(void);                                                 // 33
    int (*FramebufferActive)(void);                                                   // 34
    const GLConfiguration *(*GetGLConfiguration)(void);                               // 35
    void (*AllowVertexLighting)(int allow);                                           // 36
};
static_assert(sizeof(RendererExportTable) == 37 * sizeof(void *), "37 slots, in order");

// The renderer's single entry: copies the imports; NULL (with a message through
// import slot 0) for a version other than REF_API_VERSION.
typedef const RendererExportTable *(*RendererGetInterface)(int apiVersion, const RendererImportTable *imports);
const RendererExportTable *RE_GetInterface(int apiVersion, const RendererImportTable *imports);
// The same entry of a renderer that draws nothing (no GL window needed).
const RendererExportTable *RE_GetNullInterface(int apiVersion, const RendererImportTable *imports);
