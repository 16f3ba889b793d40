// Parts of the client not built yet: the server browser, downloads, demos, video
// capture, cinematics and the movement overlays. Their entries do what an unconnected client without them does,
// so the lifecycle, screen, console, keys and UI module run on their own.
#include "client/cl_local.h"

#include "core/core.h"

// --- the server browser and downloads of missing packs ---
void CL_ServerBrowserPacket(const NetAddress *, msg_t *, const char *) {}
void CL_InitDownloads(void) {
    // Without downloads every pack counts as present: the level loads at once.
    if (cls.state == CA_CONNECTED && !clc.downloadFile) {
        // the modules the local map load shut down come back before the cgame
        cls.state = CA_LOADING;
        CL_RestartModules();
        cls.cgameStarted = 1;
        CL_InitCGame();
        if (clc.pure && !clc.demoPlaying)
            CL_SendPureChecksums();
        for (int i = 0; i < 3; i++)
            CL_SendPacketNow();
    }
}
void CL_ParseDownload(msg_t *) { Com_Error(ERROR_DROP, "CL_ParseDownload: no download was asked for"); }

// --- demos and video capture ---
void CL_RecordDemo(const char *) {}
void CL_WriteDemoMessage(msg_t *, int) {}
int  CL_ReadDemoMessage(void) { return 0; }
void CL_StopRecording(void) { clc.demoRecording = 0; }
int  CL_DemoFileLength(void) { return 0; }
void CL_CloseAVI(void) {}
int  CL_VideoRecording(void) { return 0; }
void CL_RequestVideoFrame(void) {}
void CL_CaptureVideoFrame(const uint8_t *, int) {}

// --- downloads ---
void CL_cURL_Cleanup(void) {}
void CL_DriveUrlDownload(void) {}
int  Com_DL_InProgress(void) { return 0; }
void Com_DL_Cleanup(void) {}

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
int  CIN_StopCinematic(int) { return 0; }
void CIN_DrawCinematic(int) {}
void CIN_SetExtents(int, int, int, int, int) {}
