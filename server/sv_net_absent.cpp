// Stand-ins for the parts of the connection side built elsewhere: ban filters and
// UDP downloads. Until they land, nobody is filtered, every download is ignored,
// and the queued-message pump (which downloads pace) is the plain one.
#include "server/sv_local.h"

// Ban filters.
void SV_FilterReload(void) {}

const char *SV_FilterCheck(const char *, const NetAddress *) { return ""; }

// UDP downloads.
void SV_BeginDownload_f(ServerClient *) {}

void SV_NextDownload_f(ServerClient *) {}

void SV_StopDownload_f(ServerClient *) {}

void SV_DoneDownload_f(ServerClient *client) {
    if (client->state != CS_ACTIVE)
        SV_SendClientGameState(client);
}

void SV_CloseDownload(ServerClient *client) { client->downloadName[0] = '\0'; }

int SV_SendDownloadMessages(void) { return 0; }

// Fragments and queued messages leave as each slot's rate allows; the smallest wait.
int SV_SendQueuedMessages(void) {
    int wait = -1;
    for (int i = 0; i < svs.numClients; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state == CS_FREE)
            continue;
        int w = SV_RateMsec(cl);
        if (w == 0)
            w = SV_Netchan_SendPending(cl);
        if (w >= 0 && (wait < 0 || w < wait))
            wait = w;
    }
    return wait;
}
