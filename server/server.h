// Server: only the entry points the engine core calls exist so far; the server
// itself replaces sv_absent.cpp.
#pragma once

void SV_InitServer(void);
void SV_ShutdownServer(const char *reason);
void SV_RunFrame(int msec);
int  SV_MsecUntilNextFrame(void);
int  SV_PaceDownloads(void);            // ms the host may sleep
void SV_AddDedicatedCommands(void);
void SV_RemoveDedicatedCommands(void);
int  SV_GameConsoleCommand(void);       // 1 when the game module took the command
void SV_ShutdownGameModule(void);
struct NetAddress;
struct msg_t;
void SV_PacketEvent(const NetAddress *from, msg_t *message);
