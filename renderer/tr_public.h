// The renderer's seam: the configuration record it shares with the client and the
// game modules, the 47 engine services the client hands it (RendererImportTable)
// and the 37 entry points it hands back (RendererExportTable). Both tables are
// plain records of function pointers in a fixed slot order; the client calls the
// renderer only through its copy of the export table, by slot.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/core.h"
#include "core/utils.h"

constexpr int REF_API_VERSION = 8;
constexpr int RENDERER_IMPORT_SLOTS = 47;
constexpr int RENDERER_EXPORT_SLOTS = 37;

typedef int ModelHandle;    // 0: none
typedef int SkinHandle;     // 0: none
typedef int ShaderHandle;   // 0: the default shader

// Records passed through unchanged from the game modules keep the modules' layout;
// they are defined with the renderer's scene code.
struct refEntity;
struct SceneDefinition;
struct PolyVertex;
struct FontGlyphSet;
struct TagOrientation;
struct DecalFragment;

// The renderer's and platform's configuration, copied whole to the UI module
// (system call 43): the layout is binding.
struct GLConfiguration {
    char  rendererString[1024];
    char  vendorString[1024];
    char  versionString[1024];
    char  extensionsString[8192];
    int   maxTextureSize;
    int   numTextureUnits;
    int   colorBits;
    int   depthBits;
    int   stencilBits;
    int   driverType;
    int   hardwareType;
    int   deviceSupportsGamma;
    int   textureCompression;      // 0 none, 1 S3 s3tc, 2 EXT s3tc
    int   textureEnvAddAvailable;
    int   vidWidth;
    int   vidHeight;
    float windowAspect;
    int   displayFrequency;
    int   isFullscreen;
    int   stereoEnabled;
    int   unused;                  // never written
};
static_assert(sizeof(GLConfiguration) == 11332, "copied to the UI module as 11332 bytes");
static_assert(offsetof(GLConfiguration, maxTextureSize) == 11264, "module layout");
static_assert(offsetof(GLConfiguration, vidWidth) == 11304, "module layout");
static_assert(offsetof(GLConfiguration, stereoEnabled) == 11324, "module layout");

// Engine services in slot order (the renderer relies on the order).
struct RendererImportTable {
    void (*Print)(int level, const char *format, ...);                               // 0
    void (*Error)(ErrorKind kind, const char *format, ...);                          // 1
    int (*Milliseconds)(void);                                                       // 2
    void *(*HunkAlloc)(int size, HunkPreference preference);                         // 3
    void *(*HunkAllocateTempMemory)(int size);                                       // 4
    void (*HunkFreeTempMemory)(void *block);                                         // 5
    void *(*Malloc)(int size);                                                       // 6
    void (*Free)(void *block);                                                       // 7
    ConsoleVariable *(*CvarGet)(const char *name, const char *value, uint32_t flags);  // 8
    void (*CvarSet)(const char *name, const char *value);                            // 9
    void (*CvarSetFloat)(const char *name, float value);                             // 10
    void (*CvarSetValidation)(ConsoleVariable *cvar, const char *minimum, const char *maximum,
                              CvarValidation kind);                                  // 11
    void (*CvarSetDescription)(ConsoleVariable *cvar, const char *text);             // 12
    void (*CvarSetGroup)(ConsoleVariable *cvar, int group);                          // 13
    int (*CvarGroupModified)(int group);                                             // 14
    void (*CvarResetGroup)(int group, int resetMembers);                             // 15
    void (*CvarStringValueToBuffer)(const char *name, char *buffer, int size);       // 16
    const char *(*CvarStringValue)(const char *name);                                // 17
    int (*CvarIntegerValue)(const char *name);                                       // 18
    void (*CmdAddCommand)(const char *name, CommandFunction function);               // 19
    void (*CmdRemoveCommand)(const char *name);                                      // 20
    int (*CmdArgumentCount)(void);                                                   // 21
    const char *(*CmdArgument)(int n);                                               // 22
    void (*CbufExecuteText)(ExecWhen when, const char *text);                        // 23
    const uint8_t *(*ClusterPVS)(int cluster);                                       // 24
    void (*DrawDebugPolygons)(void (*drawPoly)(int color, int numPoints, float *points));  // 25
    int (*ReadFile)(const char *name, void **buffer);                                // 26
    void (*FreeFile)(void *buffer);                                                  // 27
    char **(*ListFiles)(const char *path, const char *extension, int *numFiles);     // 28
    void (*FreeFileList)(char **list);                                               // 29
    void (*WriteFile)(const char *name, const void *buffer, int size);               // 30
    bool (*FileExists)(const char *name);                                            // 31
    void (*CinematicUploadFrame)(int handle);                                        // 32
    int (*CinematicPlay)(const char *name, int x, int y, int width, int height, int flags);  // 33
    int (*CinematicAdvance)(int handle);                                             // 34
    void (*CaptureVideoFrame)(const uint8_t *data, int size);                        // 35
    int (*IsWindowMinimized)(void);                                                  // 36
    void (*SetScreenScale)(float scale, int captureWidth, int captureHeight);        // 37
    void (*SetClipboardBitmap)(const uint8_t *bitmap, int length);                   // 38
    bool (*LowPhysicalMemory)(void);                                                 // 39
    int (*LocalTime)(BrokenDownTime *out);                                           // 40
    void (*StartOpenGL)(GLConfiguration *config);                                    // 41
    void (*ShutdownOpenGL)(bool unloadDriver);                                       // 42
    void (*EndFrame)(void);                                                          // 43
    void (*InitGamma)(GLConfiguration *config);                                      // 44
    void (*SetGammaRamp)(const uint8_t *red, const uint8_t *green, const uint8_t *blue);  // 45
    void *(*GetProcAddress)(const char *name);                                       // 46
};
static_assert(sizeof(RendererImportTable) == RENDERER_IMPORT_SLOTS * sizeof(void *), "47 slots");

