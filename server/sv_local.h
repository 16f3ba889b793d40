// Inside the server: its three records (the level, the runtime from the first map
// to shutdown, the client slots), the game module's shared entity layout, the world
// sectors and the bot glue's state. Only files of server/ (and the server's tests)
// include this.
#pragma once

#include "server/server.h"

#include "collision/cm_public.h"
#include "core/core.h"
#include "core/game_records.h"
#include "filesystem/filesystem.h"
#include "net/net.h"
#include "vm/vm.h"

// ---------------------------------------------------------------------------
// Limits
// ---------------------------------------------------------------------------
constexpr int MAX_CONFIGSTRINGS = 1024;       // slots of the table; the modules index it
constexpr int MAX_CLIENTS = 64;               // sv_maxclients range; the game's client array is 64 records
constexpr int MAX_RELIABLE_COMMANDS = 64;     // ring of reliable commands per client, a power of two
constexpr int PACKET_BACKUP = 32;             // client snapshot frames, a power of two
constexpr int MAX_ENTITY_CLUSTERS = 16;       // clusters an entity remembers; more set lastCluster
constexpr int MAX_TOTAL_ENT_LEAFS = 128;      // leaves asked of CM_BoxLeafnums when linking
constexpr int AREA_DEPTH = 4;                 // depth of the sector tree: 31 nodes
constexpr int AREA_NODES = 64;                // the static node array
constexpr int ENTITYNUM_WORLD = MAX_GENTITIES - 2;
constexpr int MAX_DOWNLOAD_WINDOW = 48;       // UDP download blocks in flight
constexpr int SV_FRAME_RATE = 125;            // sv_fps is fixed at this
constexpr int SNAPSHOT_ENTITIES = 32768;      // numSnapshotEntities
constexpr int CONFIGSTRING_PIECE = 999;       // longer configstrings travel in "bcs" pieces
constexpr int MAX_BOT_DEBUG_POINTS = 128;     // points of one debug polygon

static_assert((MAX_RELIABLE_COMMANDS & (MAX_RELIABLE_COMMANDS - 1)) == 0, "ring index is masked");
static_assert((PACKET_BACKUP & (PACKET_BACKUP - 1)) == 0, "ring index is masked");
static_assert((1 << (AREA_DEPTH + 1)) - 1 <= AREA_NODES, "the sector tree fits its array");

// Configstring slots the server itself writes.
constexpr int CS_SERVERINFO = 0;
constexpr int CS_SYSTEMINFO = 1;
constexpr int CS_WARMUP = 5;

// ---------------------------------------------------------------------------
// The game module's records, read and written in module memory: their layout is
// fixed by modules built separately.
// ---------------------------------------------------------------------------
enum ServerEntityFlag : int32_t {
    SVF_NOCLIENT = 0x1,
    SVF_CLIENTMASK = 0x2,
    SVF_BOT = 0x8,
    SVF_BROADCAST = 0x20,
    SVF_PORTAL = 0x40,
    SVF_SINGLECLIENT = 0x100,
    SVF_NOSERVERINFO = 0x200,
    SVF_CAPSULE = 0x400,
    SVF_NOTSINGLECLIENT = 0x800,
    SVF_SELF_PORTAL2 = 0x20000,
};

