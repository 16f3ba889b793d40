// Models, scenes, views and entity lighting: the records the game modules hand
// over (module layout), the model registry and its three file formats, the
// per-frame scene arrays, the view and its sorted draw surfaces.
#pragma once

#include <stddef.h>

#include "core/vecmath.h"
#include "renderer/tr_local.h"

// ---------------------------------------------------------------------------
// Module records (their layout is binding: modules pass pointers to them)
// ---------------------------------------------------------------------------
enum RefEntityType : int {
    RT_MODEL = 0,
    RT_POLY = 1,
    RT_SPRITE = 2,
    RT_BEAM = 3,
    RT_RAIL_CORE = 4,
    RT_RAIL_RINGS = 5,
    RT_LIGHTNING = 6,
    RT_PORTALSURFACE = 7,
    RT_MAX_REF_ENTITY_TYPE = 8,
};

enum RenderEffectFlag : int {
    RF_THIRD_PERSON = 0x2,    // drawn only in portal and mirror views
    RF_FIRST_PERSON = 0x4,    // not drawn in portal and mirror views
    RF_DEPTHHACK = 0x8,
    RF_CROSSHAIR = 0x10,
    RF_NOSHADOW = 0x40,
    RF_LIGHTING_ORIGIN = 0x80,
    RF_SHADOW_PLANE = 0x100,
    RF_WRAP_FRAMES = 0x200,
};

enum SceneFlag : int {
    RDF_NOWORLDMODEL = 0x1,
    RDF_CLEAR_GREY = 0x4,
};

struct refEntity {
    int32_t  reType;
    int32_t  renderFlags;
    int32_t  model;
    float    lightOrigin[3];
    float    shadowPlaneZ;
    float    axis[3][3];
    int32_t  axesUnnormalized;
    float    origin[3];
    int32_t  frame;
    float    oldOrigin[3];
    int32_t  oldFrame;
    float    backLerp;
    int32_t  skinIndex;
    int32_t  skinHandle;
    int32_t  shaderHandle;
    uint8_t  shaderColor[4];
    float    shaderTexCoord[2];
    float    shaderTime;
    float    radius;
    float    rotation;
};
static_assert(sizeof(refEntity) == 140, "module layout");
static_assert(offsetof(refEntity, origin) == 68 && offsetof(refEntity, shaderColor) == 116, "module layout");

struct SceneDefinition {
    int32_t x, y, width, height;
    float   fovX, fovY;
    float   viewOrigin[3];
    float   viewAxis[3][3];
    int32_t time;
    int32_t flags;
    uint8_t areaMask[32];
    char    text[8][32];   // not necessarily terminated
};
static_assert(sizeof(SceneDefinition) == 368, "module layout");
static_assert(offsetof(SceneDefinition, areaMask) == 80 && offsetof(SceneDefinition, text) == 112, "module layout");

struct PolyVertex {
    float   xyz[3];
    float   st[2];
    uint8_t modulate[4];
};
static_assert(sizeof(PolyVertex) == 24, "module layout");

struct TagOrientation {
    float origin[3];
    float axis[3][3];
};
static_assert(sizeof(TagOrientation) == 48, "module layout");

// ---------------------------------------------------------------------------
// Model registry
// ---------------------------------------------------------------------------
constexpr int MAX_MOD_KNOWN = 1024;
constexpr int MD3_MAX_LODS = 3;
constexpr int MD3_VERSION = 15;
constexpr int MD3_MAX_VERTS = 999;
constexpr int MD3_MAX_TRIANGLES = 1999;
constexpr int MDR_VERSION = 2;
constexpr int MDR_MAX_BONES = 128;
constexpr int IQM_VERSION = 2;
constexpr int IQM_MAX_JOINTS = 128;
constexpr int IQM_MAX_FILESIZE = 0x1000000;

// The surface kinds of the tessellator's table that model surfaces carry in
// their first word.
constexpr int MODEL_SURFACE_MD3 = 6;
constexpr int MODEL_SURFACE_MDR = 7;
constexpr int MODEL_SURFACE_IQM = 8;

