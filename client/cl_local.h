// Client internals shared by the files of client/ only: the three records of
// client state, the renderer table copy, and the calls between the client's
// lifecycle, screen, console, key handling and UI module files.
#pragma once

#include "client/client.h"
#include "core/core.h"
#include "core/field.h"
#include "core/game_records.h"
#include "core/keys.h"
#include "net/net.h"
#include "renderer/tr_public.h"
#include "sound/sound.h"
#include "vm/vm.h"

// ---------------------------------------------------------------------------
// Client state
// ---------------------------------------------------------------------------
enum ConnectionState : int {
    CA_UNINITIALIZED = 0,
    CA_DISCONNECTED = 1,
    CA_AUTHORIZING = 2,   // never entered
    CA_CONNECTING = 3,
    CA_CHALLENGING = 4,
    CA_CONNECTED = 5,
    CA_LOADING = 6,
    CA_PRIMED = 7,
    CA_ACTIVE = 8,
    CA_CINEMATIC = 9,
};

constexpr int MAX_SERVER_NAME = 260;    // address text of the server, or a demo's file name
constexpr int MAX_GAME_DIR = 64;

// State that survives connections; cleared only by CL_ShutdownClient.
struct ClientRuntime {
    ConnectionState state;
    char            servername[MAX_SERVER_NAME];
    char            updateInfoString[MAX_STRING_CHARS];
    int             realtime;
    int             frametime;
    int             realFrametime;
    int             frameCount;
    int             rendererStarted;
    int             soundStarted;
    int             soundRegistered;
    int             uiStarted;
    int             cgameStarted;
    GLConfiguration glconfig;
    ShaderHandle    charSetShader;
    ShaderHandle    whiteShader;
    ShaderHandle    consoleShader;
    float           screenScale;    // 640x480 virtual screen to pixels
    float           biasX;
    float           biasY;
    int             smallCharWidth;
    int             smallCharHeight;
    int             bigCharWidth;
    int             bigCharHeight;
    int             captureWidth;
    int             captureHeight;
    char            oldGame[MAX_GAME_DIR];
    int             oldGameSet;
    int             gameDirRestartPending;
};

// ---------------------------------------------------------------------------
// Protocol limits of the client's side of the stream
// ---------------------------------------------------------------------------
constexpr int MAX_CONFIGSTRINGS = 1024;
constexpr int MAX_GAMESTATE_CHARS = 16000;
constexpr int CS_SERVERINFO = 0;
constexpr int CS_SYSTEMINFO = 1;
constexpr int PACKET_BACKUP = 32;          // snapshots and sent packets kept
constexpr int PACKET_MASK = PACKET_BACKUP - 1;
constexpr int MAX_PARSE_ENTITIES = 8192;   // entity ring of the snapshots
constexpr int MAX_SNAPSHOT_ENTITIES = 256; // what a module's snapshot record holds
constexpr int MAX_RELIABLE_COMMANDS = 64;
constexpr int CMD_BACKUP = 64;
constexpr int CMD_MASK = CMD_BACKUP - 1;
constexpr int MAX_PACKET_USERCMDS = 32;
constexpr int PROTOCOL_VERSION = 71;
constexpr int PROTOCOL_LEGACY = 68;
constexpr int RETRANSMIT_TIMEOUT = 3000;   // ms between challenge and connect packets

enum ServerOpcode : int {
    svc_bad, svc_nop, svc_gamestate, svc_configstring, svc_baseline, svc_serverCommand,
    svc_download, svc_snapshot, svc_EOF, svc_voipSpeex, svc_voipOpus,
};
enum ClientOpcode : int { clc_bad, clc_nop, clc_move, clc_moveNoDelta, clc_clientCommand, clc_EOF };

// The gamestate: 1024 offsets into the text, offset 0 the empty string.
struct ConfigStringTable {
    int32_t stringOffsets[MAX_CONFIGSTRINGS];
    char    stringData[MAX_GAMESTATE_CHARS];
    int32_t dataCount;
};
static_assert(sizeof(ConfigStringTable) == 20100, "copied to the cgame module as it is");