struct GameSharedEntity {
    entityState s;
    entityState secondState;  // only origin2 (the self-portal point) is read
    int32_t     linked;
    int32_t     linkCount;
    int32_t     serverFlags;
    int32_t     clientSelector;
    int32_t     brushModel;
    Vec3        mins, maxs;
    int32_t     contents;
    Vec3        absMin, absMax;
    Vec3        currentOrigin;
    Vec3        currentAngles;
    int32_t     ownerNumber;
};
static_assert(sizeof(GameSharedEntity) == 516, "the server reads this prefix of the module's entities");
static_assert(offsetof(GameSharedEntity, secondState) + offsetof(entityState, origin2) == 312, "layout");
static_assert(offsetof(GameSharedEntity, linked) == 416, "layout");
static_assert(offsetof(GameSharedEntity, linkCount) == 420, "layout");
static_assert(offsetof(GameSharedEntity, serverFlags) == 424, "layout");
static_assert(offsetof(GameSharedEntity, clientSelector) == 428, "layout");
static_assert(offsetof(GameSharedEntity, brushModel) == 432, "layout");
static_assert(offsetof(GameSharedEntity, mins) == 436, "layout");
static_assert(offsetof(GameSharedEntity, maxs) == 448, "layout");
static_assert(offsetof(GameSharedEntity, contents) == 460, "layout");
static_assert(offsetof(GameSharedEntity, absMin) == 464, "layout");
static_assert(offsetof(GameSharedEntity, absMax) == 476, "layout");
static_assert(offsetof(GameSharedEntity, currentOrigin) == 488, "layout");
static_assert(offsetof(GameSharedEntity, currentAngles) == 500, "layout");
static_assert(offsetof(GameSharedEntity, ownerNumber) == 512, "layout");
static_assert(offsetof(entityState, origin2) == 104 && offsetof(entityState, modelindex) == 160, "layout");
static_assert(offsetof(entityState, solid) == 176, "layout");
static_assert(offsetof(playerState, clientNum) == 140 && offsetof(playerState, persistant) == 248, "layout");

constexpr int PS_PING_OFFSET = 452;   // the int32 of a client record the server writes the ping into
static_assert(PS_PING_OFFSET + 4 <= (int)sizeof(playerState), "the ping lies inside the player state");

// Engine-to-module calls of the game module.
enum GameExport : int {
    GAME_INIT = 0,
    GAME_SHUTDOWN = 1,
    GAME_CLIENT_CONNECT = 2,
    GAME_CLIENT_BEGIN = 3,
    GAME_CLIENT_USERINFO_CHANGED = 4,
    GAME_CLIENT_DISCONNECT = 5,
    GAME_CLIENT_COMMAND = 6,
    GAME_CLIENT_THINK = 7,
    GAME_RUN_FRAME = 8,
    GAME_CONSOLE_COMMAND = 9,
    BOTAI_START_FRAME = 10,
};

// ---------------------------------------------------------------------------
// Records of the server
// ---------------------------------------------------------------------------
enum ServerRunState : int { SERVER_STOPPED = 0, SERVER_LOADING = 1, SERVER_RUNNING = 2 };

enum ClientState : int { CS_FREE = 0, CS_ZOMBIE = 1, CS_CONNECTED = 2, CS_PRIMED = 3, CS_ACTIVE = 4 };

struct WorldSector;

struct ServerEntity {
    WorldSector  *worldSector;
    ServerEntity *nextInSector;
    entityState   baseline;
    int           numClusters;
    int           clusterNumbers[MAX_ENTITY_CLUSTERS];
    int           lastCluster;
    int           areaNumber, secondAreaNumber;
    int           snapshotCounter;
};

struct ServerLevel {
    ServerRunState state;
    int            restarting;
    int            serverId;
    int            restartedServerId;
    int            checksumFeed;
    int            checksumFeedServerId;
    int            snapshotCounter;
    int            timeResidual;
    char          *configstrings[MAX_CONFIGSTRINGS];
    ServerEntity   serverEntities[MAX_GENTITIES];
    const char    *entityParsePoint;
    GameSharedEntity *gameEntities;   // host address of the module's array
    int            gameEntitySize;
    int            gameEntityCount;
    playerState   *gameClients;
    int            gameClientSize;
    int            restartTime;
    int            time;
    uint8_t        baselineUsed[MAX_GENTITIES];
};

