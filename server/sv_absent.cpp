// No server is built yet: its entry points do nothing, so the core runs without one.
#include "server/server.h"

void SV_InitServer(void) {}
void SV_ShutdownServer(const char *) {}
void SV_RunFrame(int) {}
int  SV_MsecUntilNextFrame(void) { return 8; }
int  SV_PaceDownloads(void) { return 1000; }
void SV_AddDedicatedCommands(void) {}
void SV_RemoveDedicatedCommands(void) {}
int  SV_GameConsoleCommand(void) { return 0; }
void SV_ShutdownGameModule(void) {}
void SV_PacketEvent(const NetAddress *, msg_t *) {}