struct ReceivedSnapshot {
    int         valid;
    int         snapFlags;
    int         serverTime;
    int         messageNum;
    int         deltaNum;
    int         ping;
    int         areamaskLength;
    uint8_t     areamask[32];
    playerState ps;
    int         numEntities;
    int         parseEntitiesNum;
    int         serverCommandNum;
};

struct OutPacket {
    int cmdNumber;
    int serverTime;
    int realtime;
};

// Per gamestate; cleared at client start, on disconnect and at every gamestate.
struct ClientLevel {
    int         timeoutCount;
    playerState snapPs;   // the current snapshot's player state
    float       fovX, fovY;   // of the last world scene the cgame module rendered
    // server messages
    ReceivedSnapshot  snap;
    ReceivedSnapshot  snapshots[PACKET_BACKUP];
    entityState       parseEntities[MAX_PARSE_ENTITIES];
    int               parseEntitiesNum;
    entityState       entityBaselines[MAX_GENTITIES];
    uint8_t           baselineValid[MAX_GENTITIES];
    int               newSnapshots;
    int               serverId;
    ConfigStringTable gameState;
    // the game clock
    int serverTime;
    int oldServerTime;
    int oldFrameServerTime;
    int serverTimeDelta;
    int extrapolatedSnapshot;
    int timedemoBase;
    // the cgame module's input values and map
    int   cgameUserCmdValue;
    float cgameSensitivity;
    char  mapname[MAX_QPATH];
    // user commands
    float       viewangles[3];
    int         mouseDx[2], mouseDy[2];
    int         mouseIndex;
    int         joystickAxis[6];
    UserCommand cmds[CMD_BACKUP];
    int         cmdNumber;
    OutPacket   outPackets[PACKET_BACKUP];
    float       keyForward, keySide;   // last keyboard amounts, unclamped (movement HUD)
};

// Downloads of missing packs (cl_download.cpp): names under the home folder.
constexpr int DOWNLOAD_LIST_CHARS = 8192;
struct DownloadState {
    char  downloadTempName[260];   // the file being written
    char  downloadName[260];       // its final name
    int   downloadBlock;           // next UDP block expected
    int   downloadCount;           // bytes so far
    int   downloadSize;            // announced total
    char  downloadList[DOWNLOAD_LIST_CHARS];   // "@remote@local" pairs, consumed from the front
    char  downloadURL[260];
    int   httpEnabled;
    int   httpUsed;                // a server-redirect transfer runs or ran
    int   installed;               // a pack was put in place: the file system restarts at the end
    void *curlMulti;
    void *curlEasy;
    uint8_t head[22];              // first bytes of an HTTP body, held until the signature is judged
    int   headLength;
    char  failure[256];            // why a transfer callback stopped the transfer
};

// Per connection; cleared on disconnect.
struct ClientSession {
    int  lastPacketTime;
    int  demoPlaying;
    int  demoRecording;
    int  spDemoRecording;
    char demoName[MAX_QPATH];
    char serverMessage[MAX_STRING_CHARS];
    int  connectPacketCount;
    int  downloadDisconnected;   // left the server to download
    int  downloadRestart;        // a map download during playback asked for a video restart
    int  pure;
    int  checksumFeed;
    // connection
    NetAddress serverAddress;
    int        connectTime;
    int        challenge;
    int        legacy;
    NetChannel netchan;
    int        reliableSequence;
    int        reliableAcknowledge;
    char       reliableCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];
    int        lastPacketSentTime;
    // the server's stream
    int  serverMessageSequence;
    int  serverCommandSequence;
    int  lastExecutedServerCommand;
    char serverCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];
    int  serverCommandIgnored[MAX_RELIABLE_COMMANDS];
    int  clientNum;
    int  eventMask;
    int  demoWaiting;   // a recording waits for its first full snapshot
    int  cheats;        // the server's sv_cheats
    int  downloadFile;  // a UDP download file is open
    int  serverAllowDownload;   // the serverinfo's download permission bits
    char serverDownloadUrl[256];
    int  demoNotLegacy; // the recording carries voice data
    int  firstDemoFrameSkipped;
    int  timedemoFrames;
    int  timedemoStart;
    DownloadState dl;
};

extern ClientRuntime    cls;
extern ClientLevel      cl;
extern ClientSession    clc;
extern VirtualMachine  *uivm;
extern VirtualMachine  *cgvm;
extern int              cl_cgameStartTime;   // Sys_ElapsedMilliseconds at the end of the cgame start