constexpr int MAX_SNAPSHOT_ENTITIES = 256;   // entities one client frame lists
constexpr int SHARED_FRAMES = 128;           // ring of per-server-frame entity-state sets, a power of two
static_assert((SHARED_FRAMES & (SHARED_FRAMES - 1)) == 0, "ring index is masked");

struct ClientSnapshotFrame {
    int         areaBytes;
    uint8_t     areaBits[32];
    playerState ps;
    int         numEntities;
    int         messageSent;    // platform clock when sent
    int         messageAcked;   // platform clock when acknowledged, -1 until then
    int         messageSize;
    int         sharedFrameNumber;   // whose states entities[] points at; below the oldest kept: no base
    const entityState *entities[MAX_SNAPSHOT_ENTITIES];
};

struct SharedSnapshotFrame {
    int                frameNumber;
    int                firstState;
    int                stateCount;
    const entityState *states[MAX_GENTITIES];   // ascending entity number
};

struct UserCommandBuckets {
    int lastTime;
    int count;
};

struct QueuedMessage;

struct ServerClient {
    ClientState state;
    char        userinfo[MAX_INFO_STRING];
    char        reliableCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];
    int         reliableSequence, reliableAcknowledge, reliableSent;
    int         messageAcknowledge;
    int         gamestateMessageNum;
    int         challenge;
    UserCommand lastUsercmd;
    int         lastClientCommand;
    char        lastClientCommandString[MAX_STRING_CHARS];
    GameSharedEntity *gameEntity;
    char        name[32];

    char        downloadName[MAX_QPATH];
    FileHandle  download;
    int         downloadSize, downloadCount, downloadClientBlock, downloadCurrentBlock;
    int         downloadXmitBlock;
    uint8_t    *downloadBlocks[MAX_DOWNLOAD_WINDOW];
    int         downloadBlockSize[MAX_DOWNLOAD_WINDOW];
    int         downloadEOF;
    int         downloadSendTime;
    int         downloadSentBlock;   // blocks below this went out at least once

    int         deltaMessage;
    int         lastPacketTime, lastConnectTime, lastDisconnectTime, lastSnapshotTime;
    int         rateDelayed;
    int         timeoutCount;
    ClientSnapshotFrame frames[PACKET_BACKUP];
    int         ping;
    int         rate;
    int         snapshotMsec;
    int         pureAuthentic, gotPureCheck;
    NetChannel  netchan;
    QueuedMessage *outgoingQueue;
    QueuedMessage **outgoingTail;
    int         oldServerTime;
    int         configstringPending[MAX_CONFIGSTRINGS];
    int         legacyProtocol;
    UserCommandBuckets commandFloodBucket, userinfoFloodBucket;
    int         acceptsLongCommands;
    int         awaitingFirstMessage;
    char        countryCode[4];
    const char *countryName;
};

struct ServerRuntime {
    int           initialized;
    int           time;
    int           msgTime;
    int           snapFlagServerCount;
    ServerClient *clients;
    int           numClients;         // slots of the allocated array
    int           numSnapshotEntities;
    entityState  *snapshotEntities;
    int           nextHeartbeatTime;
    int           masterResolveTime[5];
    // The entity-state store behind the client frames (see sv_snapshot.cpp).
    int           nextStateIndex;
    int           freeStates;
    int           nextFrameNumber, passFrameNumber, oldestFrameNumber;
    SharedSnapshotFrame *currentFrame;
    SharedSnapshotFrame  sharedFrames[SHARED_FRAMES];
};

extern ServerLevel   sv;
extern ServerRuntime svs;

// ---------------------------------------------------------------------------
// Console variables
// ---------------------------------------------------------------------------
extern ConsoleVariable *sv_fps, *sv_timeout, *sv_zombietime, *sv_maxclients, *sv_killserver, *sv_levelTimeReset;
extern ConsoleVariable *sv_pure, *sv_lanForceRate, *sv_minRate, *sv_maxRate, *sv_dlRate, *sv_mapChecksum;
extern ConsoleVariable *sv_hostname, *sv_filter, *sv_padPackets, *sv_reconnectlimit, *sv_clientTLD;
extern ConsoleVariable *sv_gametype, *sv_pakNames, *sv_paks;
extern ConsoleVariable *bot_enable;