enum ModelType : int32_t { MODEL_BAD = 0, MODEL_BRUSH = 1, MODEL_MD3 = 2, MODEL_MDR = 3, MODEL_IQM = 4 };

struct MD3Header;

struct ModelRecord {
    char       name[MAX_QPATH];
    int32_t    type;
    int32_t    index;
    int32_t    dataSize;
    void      *brushModel;   // first six floats: mins, maxs
    MD3Header *md3[MD3_MAX_LODS];
    void      *modelData;
    int32_t    numLods;
};

// MD3 (used in place after the copy; every offset checked to be 4-aligned and inside)
struct MD3Header {
    int32_t ident, version;
    char    name[64];
    int32_t flags, numFrames, numTags, numSurfaces, numSkins;
    int32_t ofsFrames, ofsTags, ofsSurfaces, ofsEnd;
};
struct MD3Frame {
    float bounds[2][3];
    float localOrigin[3];
    float radius;
    char  name[16];
};
struct MD3Tag {
    char  name[64];
    float origin[3];
    float axis[3][3];
};
struct MD3Surface {
    int32_t ident;
    char    name[64];
    int32_t flags, numFrames, numShaders, numVerts, numTriangles;
    int32_t ofsTriangles, ofsShaders, ofsSt, ofsXyzNormals, ofsEnd;
};
struct MD3ShaderRef {
    char    name[64];
    int32_t shaderIndex;
};
struct MD3Vertex {
    int16_t xyz[3];
    int16_t normal;
};
static_assert(sizeof(MD3Header) == 108 && sizeof(MD3Frame) == 56 && sizeof(MD3Tag) == 112, "file layout");
static_assert(sizeof(MD3Surface) == 108 && sizeof(MD3ShaderRef) == 68 && sizeof(MD3Vertex) == 8, "file layout");

// MDR (the converted in-memory block; frames uncompressed)
struct MDRHeader {
    int32_t ident, version;
    char    name[64];
    int32_t numFrames, numBones, ofsFrames, numLods, ofsLods, numTags, ofsTags, ofsEnd;
};
struct MDRFrame {
    float bounds[2][3];
    float localOrigin[3];
    float radius;
    char  name[16];
    float bones[1][3][4];   // numBones of them
};
constexpr int MDR_FRAME_HEADER = 56;
constexpr int MDR_COMPRESSED_FRAME_HEADER = 40;
struct MDRLod {
    int32_t numSurfaces, ofsSurfaces, ofsEnd;
};
struct MDRSurface {
    int32_t ident;
    char    name[64];
    char    shader[64];
    int32_t shaderIndex, ofsHeader, numVerts, ofsVerts, numTriangles, ofsTriangles, numBoneReferences,
        ofsBoneReferences, ofsEnd;
};
struct MDRWeight {
    int32_t boneIndex;
    float   boneWeight;
    float   offset[3];
};
struct MDRVertex {
    float   normal[3];
    float   texCoords[2];
    int32_t numWeights;
    MDRWeight weights[1];   // numWeights of them
};
struct MDRTag {
    int32_t boneIndex;
    char    name[32];
};
static_assert(sizeof(MDRHeader) == 104 && sizeof(MDRSurface) == 168 && sizeof(MDRTag) == 36, "file layout");
static_assert(offsetof(MDRFrame, bones) == 56 && offsetof(MDRVertex, weights) == 24, "file layout");

inline MDRFrame *MDR_Frame(const MDRHeader *h, int frame) {
    return (MDRFrame *)((byte *)h + h->ofsFrames + (size_t)frame * (MDR_FRAME_HEADER + 48 * (size_t)h->numBones));
}

// IQM (the converted block)
struct IQMData;
struct IQMSurface {
    int32_t  surfaceType;
    char     name[64];
    Shader  *shader;
    IQMData *data;
    int32_t  firstVertex, numVertexes, firstTriangle, numTriangles, firstInfluence, numInfluences;
};
struct IQMData {
    int32_t     numVertexes, numTriangles, numFrames, numSurfaces, numJoints, numPoses, numInfluences;
    int32_t     weightsAreFloat;
    IQMSurface *surfaces;
    int32_t    *triangles;
    float      *positions, *texcoords, *normals;
    byte       *colors;
    int32_t    *influences;
    byte       *influenceBlendIndexes;
    byte       *influenceBlendWeightsByte;
    float      *influenceBlendWeightsFloat;
    char       *jointNames;
    int32_t    *jointParents;
    float      *jointMatrices, *inverseJointMatrices;   // 12 per joint
    float      *poses;                                  // numFrames x numPoses x 10
    float      *bounds;                                 // 6 per frame (or one box), or null
    int32_t     numBounds;
};