extern ConsoleVariable *cl_noprint;
extern ConsoleVariable *cl_timeout;
extern ConsoleVariable *cl_conColor;
extern ConsoleVariable *cl_autoRecordDemo;
extern ConsoleVariable *cl_aviFrameRate;
extern ConsoleVariable *cl_forceavidemo;

// ---------------------------------------------------------------------------
// Lifecycle (cl_main.cpp)
// ---------------------------------------------------------------------------
void CL_StartModules(void);
void CL_ClearLevel(void);
void CL_VidRestart(int soundRestart);
bool CL_IsPaused(void);
void CL_ForgetSavedGameDir(void);
// The capture-timing step of the client frame: msec for the frame while video is
// captured; *carry keeps the fraction between frames.
int  CL_CaptureFrameMsec(float aviFrameRate, float timescale, float *carry);
// The automatic demo name "time-server-map" from the texts, each cut and made safe
// for a file name; out holds MAX_QPATH characters.
void CL_AutoDemoName(char *out, int size, const char *timeText, const char *server, const char *map);

// ---------------------------------------------------------------------------
// Renderer binding (cl_renderer.cpp)
// ---------------------------------------------------------------------------
constexpr int VIDEO_MODE_COUNT = 25;
void CL_InitRenderer(void);
void CL_ShutdownRenderer(int final);
int  CL_LookupVideoMode(int *width, int *height, float *windowAspect, int mode, const char *modeText,
                        int desktopWidth, int desktopHeight, int useText);
void CL_SetScreenScale(float scale, int width, int height);
bool CL_RendererLoaded(void);

// ---------------------------------------------------------------------------
// Screen (cl_scrn.cpp)
// ---------------------------------------------------------------------------
constexpr int DEBUG_GRAPH_VALUES = 1024;
extern const float cl_colorTable[64][4];
void SCR_Init(void);
void SCR_UpdateScreen(void);
void SCR_DrawScreenField(int stereoFrame);
void SCR_AdjustFrom640(float *x, float *y, float *w, float *h);
void SCR_FillRect(float x, float y, float width, float height, const float *color);
void SCR_DrawChar(int x, int y, float size, int character);
void SCR_DrawStringExt(int x, int y, float size, const char *text, const float *color, int forceColor,
                       int noColorEscape);
void SCR_DrawBigString(int x, int y, const char *text, float alpha, int noColorEscape);
void SCR_DrawSmallChar(int x, int y, int character);
void SCR_DrawSmallStringExt(int x, int y, const char *text, const float *color, int forceColor, int noColorEscape);
void SCR_DrawDemoRecording(void);
void SCR_DrawYawBand(float start, float end, float offset, float y, float height, const float *color);
void SCR_DrawPitchMarker(float angle, float height, float offset, float centerX, float width, const float *color);
void SCR_DebugGraph(float value);
void SCR_DrawDebugGraph(void);

// ---------------------------------------------------------------------------
// Console (cl_console.cpp)
// ---------------------------------------------------------------------------
extern EditField con_field;        // the console's input line
extern EditField chat_field;       // the chat line
extern int       chat_playerNum;   // -1 everyone
extern int       chat_team;
extern int       con_inputWidth;   // console input width in characters
void Con_Start(void);
void Con_Stop(void);
void Con_UpdateLayout(void);
void Con_DrawFrame(void);
void Con_Slide(void);
void Con_SetOpenHeight(float fraction);
void Con_ScrollBack(int lines);
void Con_ScrollForward(int lines);
void Con_ScrollToOldest(void);
void Con_ScrollToNewest(void);
void Con_HideConsole(void);
void Con_ResetNotifyTimes(void);
void Con_ResetNotifyTimesUnlessKept(void);
void Con_Toggle_f(void);
// Read access for tests and condump: the row count kept and one row's text.
int  Con_LineWidth(void);
int  Con_TotalLines(void);
int  Con_CurrentRow(void);
int  Con_DisplayRow(void);

