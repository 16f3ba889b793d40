// The navigation world shared by the navigation files: the records of the
// navigation file "maps/%s.aas" (as they sit in memory and on disk), the world
// record `aasworld`, the entity table and area links, the routing state, and the
// functions the navigation files call in one another. Only botlib/navigation
// and its tests include this header.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "botlib/bl_local.h"

// ---------------------------------------------------------------------------
// [SECTION] The navigation file

constexpr int32_t AAS_IDENT = 0x53414145;   // "EAAS"
constexpr int32_t AAS_VERSION = 5;          // written; 4 (plain header) is read too
constexpr int32_t AAS_VERSION_PLAIN = 4;
// Version-5 headers are stored XOR-ed from offset 8 with the low byte of
// (i * AAS_HEADER_KEY); an odd key changes every byte but the first. The
// navigation-file generator (tools/mkaas.py) uses the same value.
constexpr int AAS_HEADER_KEY = 0x5d;

enum AasLumpNumber : int {
    AASLUMP_BBOXES, AASLUMP_VERTEXES, AASLUMP_PLANES, AASLUMP_EDGES, AASLUMP_EDGEINDEX,
    AASLUMP_FACES, AASLUMP_FACEINDEX, AASLUMP_AREAS, AASLUMP_AREASETTINGS, AASLUMP_REACHABILITY,
    AASLUMP_NODES, AASLUMP_PORTALS, AASLUMP_PORTALINDEX, AASLUMP_CLUSTERS,
    AAS_LUMPS
};

struct AasLump {
    int32_t offset;
    int32_t length;
};
struct AasFileHeader {
    int32_t ident;
    int32_t version;
    int32_t mapChecksum;
    AasLump lumps[AAS_LUMPS];
};
static_assert(sizeof(AasFileHeader) == 124, "navigation file header");

struct AasBoundingBox { uint8_t data[32]; };   // kept and written back, never read
struct AasVertex { Vec3 v; };
struct AasPlane {
    Vec3    normal;
    float   dist;
    int32_t type;
};
struct AasEdge { int32_t v[2]; };
struct AasFace {
    int32_t planeNumber;
    int32_t faceFlags;
    int32_t numEdges;
    int32_t firstEdge;   // position in the edge index
    int32_t frontArea;
    int32_t backArea;
};
struct AasArea {
    int32_t areaNumber;
    int32_t numFaces;
    int32_t firstFace;   // position in the face index
    Vec3    mins;
    Vec3    maxs;
    Vec3    center;
};
struct AasAreaSettings {
    int32_t contents;
    int32_t areaFlags;
    int32_t presenceType;
    int32_t cluster;             // cluster, or minus the portal number
    int32_t clusterAreaNumber;
    int32_t numReachableAreas;
    int32_t firstReachableArea;
};
struct AasReachability {
    int32_t  areaNumber;   // the area reached
    int32_t  faceNumber;
    int32_t  edgeNumber;
    Vec3     start;
    Vec3     end;
    int32_t  travelType;   // TravelType in the low 24 bits, team bits above
    uint16_t travelTime;
    uint16_t padding;
};
struct AasNode {
    int32_t planeNumber;
    int32_t children[2];   // > 0 node, < 0 minus an area, 0 solid
};
struct AasPortal {
    int32_t areaNumber;
    int32_t frontCluster;
    int32_t backCluster;
    int32_t clusterAreaNumber[2];   // in the front, back cluster
};
struct AasCluster {
    int32_t numAreas;
    int32_t numReachabilityAreas;
    int32_t numPortals;
    int32_t firstPortal;   // position in the portal index
};
static_assert(sizeof(AasBoundingBox) == 32 && sizeof(AasVertex) == 12 && sizeof(AasPlane) == 20 &&
              sizeof(AasEdge) == 8 && sizeof(AasFace) == 24 && sizeof(AasArea) == 48 &&
              sizeof(AasAreaSettings) == 28 && sizeof(AasReachability) == 44 && sizeof(AasNode) == 12 &&
              sizeof(AasPortal) == 20 && sizeof(AasCluster) == 16,
              "navigation file record sizes");
static_assert(offsetof(AasReachability, travelType) == 36 && offsetof(AasReachability, travelTime) == 40,
              "AasReachability layout");