extern ModelRecord *tr_models[MAX_MOD_KNOWN];
extern int          tr_numModels;

void         R_StartModels(void);
ModelRecord *R_ModelForHandle(ModelHandle handle);
ModelRecord *R_AllocModel(void);
ModelHandle  RE_RegisterModel(const char *name);
int          RE_InterpolateTag(TagOrientation *tag, ModelHandle handle, int startFrame, int endFrame, float frac,
                               const char *tagName);
void         RE_ModelExtents(ModelHandle handle, float *mins, float *maxs);
MD3Tag      *R_MD3FrameTag(MD3Header *header, int frame, const char *name);
int          R_LoadMD3(ModelRecord *model, int lod, void *buffer, int length, const char *name);
int          R_LoadMDR(ModelRecord *model, void *buffer, int length, const char *name);
int          R_LoadIQM(ModelRecord *model, void *buffer, int length, const char *name);
MD3Tag      *R_MDRFrameTag(const MDRHeader *data, int frame, const char *name, MD3Tag *out);
int          R_IQMTag(TagOrientation *tag, const IQMData *data, int startFrame, int endFrame, float frac,
                      const char *name);
void         MDR_DecompressBone(float matrix[3][4], const uint16_t values[12]);
void         Mat34_Multiply(const float *a, const float *b, float *out);
void         Mat34_FromJoint(const float rotation[4], const float scale[3], const float translation[3], float *out);
void         Quat_Normalize(const float in[4], float out[4]);
void         R_IQMPoseMatrices(const IQMData *data, int frame, int oldFrame, float backLerp, float *out);
// The skinning arithmetic of the tessellator entries, into plain arrays.
void R_SkinMDRVertexes(const MDRSurface *surface, const MDRHeader *header, int frame, int oldFrame, float backLerp,
                       float (*xyz)[4], float (*normal)[4], float (*st)[2]);
void R_SkinIQMVertexes(const IQMSurface *surface, int frame, int oldFrame, float backLerp, float (*xyz)[4],
                       float (*normal)[4], float (*st)[2], byte (*color)[4]);
// An MD3 surface's positions and normals between two frames, into plain arrays.
void R_LerpMD3Vertexes(const MD3Surface *surf, int frame, int oldFrame, float backLerp, float (*xyz)[4],
                       float (*normal)[4]);
// Registers a model surface's shader; the index, 0 when the registry defaulted it.
// (Through the 2D registry until the script shaders join: there it becomes a
// shader without lightmap whose raw images are mipmapped.)
int R_ModelShaderIndex(const char *name);
// Non-negative remainder (0 for an empty range).
inline int R_PositiveModulo(int a, int b) {
    if (b <= 0)
        return 0;
    int r = a % b;
    return r < 0 ? r + b : r;
}

// ---------------------------------------------------------------------------
// Scene (tr_scene.cpp)
// ---------------------------------------------------------------------------
constexpr int MAX_REFENTITIES = 4095;
constexpr int REFENTITYNUM_WORLD = 4095;
constexpr int MAX_DLIGHTS = 64;
constexpr int MAX_DRAWSURFS = 0x20000;
constexpr int MAX_LITSURFS = 0x20000;
constexpr int MAX_POLY_VERTEXES = 999;   // a fan of more could not be tessellated
constexpr int QSORT_REFENTITYNUM_SHIFT = 6;
constexpr int QSORT_FOGNUM_SHIFT = 1;

struct SceneEntity {
    refEntity e;
    int       needDlights;
    int       lightingCalculated;
    float     lightDir[3];
    float     ambientLight[3];
    byte      ambientLightInt[4];
    float     directedLight[3];
    float     shadowLightDir[3];
    int       integerShaderTime;
};

