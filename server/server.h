// Server: map start and shutdown, the fixed-rate frame, the game module and its
// system calls, configstrings and userinfo, world sectors and traces, the bot glue
// and the operator commands. Owns the client slots (zone) and the level (hunk until
// the next map). Calls the core, the file system, the network layer, the VMs and the
// collision model; the core's frame and error path call the functions below.
//
// Everything runs on the main thread. Functions that take client or configstring
// numbers raise ERROR_DROP for bad ones, as noted.
#pragma once

struct NetAddress;
struct msg_t;

// --- engine entry points ----------------------------------------------------------
void SV_InitServer(void);                     // once, from Com_Init
void SV_ShutdownServer(const char *reason);   // nothing when no server runs
void SV_RunFrame(int msec);                   // every engine frame
int  SV_MsecUntilNextFrame(void);             // never negative
int  SV_PaceDownloads(void);                  // ms the host may sleep
void SV_AddDedicatedCommands(void);
void SV_RemoveDedicatedCommands(void);
int  SV_GameConsoleCommand(void);             // 1 when the game module took the command
void SV_ShutdownGameModule(void);
void SV_PacketEvent(const NetAddress *from, msg_t *message);

// --- levels -----------------------------------------------------------------------
// killBots: bots are dropped ("was kicked") instead of reconnected.
void SV_SpawnMapServer(const char *mapName, int killBots);

// --- configstrings and userinfo ---------------------------------------------------
void SV_SetConfigstring(int index, const char *text);                 // ERROR_DROP outside 0..1023
void SV_GetConfigstring(int index, char *buffer, int bufferSize);     // ERROR_DROP for a bad index or size
void SV_SetUserinfo(int clientNum, const char *text);                 // ERROR_DROP outside the slots
void SV_GetUserinfo(int clientNum, char *buffer, int bufferSize);

// --- debug drawing ----------------------------------------------------------------
// The collision model's debug surfaces: every bot debug polygon in use.
typedef float SvDebugPoint[3];
void SV_BotForEachDebugPolygon(void (*callback)(int color, int numPoints, const SvDebugPoint *points));
// The bound bot library's entry points; null before the binding or without a library.
struct BotLibExportTable *SV_BotLibExports(void);