enum AasAreaContents : int32_t {
    NAV_CONTENTS_WATER = 0x1,
    NAV_CONTENTS_LAVA = 0x2,
    NAV_CONTENTS_SLIME = 0x4,
    NAV_CONTENTS_CLUSTERPORTAL = 0x8,
    NAV_CONTENTS_POSSIBLEPORTAL = 0x20,
    NAV_CONTENTS_TELEPORTER = 0x40,
    NAV_CONTENTS_JUMPPAD = 0x80,
    NAV_CONTENTS_DONOTENTER = 0x100,
    NAV_CONTENTS_ROUTEPORTAL = 0x200,
    NAV_CONTENTS_NOTTEAM1 = 0x800,
    NAV_CONTENTS_NOTTEAM2 = 0x1000,
};
enum AasAreaFlags : int32_t {
    NAV_AREA_GROUNDED = 0x1,
    NAV_AREA_LADDER = 0x2,
    NAV_AREA_LIQUID = 0x4,
    NAV_AREA_DISABLED = 0x8,
    NAV_AREA_MARKED = 0x10,
    NAV_AREA_WEAPONJUMP = 0x2000,
};
enum AasFaceFlags : int32_t {
    NAV_FACE_SOLID = 0x1,
    NAV_FACE_LADDER = 0x2,
    NAV_FACE_GROUND = 0x4,
};
enum AasPresenceType : int32_t {
    NAV_PRESENCE_NONE = 1,
    NAV_PRESENCE_NORMAL = 2,
    NAV_PRESENCE_CROUCH = 4,
};

// Travel types (low 24 bits of a reachability's travel-type field) and the
// travel flags a route request allows.
enum TravelType : int32_t {
    TRAV_INVALID = 1,
    TRAV_WALK = 2,
    TRAV_CROUCH = 3,
    TRAV_BARRIER_JUMP = 4,
    TRAV_JUMP = 5,
    TRAV_LADDER = 6,
    TRAV_WALK_OFF_LEDGE = 7,
    TRAV_SWIM = 8,
    TRAV_WATER_JUMP = 9,
    TRAV_TELEPORT = 10,
    TRAV_ELEVATOR = 11,
    TRAV_ROCKET_JUMP = 12,
    TRAV_BFG_JUMP = 13,
    TRAV_GRAPPLE = 14,
    TRAV_JUMP_PAD = 18,
    TRAV_FUNC_BOB = 19,
};
constexpr int32_t TRAV_TYPE_MASK = 0xffffff;
constexpr int32_t TRAV_NOT_TEAM1 = 0x1000000;
constexpr int32_t TRAV_NOT_TEAM2 = 0x2000000;

enum TravelFlag : int32_t {
    TFLAG_INVALID = 0x1,
    TFLAG_WALK = 0x2,
    TFLAG_CROUCH = 0x4,
    TFLAG_BARRIER_JUMP = 0x8,
    TFLAG_JUMP = 0x10,
    TFLAG_LADDER = 0x20,
    TFLAG_WALK_OFF_LEDGE = 0x80,
    TFLAG_SWIM = 0x100,
    TFLAG_WATER_JUMP = 0x200,
    TFLAG_TELEPORT = 0x400,
    TFLAG_ELEVATOR = 0x800,
    TFLAG_ROCKET_JUMP = 0x1000,
    TFLAG_BFG_JUMP = 0x2000,
    TFLAG_GRAPPLE = 0x4000,
    TFLAG_DOUBLE_JUMP = 0x8000,
    TFLAG_RAMP_JUMP = 0x10000,
    TFLAG_STRAFE_JUMP = 0x20000,
    TFLAG_JUMP_PAD = 0x40000,
    TFLAG_AIR = 0x80000,
    TFLAG_WATER = 0x100000,
    TFLAG_SLIME = 0x200000,
    TFLAG_LAVA = 0x400000,
    TFLAG_DO_NOT_ENTER = 0x800000,
    TFLAG_FUNC_BOB = 0x1000000,
    TFLAG_MARKED_AREA = 0x4000000,
    TFLAG_NOT_TEAM1 = 0x8000000,
    TFLAG_NOT_TEAM2 = 0x10000000,
};

// ---------------------------------------------------------------------------
// [SECTION] Entities, area links and routing records

struct AasLink {
    int      entityNumber;
    int      areaNumber;
    AasLink *nextEntity;   // the same area's entity list
    AasLink *prevEntity;
    AasLink *nextArea;     // the same entity's area list (free list too)
    AasLink *prevArea;
};

struct AasEntity {
    AasEntityInfo info;
    AasLink      *areas;
    void         *leaves;   // always null: the library keeps no leaf lists
};

// Map entities: key/value pairs newest first.
constexpr int MAX_BSPENTITIES = 2048;
struct BspEntityPair {
    char          *key;
    char          *value;
    BspEntityPair *next;
};