struct LitSurface;

struct DynamicLight {
    float       origin[3];
    float       origin2[3];
    float       color[3];
    float       radius;
    float       transformed[3];
    float       transformed2[3];
    int         additive;
    int         linear;
    LitSurface *head, *tail;
};

struct ScenePoly {
    int32_t     surfaceType;
    int32_t     shader;
    int32_t     fogNum;
    int32_t     numVerts;
    PolyVertex *verts;
};

struct DrawSurface {
    uint32_t sort;
    int     *surface;   // first word: the surface kind
};

struct LitSurface {
    uint32_t    sort;
    int        *surface;
    LitSurface *next;
};

struct SceneRecord {
    int          x, y, width, height;
    float        fovX, fovY;
    float        viewOrigin[3];
    float        viewAxis[3][3];
    int          stereoFrame;
    int          time;
    int          flags;
    byte         areaMask[32];
    int          areaMaskModified;
    double       floatTime;
    char         text[8][32];
    int          numEntities;
    SceneEntity *entities;
    int          numDlights;
    DynamicLight *dlights;
    int          numPolys;
    ScenePoly   *polys;
    int          numDrawSurfs;
    DrawSurface *drawSurfs;
    int          numLitSurfs;
    LitSurface  *litSurfs;
};

struct SceneFrameData {
    SceneEntity  entities[MAX_REFENTITIES];
    DynamicLight dlights[MAX_DLIGHTS];
    DrawSurface  drawSurfs[MAX_DRAWSURFS];
    LitSurface   litSurfs[MAX_LITSURFS];
    int          numEntities, numDlights, numPolys, numPolyVerts, numDrawSurfs, numLitSurfs;
    int          firstEntity, firstDlight, firstPoly, firstDrawSurf, firstLitSurf;
    int          maxPolys, maxPolyVerts;
    ScenePoly   *polys;
    PolyVertex  *polyVerts;
    int          entityNaNReported;
};
extern SceneFrameData *tr_scene;
extern SceneRecord     tr_refdef;

void R_InitSceneArrays(void);   // R_Init, once the per-frame block exists
void R_ResetFrameScene(void);
void RE_ResetScene(void);
void RE_AddRefEntityToScene(const refEntity *ent, int integerShaderTime);
void RE_AddPolyToScene(ShaderHandle shader, int numVerts, const PolyVertex *verts, int numPolys);
void RE_AddDynamicLight(const float *origin, float intensity, float r, float g, float b);
void RE_AddAdditiveDynamicLight(const float *origin, float intensity, float r, float g, float b);
void RE_AddLinearDynamicLight(const float *start, const float *end, float intensity, float r, float g, float b);
void RE_RenderScene(const SceneDefinition *fd);
void R_CollectScenePolys(void);
// The client's record of the last 3D view's field of view.
extern float tr_lastSceneFov[2];

// ---------------------------------------------------------------------------
// Views (tr_main.cpp)
// ---------------------------------------------------------------------------
struct Orientation {
    float origin[3];
    float axis[3][3];
    float viewOrigin[3];
    float modelMatrix[16];
};

struct ViewParameters {
    Orientation    orientation;
    Orientation    world;
    float          pvsOrigin[3];
    int            isPortal, isMirror;
    int            frameSceneNum, frameCount;
    CollisionPlane portalPlane;
    int            viewportX, viewportY, viewportWidth, viewportHeight;
    int            scissorX, scissorY, scissorWidth, scissorHeight;
    float          fovX, fovY;
    float          projectionMatrix[16];
    CollisionPlane frustum[4];
    float          visBounds[2][3];
    float          zFar;
    int            stereoFrame;
    int            numDlights;
    DynamicLight  *dlights;
    int            firstDrawSurf;
};

struct DrawSurfsCommand {
    int             commandId;
    SceneRecord     refdef;
    ViewParameters  viewParms;
    DrawSurface    *drawSurfs;
    int             numDrawSurfs;
};

constexpr int CULL_IN = 0, CULL_CLIP = 1, CULL_OUT = 2;