// ---------------------------------------------------------------------------
// Keys and line editing (cl_keys.cpp)
// ---------------------------------------------------------------------------
extern int key_downCount;
void Key_SetCatcherMask(int mask);
void CL_HandleKeyUp(int key, int time);
void Field_TypeCharacter(EditField *field, int character);
void Field_HandleEditKey(EditField *field, int key);
void Field_PasteClipboard(EditField *field);
void Field_DrawSmall(EditField *field, int x, int y, int showCursor, int noColorEscape);
void Field_DrawBig(EditField *field, int x, int y, int showCursor, int noColorEscape);
void Con_HandleConsoleKey(int key);
void Con_HandleChatKey(int key);

// ---------------------------------------------------------------------------
// UI module (cl_ui.cpp)
// ---------------------------------------------------------------------------
enum UiCall : int {
    UI_GETAPIVERSION = 0,
    UI_INIT = 1,
    UI_SHUTDOWN = 2,
    UI_KEY_EVENT = 3,
    UI_MOUSE_EVENT = 4,
    UI_REFRESH = 5,
    UI_IS_FULLSCREEN = 6,
    UI_SET_ACTIVE_MENU = 7,
    UI_CONSOLE_COMMAND = 8,
    UI_DRAW_CONNECT_SCREEN = 9,
};
enum UiMenu : int { UIMENU_NONE = 0, UIMENU_MAIN = 1, UIMENU_INGAME = 2 };
constexpr int UI_API_VERSION = 6;

// The client-state record of system call 44, in the module's layout.
struct UiClientState {
    int32_t connState;
    int32_t connectPacketCount;
    int32_t clientNum;
    char    servername[MAX_STRING_CHARS];
    char    updateInfoString[MAX_STRING_CHARS];
    char    messageString[MAX_STRING_CHARS];
};
static_assert(sizeof(UiClientState) == 3084, "the UI module reads 3084 bytes");

void     CL_StartUI(void);
intptr_t CL_UISystemCall(intptr_t *args);
// The engine's calls into the UI module; each does nothing without a module.
void     CL_UISetActiveMenu(int menu);
void     CL_UIKeyEvent(int key, int down);
void     CL_UIRefresh(void);
int      CL_UIIsFullscreen(void);
void     CL_UIDrawConnectScreen(int overlay);

// ---------------------------------------------------------------------------
// Connection (cl_net.cpp)
// ---------------------------------------------------------------------------
extern int cl_noGameRestart;   // leaving the server keeps the game folder once
void CL_InitNetCommands(void);
void CL_ShutdownNetCommands(void);
void CL_CheckConnectResend(void);
// Queues a command for the server; ERROR_DROP "Client command overflow" when the
// ring is full (one slot stays free for the disconnect command).
void CL_QueueReliableCommandExt(const char *text, int disconnect);
void CL_QueueReliableCommand(const char *text);
void CL_SendPureChecksums(void);

// ---------------------------------------------------------------------------
// Server messages (cl_parse.cpp)
// ---------------------------------------------------------------------------
extern const char *const svc_strings[11];
void CL_Netchan_Transmit(NetChannel *chan, msg_t *msg);
int  CL_Netchan_Process(NetChannel *chan, msg_t *msg);
void CL_ParseServerMessage(msg_t *msg);
// The legacy payload key: steps through a 1024-byte command slot as the server does.
const char *CL_ConfigString(int index);

// ---------------------------------------------------------------------------
// Input and the client stream (cl_input.cpp)
// ---------------------------------------------------------------------------
void CL_InitInputCommands(void);
void CL_ShutdownInputCommands(void);
void CL_SendUserCommands(void);
void CL_SendPacketNow(void);
void CL_WriteClientPacket(void);
void CL_BuildUserCommand(void);

// ---------------------------------------------------------------------------
// The cgame module (cl_cgame.cpp) and the trigger meshes (cl_triggers.cpp)
// ---------------------------------------------------------------------------
enum CgameCall : int {
    CG_INIT, CG_SHUTDOWN, CG_CONSOLE_COMMAND, CG_DRAW_ACTIVE_FRAME, CG_CROSSHAIR_PLAYER,
    CG_LAST_ATTACKER, CG_KEY_EVENT, CG_MOUSE_EVENT, CG_EVENT_HANDLING,
};
void CL_SetCGameTime(void);
void CL_InitCGame(void);
void CL_CGameRendering(int stereoFrame);
int  CL_CGameCrosshairPlayer(void);   // -1 without a cgame module
int  CL_CGameLastAttacker(void);
void CL_CGameEventHandling(int type);
void CL_CGameKeyEvent(int key, int down);
void CL_CGameMouseEvent(int dx, int dy);
void CL_ConfigstringModified(void);
int  CL_GetSnapshot(int snapshotNumber, uint8_t *record);
int  CL_GetServerCommand(int serverCommandNumber);
intptr_t CL_CGameSystemCall(intptr_t *args);