// Entry points in slot order (the client calls by slot).
struct RendererExportTable {
    void (*Shutdown)(int code);                                                      // 0
    void (*StartRegistration)(GLConfiguration *config);                              // 1
    ModelHandle (*RegisterModel)(const char *name);                                  // 2
    SkinHandle (*RegisterSkin)(const char *name);                                    // 3
    ShaderHandle (*RegisterShader2D)(const char *name);                              // 4
    ShaderHandle (*RegisterShader2DNoMip)(const char *name);                         // 5
    void (*LoadWorldMap)(const char *name);                                          // 6
    void (*SetWorldVisibility)(const uint8_t *visibility);                           // 7
    void (*FinishRegistration)(void);                                                // 8
    void (*ResetScene)(void);                                                        // 9
    void (*AddRefEntityToScene)(const refEntity *entity, int integerShaderTime);     // 10
    void (*AddPolyToScene)(ShaderHandle shader, int vertexCount, const PolyVertex *vertices,
                           int polygonCount);                                        // 11
    int (*LightAtPoint)(const Vec3 point, Vec3 ambient, Vec3 directed, Vec3 direction);  // 12
    void (*AddDynamicLight)(const Vec3 origin, float intensity, float r, float g, float b);  // 13
    void (*AddAdditiveDynamicLight)(const Vec3 origin, float intensity, float r, float g,
                                    float b);                                        // 14
    void (*AddLinearDynamicLight)(const Vec3 start, const Vec3 end, float intensity, float r,
                                  float g, float b);                                 // 15 (may be empty)
    void (*RenderScene)(const SceneDefinition *scene);                               // 16
    void (*SetDrawColor)(const float *rgba);                                         // 17 (null: white)
    void (*DrawShaderRect)(float x, float y, float width, float height, float s1, float t1,
                           float s2, float t2, ShaderHandle shader);                 // 18
    void (*DrawStretchRaw)(int x, int y, int width, int height, int columns, int rows,
                           const uint8_t *data, int handle, int dirty);              // 19
    void (*UploadCinematicFrame)(int width, int height, int columns, int rows,
                                 const uint8_t *data, int handle, int dirty);        // 20
    void (*BeginFrame)(int stereoFrame);                                             // 21
    void (*FinishFrame)(int *frontEndMsec, int *backEndMsec);                        // 22
    int (*ProjectDecalFragments)(int pointCount, const Vec3 *points, const Vec3 projection,
                                 int maxPoints, Vec3 *pointBuffer, int maxFragments,
                                 DecalFragment *fragmentBuffer);                     // 23
    int (*InterpolateTag)(TagOrientation *tag, ModelHandle model, int startFrame, int endFrame,
                          float fraction, const char *tagName);                      // 24
    void (*ModelExtents)(ModelHandle model, Vec3 mins, Vec3 maxs);                   // 25
    void (*RegisterFont)(const char *name, int pointSize, FontGlyphSet *font);       // 26
    void (*RemapShader)(const char *oldName, const char *newName, const char *timeOffset);  // 27
    int (*NextEntityToken)(char *buffer, int size);                                  // 28
    int (*PointsMutuallyVisible)(const Vec3 p1, const Vec3 p2);                      // 29
    void (*RequestVideoFrame)(int width, int height, uint8_t *captureBuffer, uint8_t *encodeBuffer,
                              int motionJpeg);                                       // 30
    void (*SkipBackEndFrame)(void);                                                  // 31
    void (*QueueBloomFinish)(void);                                                  // 32 (may be empty)
    void (*ApplyColorMappings)(void);                                                // 33
    int (*FramebufferActive)(void);                                                  // 34
    const GLConfiguration *(*GetGLConfiguration)(void);                              // 35
    void (*AllowVertexLighting)(int allow);                                          // 36
};
static_assert(sizeof(RendererExportTable) == RENDERER_EXPORT_SLOTS * sizeof(void *), "37 slots");

// The renderer's single entry: copies the import table whole and returns its
// export table, or none for a version other than REF_API_VERSION (after printing
// "Mismatched REF_API_VERSION: expected %i, got %i\n" through import slot 0).
typedef RendererExportTable *(*RendererGetInterface)(int version, const RendererImportTable *import);
RendererExportTable *RE_GetInterface(int version, const RendererImportTable *import);
