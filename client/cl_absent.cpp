// Parts of the client not built yet: connection and server messages, demos, video
// capture, downloads, the cgame module, input and user commands, cinematics and the
// movement overlays. Their entries do what an unconnected client without them does,
// so the lifecycle, screen, console, keys and UI module run on their own.
#include "client/cl_local.h"

#include "core/core.h"

// --- connection (no server is ever joined yet) ---
void CL_DisconnectFromServer(int) {}
void CL_PrepareLocalMapLoad(void) {}
int  CL_GameDirRestartPending(void) { return cls.gameDirRestartPending; }
void CL_ApplySystemInfo(int) {}
void CL_CheckConnectResend(void) {}
void CL_QueueReliableCommand(const char *) {}
void CL_SendPureChecksums(void) {}
void CL_HandlePacket(const NetAddress *, msg_t *) {}
// Without a connection every unknown command is reported, as the client does below connected.
void CL_ForwardUnknownCommand(const char *text) {
    if (text[0] == '-' || !Y_stricmp(Cmd_Argument(0), "userinfo"))
        return;
    Com_Print("Unknown command \"%s^7\"\n", Cmd_Argument(0));
}

// --- the cgame module ---
int  CL_PassCommandToCGame(void) { return 0; }
void CL_StopCGame(void) { cls.cgameStarted = 0; }
void CL_InitCGame(void) {}
void CL_SetCGameTime(void) {}
void CL_CGameRendering(int) {}
int  CL_CGameCrosshairPlayer(void) { return -1; }
int  CL_CGameLastAttacker(void) { return -1; }
void CL_CGameEventHandling(int) {}
void CL_CGameKeyEvent(int, int) {}
const char *CL_CurrentMapName(void) { return ""; }
const char *CL_ConfigString(int) { return ""; }

// --- input and user commands ---
void CL_InitInputCommands(void) {}
void CL_ShutdownInputCommands(void) {}
void CL_SendUserCommands(void) {}
void CL_HandleMouseMove(int, int) {}
void CL_JoystickEvent(int, int) {}

// --- the server-message parser's side of demos (no server messages are parsed yet) ---
void CL_ParseServerMessage(msg_t *) {}
static int cl_serverMessageSequence;
int  CL_ServerMessageSequence(void) { return cl_serverMessageSequence; }
void CL_SetServerMessageSequence(int sequence) { cl_serverMessageSequence = sequence; }
void CL_WriteDemoGamestate(int) {}
void CL_SetLegacyProtocol(int) {}
void CL_TimedemoCounts(int *frames, int *start) { *frames = *start = 0; }

// --- downloads ---
void CL_cURL_Cleanup(void) {}
void CL_DriveUrlDownload(void) {}
int  Com_DL_InProgress(void) { return 0; }
void Com_DL_Cleanup(void) {}

// --- cinematics and the movement overlays ---