// The renderer's polygon vertex as the modules lay it out.
struct ClientPolyVertex {
    float   xyz[3];
    float   st[2];
    uint8_t modulate[4];
};
static_assert(sizeof(ClientPolyVertex) == 24, "the modules' polygon vertex");
constexpr int MAX_MESH_SIDE_VERTICES = 64;
void CL_BuildTriggerMeshes(void);
void CL_AddTriggerMeshes(void);
void CL_FreeTriggerMeshes(void);

// Module record sizes the dispatchers check pointers against.
constexpr int REFENTITY_SIZE = 140;
constexpr int SCENEDEF_SIZE = 368;
constexpr int SNAPSHOT_RECORD_SIZE = 53772;
constexpr int ORIENTATION_SIZE = 48;
constexpr int DECAL_FRAGMENT_SIZE = 8;

// ---------------------------------------------------------------------------
// Called by the frame from the input, browser, download and capture code.
// ---------------------------------------------------------------------------
void CL_UIMouseEvent(int dx, int dy);
void CL_ServerBrowserPacket(const NetAddress *from, msg_t *msg, const char *command);
void CL_InitDownloads(void);
void CL_ParseDownload(msg_t *msg);
// cl_download.cpp: the rest of the downloads of missing packs.
void CL_StartNextDownload(void);
void CL_DownloadsComplete(void);
void CL_cURL_PerformDownload(void);
void CL_AbortDownload(void);   // a disconnect: the open file closed, the temporary one removed
// cl_script.cpp: the modules' script-source calls through the bot library's reader:
// which 0 adds a global macro, 1 opens, 2 closes, 3 reads a token, 4 file and line.
intptr_t CL_ScriptSourceCall(VirtualMachine *vm, const char *caller, int which, const intptr_t *args);
void     CL_CloseScriptSources(VirtualMachine *vm);   // those the module left open
void CL_WriteDemoMessage(msg_t *msg, int headerBytes);
int  CL_ReadDemoMessage(void);
void CL_StopRecording(void);
void CL_CloseAVI(void);
int  CL_VideoRecording(void);
void CL_RequestVideoFrame(void);
void CL_cURL_Cleanup(void);
void CL_DriveUrlDownload(void);
int  Com_DL_InProgress(void);
void Com_DL_Cleanup(void);
void SCR_HudInit(void);
void SCR_HudDraw(void);
void SCR_RunCinematic(void);
void SCR_DrawCinematic(void);
void SCR_StopCinematic(void);
void CIN_UploadVideoFrame(int handle);
int  CIN_PlayCinematic(const char *name, int x, int y, int width, int height, int flags);
int  CIN_AdvanceVideo(int handle);
int  CIN_StopCinematic(int handle);
void CIN_DrawCinematic(int handle);
void CIN_SetExtents(int handle, int x, int y, int width, int height);
void CL_CaptureVideoFrame(const uint8_t *data, int size);

// The sound front end as the client calls it (direct calls): sound/sound.h

// ---------------------------------------------------------------------------
// RoQ cinematics (cl_cin.cpp)
// ---------------------------------------------------------------------------
enum CinematicStatus : int { CIN_STATUS_IDLE = 0, CIN_STATUS_PLAY = 1, CIN_STATUS_EOF = 2, CIN_STATUS_LOOPED = 5 };
enum CinematicFlag : int { CIN_SYSTEM = 1, CIN_LOOP = 2, CIN_HOLD = 4, CIN_SILENT = 8, CIN_SHADER = 16 };
void     CIN_InitCommands(void);
int      CIN_StopCinematic(int handle);
void     CIN_SetExtents(int handle, int x, int y, int w, int h);
void     CIN_DrawCinematic(int handle);
int      CIN_FullscreenHandle(void);   // -1 when no full-screen video runs
uint32_t CIN_YUVToRGBA(int y, int u, int v);
// Where the audio chunks go: the sound system's raw stream (a test may listen).
extern void (*cin_rawSamples)(int samples, int rate, int width, int channels, const void *data, float volume);