// A routing cache. `size` is the block's size as the route cache file stores
// it (88 + 3n); the record itself holds pointers and is never written raw.
struct AasRoutingCache {
    uint8_t          type;        // 1 area cache, 0 portal cache
    float            time;
    int32_t          size;
    int32_t          cluster;
    int32_t          areaNumber;  // the goal
    Vec3             origin;
    float            startTravelTime;
    int32_t          travelFlags;
    int32_t          count;       // n
    AasRoutingCache *prev;
    AasRoutingCache *next;
    AasRoutingCache *timePrev;
    AasRoutingCache *timeNext;
    uint8_t         *reachabilities;   // n bytes
    uint16_t        *travelTimes;      // n times and 8 spare bytes
};
constexpr int AAS_CACHE_FILE_HEADER = 80;   // the record's fields in the route cache file
constexpr int AAS_CACHE_BLOCK(int n) { return 88 + 3 * n; }

struct AasReversedLink {
    int              linkNumber;   // the reachability
    int              areaNumber;   // the area it starts from
    AasReversedLink *next;
};
struct AasReversedReachability {
    int              numLinks;
    AasReversedLink *first;
};

struct AasRoutingUpdate {
    int               cluster;
    int               areaNumber;
    Vec3              start;
    uint16_t          time;
    const uint16_t   *crossingTimes;
    int               inList;
    AasRoutingUpdate *next;
    AasRoutingUpdate *prev;
};

// Reachabilities entered per area for routing: the caches' index arrays hold a
// position among an area's reachabilities in one byte.
constexpr int MAX_REVERSED_REACH = 128;
constexpr int MAX_REACH_AREAS = 32;               // areas crossed by one reachability
constexpr int AAS_ROUTING_CACHE_CAP = 0x200000;   // bytes of caches before eviction

// ---------------------------------------------------------------------------
// [SECTION] The world

struct AasWorld {
    int   loaded;
    int   initialized;
    int   needsWrite;
    int   mapChecksum;
    float time;
    int   frameCount;
    char  navFileName[64];
    char  mapName[64];

    int              numBBoxes;
    AasBoundingBox  *bboxes;
    int              numVertexes;
    AasVertex       *vertexes;
    int              numPlanes;
    AasPlane        *planes;
    int              numEdges;
    AasEdge         *edges;
    int              edgeIndexSize;
    int32_t         *edgeIndex;
    int              numFaces;
    AasFace         *faces;
    int              faceIndexSize;
    int32_t         *faceIndex;
    int              numAreas;
    AasArea         *areas;
    int              numAreaSettings;
    AasAreaSettings *areaSettings;
    int              numReachability;
    AasReachability *reachability;
    int              numNodes;
    AasNode         *nodes;
    int              numPortals;
    AasPortal       *portals;
    int              portalIndexSize;
    int32_t         *portalIndex;
    int              numClusters;
    AasCluster      *clusters;

    int reachCursor;

    // entities and area links
    AasEntity *entities;
    int        maxEntities;
    int        maxClients;
    AasLink   *linkHeap;
    int        linkHeapSize;
    AasLink   *freeLinks;
    int        numFreeLinks;
    AasLink  **areaEntityLists;
    int        numAreaEntityLists;

    // routing
    int                      routingReady;
    int                      travelFlagForType[32];
    int                     *areaTravelFlags;
    AasRoutingUpdate        *areaUpdate;
    int                      numAreaUpdate;
    AasRoutingUpdate        *portalUpdate;
    AasReversedReachability *reversedReach;
    AasReversedLink         *reversedLinks;
    uint16_t              ***areaTravelTimes;   // [area][reachability k][reversed link]
    uint16_t                *portalMaxTravelTimes;
    int                     *reachAreaFirst;    // per reachability, into reachAreas
    uint8_t                 *reachAreaCount;
    int                     *reachAreas;
    int                      numReachAreas;
    AasRoutingCache       ***clusterAreaCache;  // [cluster][cluster area]
    AasRoutingCache        **portalCache;       // [area]
    AasRoutingCache         *oldestCache;
    AasRoutingCache         *newestCache;
    int                      cacheSize;
    int                      areaCacheUpdates;
    int                      portalCacheUpdates;
};

extern AasWorld aasworld;

// ---------------------------------------------------------------------------
// [SECTION] Functions the navigation files share

// aas_file.cpp
int  AAS_ReadNavFile(const char *fileName);
int  AAS_WriteNavFile(const char *fileName);
void AAS_ForgetNavData(void);
void AAS_FatalPrint(const char *format, ...) Y_PRINTF(1, 2);
int  AAS_ParseMapChecksum(const char *text);
int  AAS_CheckNavData(const char *fileName);