// ---------------------------------------------------------------------------
// Start, configstrings, shutdown (sv_init.cpp)
// ---------------------------------------------------------------------------
void SV_ClearServerLevel(void);
void SV_EnsureMaxClients(int minimum);
void SV_ResizeClientArray(void);
void SV_SendFinalMessage(const char *text);
void SV_SendConfigstring(ServerClient *client, int index);
void SV_SendPendingConfigstrings(ServerClient *client);

// ---------------------------------------------------------------------------
// Frame (sv_main.cpp)
// ---------------------------------------------------------------------------
void SV_RestartMap(const char *reason);
void SV_TrackRateSettings(void);
void SV_CalcPings(void);
void SV_CheckTimeouts(void);

// ---------------------------------------------------------------------------
// Game module (sv_game.cpp). Module pointers are checked against the module's
// region; a bad one is ERROR_DROP.
// ---------------------------------------------------------------------------
extern VirtualMachine *gvm;
// Host address of `length` bytes of module memory (null stays null); ERROR_DROP naming
// the trap when they leave the region. Strings must end inside the region.
void            *SV_ModulePointer(int trap, intptr_t value, uint64_t length);
const char      *SV_ModuleString(int trap, intptr_t value);
void             SV_InitGameModule(void);
void             SV_RestartGameModule(void);
void             SV_CallGameInit(int restart);
intptr_t         SV_GameSystemCall(intptr_t *args);
intptr_t         SV_GameNativeSystemCall(intptr_t number, ...);
GameSharedEntity *SV_GameEntityNum(int number);          // ERROR_DROP outside the module's array
int              SV_GameEntityIndex(const GameSharedEntity *entity);
playerState     *SV_GamePlayerState(int number);         // ERROR_DROP outside 0..63
ServerEntity    *SV_SvEntityForGentity(const GameSharedEntity *entity);
GameSharedEntity *SV_GameEntityForServerEntity(const ServerEntity *entity);
void            *SV_GameArgPointer(intptr_t value);
int              SV_PointsVisible(const Vec3 p1, const Vec3 p2);
// The connect call: a denial text (host address, module region checked), or none to accept.
const char      *SV_GameClientConnect(int clientNum, int firstTime, int isBot);
void             SV_GameClientBegin(int clientNum);
void             SV_GameClientDisconnect(int clientNum);
void             SV_GameClientThink(int clientNum);
void             SV_GameClientCommand(int clientNum);
void             SV_GameRunFrame(int levelTime);

// ---------------------------------------------------------------------------
// World sectors (sv_world.cpp)
// ---------------------------------------------------------------------------
struct WorldSector {
    int           axis;       // -1 for a leaf
    float         dist;
    WorldSector  *children[2];
    ServerEntity *entities;
};
extern WorldSector sv_worldSectors[AREA_NODES];
extern int         sv_numWorldSectors;

void       SV_ClearWorld(void);
void       SV_LinkEntity(GameSharedEntity *entity);
void       SV_UnlinkEntity(GameSharedEntity *entity);
int        SV_AreaEntities(const Vec3 mins, const Vec3 maxs, int *list, int maximum);
void       SV_Trace(TraceResult *result, const Vec3 start, const Vec3 mins, const Vec3 maxs, const Vec3 end,
                    int passEntityNum, int contentMask, int capsule);
void       SV_ClipToEntity(TraceResult *result, const Vec3 start, const Vec3 mins, const Vec3 maxs,
                           const Vec3 end, int entityNum, int contentMask, int capsule);