// ---------------------------------------------------------------------------
// Movement overlays (cl_hud.cpp)
// ---------------------------------------------------------------------------
void         SCR_HudUpdateSnapZones(float speed);
void         SCR_HudDrawSnapZones(float yaw);
void         SCR_HudDrawPitchMarkers(float pitch);
int          SCR_HudZoneCount(void);
const float *SCR_HudZoneAngles(void);   // count angles and the sentinel
const char  *CL_ConfigString(int index);

// ---------------------------------------------------------------------------
// AVI capture (cl_avi.cpp)
// ---------------------------------------------------------------------------
void CL_InitVideoCommands(void);
int  CL_OpenVideoCapture(const char *name, int pipe);
int  CL_OpenVideoCaptureIfIdle(const char *name, int pipe);
int  CL_CloseVideoCapture(void);
void CL_TakeVideoFrame(void);
void CL_CaptureAudioSamples(const void *samples, int bytes);
int  CL_IsVideoCapturing(void);
bool CL_ValidPipeFormat(const char *format);
bool CL_ValidVideoName(const char *name);
int  CL_AviAudioThreshold(void);
void CL_ResetCaptureCarry(void);   // the frame-time carry of captured frames

// ---------------------------------------------------------------------------
// Demos (cl_demo.cpp), with the parser's side of them
// ---------------------------------------------------------------------------
void CL_InitDemoCommands(void);
void CL_RecordDemo(const char *name);
void CL_WriteDemoRecord(int sequence, const uint8_t *data, int length);
void CL_WriteDemoMessage(msg_t *msg, int headerBytes);
int  CL_ReadDemoMessage(void);
int  CL_FindDemoFile(const char *name, char *path, int pathSize, FileHandle *handle);
void CL_NextDemo(void);
void CL_DemoSawVoice(void);
int  CL_DemoFileLength(void);
void CL_ParseServerMessage(msg_t *msg);
int  CL_ServerMessageSequence(void);
void CL_SetServerMessageSequence(int sequence);
void CL_WriteDemoGamestate(int initial);
void CL_SetLegacyProtocol(int legacy);
void CL_TimedemoCounts(int *frames, int *start);
void CL_CloseDemoFile(void);
int  CL_DemoFileOpen(void);   // a demo is open for playback
#include "net/net.h"

// ---------------------------------------------------------------------------
// Server browser (cl_browser.cpp)
// ---------------------------------------------------------------------------
constexpr int MAX_OTHER_SERVERS = 128;    // local and favourite lists
constexpr int MAX_GLOBAL_SERVERS = 4096;  // global list, spare addresses, duplicate nodes
constexpr int MAX_HASH_BUCKETS = 1024;
constexpr int MAX_PINGREQUESTS = 32;
constexpr int MAX_SERVERSTATUSREQUESTS = 16;
constexpr int MAX_MASTER_SERVERS = 5;
constexpr int MAX_ASKED_MASTERS = 16;     // resolved master addresses a list may come from
constexpr int NUM_LAN_PORTS = 4;
constexpr int PORT_MASTER = 27950;
constexpr int SB_NAME_LENGTH = 32;
constexpr const char *SERVER_CACHE_FILE = "servercache.dat";
constexpr const char *GAMENAME_FOR_MASTER = "Ostra";
enum BrowserSource : int { SB_LOCAL = 0, SB_MASTER = 1, SB_GLOBAL = 2, SB_FAVORITES = 3 };

// Stored raw in the cache file: the layout is the file's.
struct ServerBrowserEntry {
    NetAddress address;
    char       hostName[SB_NAME_LENGTH];
    char       mapName[SB_NAME_LENGTH];
    char       game[SB_NAME_LENGTH];
    int32_t    netType;
    int32_t    gameType;
    int32_t    clients;
    int32_t    maxClients;
    int32_t    minPing;
    int32_t    maxPing;
    int32_t    ping;   // -1 not yet pinged, 0 no answer in time
    int32_t    visible;
    int32_t    punkbuster;
    int32_t    g_humanplayers;
    int32_t    g_needpass;
};
static_assert(sizeof(ServerBrowserEntry) == 168, "the cache file holds 168-byte entries");