// aas_main.cpp: lifecycle and engine glue
int   AAS_IsLoaded(void);
int   AAS_IsInitialized(void);
float AAS_CurrentTime(void);
void  AAS_ProjectPointOntoLine(const float *point, const float *lineStart, const float *lineEnd, float *out);
BspTraceResult AAS_BspTrace(const float *start, const float *mins, const float *maxs, const float *end,
                            int passEntity, int contentMask);
int   AAS_BspEntityTrace(int entity, const float *start, const float *mins, const float *maxs, const float *end,
                         int contentMask, BspTraceResult *trace);
int   AAS_BspPointContents(const float *point);
void  AAS_BspModelBounds(int model, const float *angles, float *mins, float *maxs, float *origin);
int   AAS_BspNextEntity(int entity);
int   AAS_BspEntityValue(int entity, const char *key, char *value, int size);
int   AAS_BspEntityVector(int entity, const char *key, float *v);
int   AAS_BspEntityFloat(int entity, const char *key, float *value);
int   AAS_BspEntityInt(int entity, const char *key, int *value);
int   AAS_LoadMapEntities(void);
void  AAS_ForgetMapEntities(void);
int   AAS_BspNumEntities(void);

// aas_entity.cpp
void AAS_EntityInfo(int entity, AasEntityInfo *info);
int  AAS_EntityModelindex(int entity);
int  AAS_EntityModelNum(int entity);
int  AAS_EntityType(int entity);
int  AAS_MoverOriginByModel(int modelIndex, float *origin);
int  AAS_NextValidEntity(int entity);
void AAS_UnlinkInvalidEntities(void);
void AAS_InvalidateEntities(void);
void AAS_ResetEntityLinks(void);
int  AAS_AllocEntityTable(void);
void AAS_FreeEntityTable(void);

// aas_sample.cpp: spatial queries and area links
void     AAS_PresenceTypeBoundingBox(int presenceType, float *mins, float *maxs);
int      AAS_PointAreaNum(const float *point);
int      AAS_PresenceTypeAtPoint(const float *point);
int      AAS_AreaCluster(int area);
int      AAS_AreaPresenceType(int area);
int      AAS_AreaReachability(int area);
int      AAS_ReachableAreaIndexOfPoint(const float *point);
int      AAS_TraceAreas(const float *start, const float *end, int *areas, Vec3 *points, int maximum);
int      AAS_AreasInBox(const float *mins, const float *maxs, int *areas, int maximum);
int      AAS_AreaInfo(int area, AasAreaInfo *info);
AasLink *AAS_LinkEntity(const float *absMins, const float *absMaxs, int entity);
AasLink *AAS_LinkPresenceBox(const float *absMins, const float *absMaxs, int entity, int presenceType);
void     AAS_ReleaseAreaLinks(AasLink *links);
int      AAS_PointWithinFace(const AasFace *face, const float *normal, const float *point, float epsilon);
int      AAS_PointWithinFaceNum(int face, const float *point, float epsilon);
const AasPlane *AAS_PlaneByNumber(int plane);
void     AAS_CreateLinkHeap(void);
void     AAS_FreeLinkHeap(void);
void     AAS_InitAreaEntityLists(void);
void     AAS_FreeAreaEntityLists(void);
int      AAS_FreeLinkCount(void);

AasTrace AAS_TraceBoundingBox(const float *start, const float *end, int presenceType, int passEntity);

// aas_move.cpp: movement settings, physics and prediction
struct AasSettings {
    float phys_friction, phys_stopspeed, phys_gravity, phys_waterfriction, phys_watergravity;
    float phys_maxvelocity, phys_maxwalkvelocity, phys_maxcrouchvelocity, phys_maxswimvelocity;
    float phys_walkaccelerate, phys_airaccelerate, phys_swimaccelerate;
    float phys_maxstep, phys_maxsteepness, phys_maxwaterjump, phys_maxbarrier, phys_jumpvel;
    float phys_falldelta5, phys_falldelta10;
    float rs_waterjump, rs_teleport, rs_barrierjump, rs_startcrouch, rs_startgrapple, rs_startwalkoffledge;
    float rs_startjump, rs_rocketjump, rs_bfgjump, rs_jumppad, rs_aircontrolledjumppad, rs_funcbob;
    float rs_startelevator, rs_falldamage5, rs_falldamage10, rs_maxfallheight, rs_maxjumpfallheight;
};
extern AasSettings aassettings;

