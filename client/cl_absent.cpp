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

// --- input and user commands ---
void CL_InitInputCommands(void) {}
void CL_ShutdownInputCommands(void) {}
void CL_SendUserCommands(void) {}
void CL_HandleMouseMove(int, int) {}
void CL_JoystickEvent(int, int) {}

// --- demos and video capture ---
void CL_RecordDemo(const char *) {}
void CL_StopRecording(void) { clc.demoRecording = 0; }
int  CL_DemoFileLength(void) { return 0; }
void CL_CloseAVI(void) {}
int  CL_VideoRecording(void) { return 0; }
void CL_RequestVideoFrame(void) {}
void CL_CaptureVideoFrame(const uint8_t *, int) {}

// --- downloads ---
void CL_cURL_Cleanup(void) {}

// --- cinematics and the movement overlays ---
void SCR_HudInit(void) {}
void SCR_HudDraw(void) {}
void SCR_RunCinematic(void) {}
void SCR_DrawCinematic(void) {}
void SCR_StopCinematic(void) {}
void CIN_CloseAllVideos(void) {}
void CIN_UploadVideoFrame(int) {}
int  CIN_PlayCinematic(const char *, int, int, int, int, int) { return -1; }
int  CIN_AdvanceVideo(int) { return 0; }