struct ViewGlobals {
    ViewParameters viewParms;
    Orientation    orientation;       // of the entity being added
    int            currentEntityNum;
    int            shiftedEntityNum;
    SceneEntity   *currentEntity;
    ModelRecord   *currentModel;
    int            viewCount;
    int            sceneCount;
    SceneEntity    worldEntity;
};
extern ViewGlobals tr_view;

void     R_DrawView(ViewParameters *parms);
void     R_SetViewerOrientation(ViewParameters *view);
void     R_BuildProjection(ViewParameters *view, float zProj, int computeFrustum);
void     R_QueueDrawSurface(int *surface, int sortedShaderIndex, int fogNum, int dlightFlag);
void     R_QueueLitSurface(DynamicLight *light, int *surface, int sortedShaderIndex, int fogNum);
void     R_RadixSort(DrawSurface *surfs, int count);
void     R_SortLitSurfaces(DynamicLight *light);
void     R_SplitSortKey(uint32_t key, int *shaderIndex, int *entityNum, int *fogNum, int *dlightFlag);
void     R_SetEntityOrientation(const SceneEntity *ent, const ViewParameters *view, Orientation *out);
int      R_CullSphereInView(const float point[3], float radius);
int      R_CullLocalSphere(const float point[3], float radius);
int      R_CullModelBox(const float bounds[2][3]);
int      R_CullSphereOrCapsule(const float p1[3], const float p2[3], float radius);
void     R_LocalPointToWorld(const float local[3], float world[3]);
void     R_LocalNormalToWorld(const float local[3], float world[3]);
void     R_ModelToClip(const float src[3], const float *modelMatrix, const float *projectionMatrix, float eye[4],
                       float dst[4]);
void     R_ClipToWindow(const float clip[4], const ViewParameters *view, float normalized[4], float window[2]);
void     R_AddEntitySurfaces(void);
void     R_DrawDebugOverlay(void);
// Renders the mirror or portal view seen through a portal-sorted surface; 1 when a
// nested view was queued.
int      R_PortalViewFromSurface(int *surface, int entityNum, Shader *shader, int fogNum);
// Tries the portal surfaces at the head of a sorted view; true when the view itself
// is not to be queued (r_portalOnly).
bool     R_DrawPortalSurfaces(ViewParameters *view, int count);
const void *RB_DrawSurfs(const void *data);
void     RB_DrawSortedSurfaces(const DrawSurface *surfs, int count);
void     R_FillSurfaceTable(void);
void     R_RekeyQueuedSurfaces(int insertedAt);
int      R_ChooseModelLod(const SceneEntity *ent);
void     R_AddMD3Surfaces(SceneEntity *ent);
void     R_MDRAddAnimSurfaces(SceneEntity *ent);
void     R_AddIQMSurfaces(SceneEntity *ent);
// The shader an entity's skin gives a surface of that name, the default shader
// when the skin has none for it; null when the entity names no skin.
Shader  *R_ModelSkinShader(const SceneEntity *ent, const char *surfaceName, bool warn);
// Queues a model surface (unless personal) and its shadow surfaces.
void     R_QueueModelSurface(int *surface, Shader *shader, int fogNum, const SceneEntity *ent, bool personal);
// The first fog volume of the world overlapping the box (touching counts unless
// strict); 0 without a world. Joins the world's fogs when they are loaded.
int      R_FogForBox(const float mins[3], const float maxs[3], int strict);
// The sorted index of a shader handle (the handle itself until the sorted
// shader table joins).
int      R_ShaderSortIndex(ShaderHandle handle);

// ---------------------------------------------------------------------------
// Entity lighting (tr_light.cpp)
// ---------------------------------------------------------------------------
// The world's light grid (filled by the world loader; numCells 0 when absent).
struct LightGrid {
    float       origin[3];
    float       inverseSize[3];
    int         bounds[3];
    const byte *data;
    float       sunDirection[3];
};
extern LightGrid tr_lightGrid;

void R_LightEntity(const SceneRecord *scene, SceneEntity *ent);
void R_LightFromGrid(SceneEntity *ent);
int  RE_LightAtPoint(const float *point, float *ambient, float *directed, float *direction);
void R_DlightsToLocal(int count, DynamicLight *lights, const Orientation *orientation);