void AAS_ReadMovementSettings(void);
int  AAS_InLiquid(const float *origin);
int  AAS_StandingOnGround(const float *origin, int presenceType, int passEntity);
int  AAS_TouchingLadderFace(const float *origin);
int  AAS_PlacePointOnFloor(float *point, const float *mins, const float *maxs);
int  AAS_JumpHorizontalSpeed(float upSpeed, const float *start, const float *end, float *speed);
float AAS_WeaponJumpUpSpeed(const float *origin, float radiusDamage);
float AAS_RocketJumpUpSpeed(const float *origin);
int  PredictMovement(AasClientMove *move, int entity, const float *origin, int presenceType, int onGround,
                     const float *velocity, const float *commandMove, int commandFrames, int maxFrames,
                     float frameTime, int stopEvent, int stopArea, const float *boxMins, const float *boxMaxs,
                     int visualize);
int  AAS_PredictPlayerMovement(AasClientMove *move, int entity, const float *origin, int presenceType,
                               int onGround, const float *velocity, const float *commandMove, int commandFrames,
                               int maxFrames, float frameTime, int stopEvent, int stopArea, int visualize);
int  AAS_PredictMovementToBox(AasClientMove *move, int entity, const float *origin, int presenceType,
                              int onGround, const float *velocity, const float *commandMove, int commandFrames,
                              int maxFrames, float frameTime, const float *boxMins, const float *boxMaxs,
                              int visualize);
void AAS_PredictReachabilityLanding(const AasReachability *reach, float *point);

// aas_reach.cpp: the reachability calculation (AAS_ReachCalcStart and
// AAS_ReachCalcFrame in bl_local.h) and the geometry it shares
void  AAS_ReachCalcStore(void);
void  AAS_ReachCalcShutdown(void);   // drops a calculation left unfinished
float AAS_FacePolygonArea(int face);
void  AAS_FaceMidpoint(int face, float *mid);
float AAS_AreaEnclosedVolume(int area);
float AAS_AreaGroundSurface(int area);
int   AAS_BestAreaInLinkList(AasLink *list);
int   AAS_BestReachableArea(const float *origin, const float *mins, const float *maxs, float *goalOrigin);
float AAS_JumpReachDistance(void);
// The closest stretches of two edges (each with its face's plane), widened over
// equally close pairs; returns the new best distance.
float AAS_EdgeClosestPoints(const float *v1, const float *v2, const AasPlane &plane1, const float *w1,
                            const float *w2, const AasPlane &plane2, float (*stretch1)[3], float (*stretch2)[3],
                            float best);
int   AAS_JumpPadLaunch(int entity, float *origin, float *absMins, float *absMaxs, float *velocity);
int   AAS_JumpPadLandingArea(const float *origin, const float *mins, const float *maxs);

// aas_cluster.cpp
int AAS_BuildClusters(void);   // 0 when clustering gave up; routing then stays off

// aas_route.cpp
int  AAS_SetUpRouting(void);
void AAS_ReleaseRouting(void);
int  AAS_ClusterAreaNum(int cluster, int area);   // -1 when the area is not on that cluster's side
uint16_t AAS_CrossingTime(int area, const float *from, const float *to);
int  AAS_AreaTravelTimeToGoalArea(int area, const float *origin, int goal, int travelFlags, int *time, int *reach);
int  AAS_TravelTimeToGoal(int area, const float *origin, int goal, int travelFlags);
int  AAS_FirstReachabilityToGoal(int area, const float *origin, int goal, int travelFlags);
int  AAS_EnableRoutingArea(int area, int enable);
int  AAS_PredictRouteToGoal(AasPredictRoute *route, int area, const float *origin, int goal, int travelFlags,
                            int maxSteps, int maxTime, int stopEvent, int stopContents, int stopTravelFlags,
                            int stopArea);
void AAS_CopyReachability(int number, AasReachability *out);
int  AAS_NextAreaReachability(int area, int reach);
int  AAS_NextReachabilityOfMover(int reach, int model);
int  AAS_TravelTypeToFlag(int travelType);
int  AAS_AreaTravelFlags(int area);
void AAS_PrintRoutingCounters(void);
AasRoutingCache *AAS_AllocRoutingCache(int count);
void AAS_LinkCache(AasRoutingCache *cache);   // into its goal's list and the newest end
void AAS_FreeAllCaches(void);
int  AAS_CountCaches(int type);

// aas_routecache.cpp
void AAS_SaveRouteCacheFile(void);
int  AAS_LoadRouteCacheFile(void);

// aas_altroute.cpp
void AAS_InitAlternativeRouting(void);
void AAS_ShutdownAlternativeRouting(void);
int  AAS_FindAlternativeRouteGoals(const float *start, int startArea, const float *goal, int goalArea, int travelFlags,
                                   AasAlternativeGoal *goals, int maxGoals, int type);

// aas_optimize.cpp
void AAS_OptimizeNavData(void);
