// No client is built yet: its entry points do nothing, so the core runs without one.
#include "client/client.h"

#include "core/core.h"

void CL_InitClient(void) {}
void CL_RunFrame(int) {}
void CL_ShutdownClient(const char *, int) {}
void CL_DisconnectFromServer(int) {}
void CL_PrepareLocalMapLoad(void) {}
void CL_RestartModules(void) {}
void CL_StartModulesIfRunning(void) {}
void CL_ShutdownModules(void) {}
void CL_ClearClientHunk(void) {}
int  CL_GameDirRestartPending(void) { return 0; }
void CL_ApplySystemInfo(int) {}
int  CL_WantsNoFrameDelay(void) { return 0; }
int  CL_PassCommandToCGame(void) { return 0; }
int  CL_PassCommandToUI(void) { return 0; }
// Without a connection every unknown command is reported, as the client does below connected.
void CL_ForwardUnknownCommand(const char *text) {
    if (text[0] == '-' || !Y_stricmp(Cmd_Argument(0), "userinfo"))
        return;
    Com_Print("Unknown command \"%s^7\"\n", Cmd_Argument(0));
}
void CL_StopCGame(void) {}
void CL_StopUI(void) {}
void CIN_CloseAllVideos(void) {}
void Con_PrintText(const char *) {}
void CL_HandleKeyEvent(int, bool, int) {}
void CL_HandleCharEvent(int) {}
void CL_HandleMouseMove(int, int) {}
void CL_JoystickEvent(int, int) {}
void CL_HandlePacket(const NetAddress *, msg_t *) {}
