// Parts of the client not built yet: downloads of missing packs. Their entries do
// what a client without them does.
#include "client/cl_local.h"

#include "core/core.h"

// --- downloads of missing packs ---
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

// --- the server-message parser's side of demos ---
int  CL_ServerMessageSequence(void) { return clc.serverMessageSequence; }
void CL_SetServerMessageSequence(int sequence) { clc.serverMessageSequence = sequence; }
void CL_SetLegacyProtocol(int legacy) { clc.legacy = legacy; }
void CL_TimedemoCounts(int *frames, int *start) {
    *frames = clc.timedemoFrames;
    *start = clc.timedemoStart;
}

// --- downloads ---
void CL_cURL_Cleanup(void) {}