int        SV_PointContents(const Vec3 point, int passEntityNum);
ClipHandle SV_ClipHandleForEntity(const GameSharedEntity *entity);
void       SV_SectorList_f(void);

// ---------------------------------------------------------------------------
// Bot glue (sv_bot.cpp)
// ---------------------------------------------------------------------------
void     SV_BotRegisterCvars(void);
void     SV_BotInitBotLib(void);
int      SV_BotLibSetup(void);
int      SV_BotShutdownLibrary(void);
int      SV_BotAllocClient(void);
void     SV_BotFreeClient(int clientNum);
int      SV_BotNextServerCommand(int clientNum, char *buffer, int size);
int      SV_BotSnapshotEntity(int clientNum, int index);
void     SV_BotAiFrame(int time);
int      SV_BotDebugPolygonCreate(int color, int numPoints, const Vec3 *points);
void     SV_BotDebugPolygonDelete(int id);
intptr_t SV_BotGameSystemCall(intptr_t *args, bool *handled);   // traps 200-211, 300+, 400+, 500+
extern int sv_botsEnabled;   // bot_enable when the game module was created

// ---------------------------------------------------------------------------
// Operator commands (sv_ccmds.cpp)
// ---------------------------------------------------------------------------
void SV_AddOperatorCommands(void);
void SV_RemoveOperatorCommands(void);
void SV_Heartbeat_f(void);
ServerClient *SV_GetPlayerByHandle(void);   // argument 1: slot, name or name without colours
ServerClient *SV_GetPlayerByNum(void);      // argument 1: slot number
void SV_PrintLocations(ServerClient *to);   // none: the console
int  SV_PrintableLength(const char *text);

