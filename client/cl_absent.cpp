// Parts of the client not built yet: a demo's gamestate record. Their entries do
// what a client without them does.
#include "client/cl_local.h"

#include "core/core.h"

// --- the server-message parser's side of demos ---
int  CL_ServerMessageSequence(void) { return clc.serverMessageSequence; }
void CL_SetServerMessageSequence(int sequence) { clc.serverMessageSequence = sequence; }
void CL_SetLegacyProtocol(int legacy) { clc.legacy = legacy; }
void CL_TimedemoCounts(int *frames, int *start) {
    *frames = clc.timedemoFrames;
    *start = clc.timedemoStart;
}
// The synthesised gamestate record is not written yet: a recording holds the
// messages that follow it only.
void CL_WriteDemoGamestate(int) {}