struct PingSlot {
    NetAddress address;   // port 0: free
    int        start;
    int        time;      // 0 until answered
    char       info[MAX_INFO_STRING];
};

struct ServerStatusSlot {
    char       string[BIG_INFO_STRING];
    NetAddress address;
    int        time, startTime;
    int        pending, print, retrieved;
};

struct AddressNode {
    NetAddress address;
    int        next;   // -1 ends the bucket
};

struct ServerBrowser {
    ServerBrowserEntry localServers[MAX_OTHER_SERVERS];
    ServerBrowserEntry globalServers[MAX_GLOBAL_SERVERS];
    ServerBrowserEntry favoriteServers[MAX_OTHER_SERVERS];
    NetAddress         globalServerAddresses[MAX_GLOBAL_SERVERS];
    int                numLocalServers;
    int                numGlobalServers;   // -1 right after a master request
    int                numFavoriteServers;
    int                numGlobalServerAddresses;
    int                pingUpdateSource;
    int                hashHeads[MAX_HASH_BUCKETS];
    AddressNode        hashNodes[MAX_GLOBAL_SERVERS];
    int                hashNodesUsed;
    NetAddress         askedMasters[MAX_ASKED_MASTERS];
    int                numAskedMasters;
    PingSlot           pings[MAX_PINGREQUESTS];
    ServerStatusSlot   statuses[MAX_SERVERSTATUSREQUESTS];
};
extern ServerBrowser clb;

void CL_InitBrowser(void);
void CL_ShutdownBrowser(void);
void CL_LocalServers_f(void);
void CL_GlobalServers_f(void);
void CL_Ping_f(void);
void CL_ServerStatus_f(void);
// Packet handlers: the read position is after the command line.
void CL_ServerInfoPacket(const NetAddress *from, msg_t *msg);
void CL_ServerStatusResponse(const NetAddress *from, msg_t *msg);
void CL_ServerListResponse(const NetAddress *from, msg_t *msg, int extended);
ServerBrowserEntry *CL_BrowserEntry(int source, int index);   // null outside the list's capacity
int  CL_BrowserCount(int source);
void CL_SetServerInfo(ServerBrowserEntry *entry, const char *info, int ping);
void CL_SetServerInfoByAddress(const NetAddress *from, const char *info, int ping);
void CL_GetServerInfoString(int source, int index, char *buffer, int size);
int  CL_UpdateVisiblePings(int source);
void CL_GetPingInfo(int slot, char *buffer, int size);
void CL_GetPingResult(int slot, char *buffer, int size, int *pingTime);
void CL_ClearPing(int slot);
int  CL_GetPingQueueCount(void);
int  CL_ServerStatus(const char *address, char *buffer, int size);
void LAN_LoadCachedServers(void);
void LAN_SaveCachedServers(void);

// ---------------------------------------------------------------------------
// URL downloads (cl_http.cpp)
// ---------------------------------------------------------------------------
constexpr int DL_MAX_PACK_SIZE = 1024 * 1024 * 1024;   // refused beyond this
void CL_InitUrlDownload(void);
void CL_ShutdownUrlDownload(void);
void CL_Download_f(void);
int  CL_DownloadByUrl(const char *command, const char *name, int automatic);
bool CL_LooksLikeZip(const uint8_t *data, int length);
bool Com_DL_ValidFileName(const char *name);
void Com_DL_FormatSize(char *buffer, int size, int64_t bytes);
const char *Com_DL_FindText(const char *text, const char *pattern);
const char *Com_DL_ProgressText(void);
// Percent-encodes everything outside the unreserved set.
void Com_DL_EncodeName(char *out, int size, const char *name);
// List calls of the UI module; indices are checked against the list's capacity.
void LAN_ResetPings(int source);
int  LAN_AddServer(int source, const char *name, const char *address);   // 1 added, 0 listed, -1 full
void LAN_RemoveServer(int source, const char *address);
void LAN_MarkServerVisible(int source, int n, int visible);
int  LAN_CompareServers(int source, int sortKey, int sortDir, int first, int second);