// ---------------------------------------------------------------------------
// The connection side: snapshots, slots, out-of-band, filters, downloads (the files below)
// ---------------------------------------------------------------------------
void SV_InitSnapshotStorage(void);
void SV_StartSnapshotFrame(void);
void SV_SendSnapshots(void);
void SV_SendClientSnapshot(ServerClient *client);
void SV_SendServerCommand(ServerClient *client, const char *format, ...) Y_PRINTF(2, 3);
void SV_AddServerCommand(ServerClient *client, const char *command);
void SV_SendHeartbeats(void);
void SV_SendShutdownHeartbeats(void);
void SV_RenewChallengeKeys(void);
void SV_FreeIP4DB(void);
void SV_FilterReload(void);
void SV_DropClient(ServerClient *client, const char *reason);
void SV_ClientThink(ServerClient *client, const UserCommand *command);
int  SV_ExecuteClientCommand(ServerClient *client, const char *text);   // 0: skip the rest of the message
void SV_ApplyUserinfo(ServerClient *client, int withName, int withFilter);
// The name as the server shows it (status replies, the console): control characters go,
// or a newline in a name would read as another player in a status reply.
void SV_CopyPlayerName(char *to, int size, const char *name);
void SV_ClientEnterWorld(ServerClient *client, const UserCommand *command);
int  SV_RemainingGameState(void);
int  SV_RateMsec(const ServerClient *client);
int  SV_SendQueuedMessages(void);
int  SV_SendDownloadMessages(void);
void SV_FreeClientQueues(ServerClient *client);
void SV_RateLimitPenalty(const NetAddress *address);
// ---------------------------------------------------------------------------
// Out-of-band requests, rate limits, remote console (sv_oob.cpp)
// ---------------------------------------------------------------------------
int  SV_RateLimitExceeded(int *lastTime, int *count, int burst, int period);   // a free-standing bucket
int  SV_AddressRateLimited(const NetAddress *address, int burst, int period);   // 1: refuse
void SV_RateLimitRefund(const NetAddress *address, int period);
void SV_RateLimitForgive(const NetAddress *address, int period);
void SV_SendRedirectedOutput(const char *text);
// ---------------------------------------------------------------------------
// Challenges and connection requests (sv_connect.cpp)
// ---------------------------------------------------------------------------
void SV_GetChallenge(const NetAddress *from);
// ---------------------------------------------------------------------------
// The server channel (sv_netchan.cpp)
// ---------------------------------------------------------------------------
void SV_Netchan_Transmit(ServerClient *client, msg_t *msg);   // appends svc_EOF; queues behind fragments
void Netchan_TransmitNextFragment(ServerClient *client);
int  SV_Netchan_SendPending(ServerClient *client);          // SV_RateMsec after a send, -1 with nothing pending
int  SV_Netchan_Receive(ServerClient *client, msg_t *msg);   // 0: the channel refused the packet
void SV_Netchan_EncodePayload(int challenge, int outgoingSequence, msg_t *msg, const char *keyText);
void SV_Netchan_FreeQueue(ServerClient *client);
void SV_ExecuteClientMessage(ServerClient *client, msg_t *msg);
void SV_DirectConnect(const NetAddress *from);   // the request tokenised: argument 1 is the userinfo
// ---------------------------------------------------------------------------
// Snapshots and the server-to-client stream (sv_snapshot.cpp)
// ---------------------------------------------------------------------------
enum ServerOp : int {
    SVC_BAD = 0, SVC_NOP = 1, SVC_GAMESTATE = 2, SVC_CONFIGSTRING = 3, SVC_BASELINE = 4,
    SVC_SERVERCOMMAND = 5, SVC_DOWNLOAD = 6, SVC_SNAPSHOT = 7, SVC_EOF = 8,
};
void SV_WriteReliableCommands(ServerClient *client, msg_t *msg);
void SV_BuildClientSnapshot(ServerClient *client);
void SV_WriteSnapshot(ServerClient *client);
void SV_TransmitClientMessage(msg_t *msg, ServerClient *client);
// ---------------------------------------------------------------------------
// Client slots (sv_client.cpp)
// ---------------------------------------------------------------------------
void SV_SendClientGameState(ServerClient *client);
// The IP-to-country table: the code of an IPv4 address ("" when none) and a code's name.
void        SV_LoadIP4DB(void);
void        SV_CountryCode(const NetAddress *address, char code[4]);
const char *SV_CountryName(const char *code);
// ---------------------------------------------------------------------------
// Ban filters (sv_filter.cpp)
// ---------------------------------------------------------------------------
struct FilterNode;
struct FilterDate {
    int year, month, day, hour, minute;   // month and day from 1
};
// "" when the client may stay, else the reason; bot, loopback and bad addresses pass.
const char *SV_FilterCheck(const char *userinfo, const NetAddress *address);
void        SV_FilterLoad(const char *name, FilterNode *node);   // takes the node's chain
const char *SV_FilterParse(const char *text, int depth, FilterNode **head, int braced);   // null on error
void        SV_FilterWrite(const FilterNode *list, int depth, FILE *file);
int         SV_FilterReadFile(const char *path);
void        SV_FilterFree(FilterNode *list);
void        SV_Filter_f(void);
void        SV_FilterCmd_f(void);
void        SV_AddMinutesToDate(FilterDate *date, int64_t minutes);
void        SV_AddMonthsToDate(FilterDate *date, int months);
void        SV_FilterLocalDate(FilterDate *date);
void        SV_FilterFixClock(const FilterDate *date);   // tests: a fixed "now"; null: the clock again
// ---------------------------------------------------------------------------
// UDP downloads (sv_download.cpp); the four commands are the client's "download",
// "nextdl", "stopdl" and "donedl", argument 1 tokenised.
// ---------------------------------------------------------------------------
void SV_BeginDownload_f(ServerClient *client);
void SV_NextDownload_f(ServerClient *client);
void SV_StopDownload_f(ServerClient *client);
void SV_DoneDownload_f(ServerClient *client);
void SV_CloseDownload(ServerClient *client);
int  clientDownload(void);   // one pass over the slots; the download messages sent
