// The server frame: game frames in fixed 1000/sv_fps steps whatever the engine's
// frame length, the level and server clocks, restarts before the clock wraps,
// delayed restarts, serverinfo and systeminfo publication, pings, time-outs, and
// how long the engine may sleep.
#include "server/sv_local.h"

#include "core/sys.h"

#include <string.h>

// About 37 hours of milliseconds remain between this value and 2147483647, where a signed 32-bit
// time overflows.
constexpr int LEVEL_TIME_WRAP = 2013265920;     // restart before the signed clock can wrap
constexpr int IDLE_RESTART_TIME = 43200000;     // 12 hours
// With sv_levelTimeReset set, an empty server runs about 12.4 days of level time before it
// restarts, not 12 hours.
constexpr int IDLE_RESTART_LIMIT = 1073741824;  // with sv_levelTimeReset set
constexpr int MAX_PING = 999;
constexpr int TIMEOUT_FRAMES = 5;               // frames past the limit that are tolerated
constexpr int SILENT_CONNECTION_MSEC = 4000;

// Sys_ElapsedMilliseconds value before which a rate-limited SV_PaceDownloads sends no blocks.
static int nextDownloadTime;

// The result is always positive, so callers may divide by it even before sv_fps exists.
static int SV_FrameRate(void) {
    return sv_fps && sv_fps->integer > 0 ? sv_fps->integer : SV_FRAME_RATE;
}

// Zero in either rate cvar is left alone; any other value below 1000 is raised to it.
void SV_TrackRateSettings(void) {
    if (sv_maxRate->integer && sv_maxRate->integer < 1000) {
        Cvar_Set("sv_maxRate", "1000");
        Com_DeveloperPrint("sv_maxRate adjusted to 1000\n");
    }
    if (sv_minRate->integer && sv_minRate->integer < 1000) {
        Cvar_Set("sv_minRate", "1000");
        Com_DeveloperPrint("sv_minRate adjusted to 1000\n");
    }
    // Reset only after the corrections above, so that they don't count as a new change on the next
    // frame.
    Cvar_ResetGroup(2, 0);
    if (sv.state == SERVER_STOPPED || !svs.clients)
        return;
    for (int i = 0; i < svs.numClients; i++)
        if (svs.clients[i].state >= CS_CONNECTED)
            SV_ApplyUserinfo(&svs.clients[i], 0, 0);
}

// Clearing sv.time keeps the wrap and idle tests in SV_RunFrame from firing again before the
// queued map command runs. The server is shut down only if a slot is at least CS_CONNECTED, and
// the map name is copied before that.
void SV_RestartMap(const char *reason) {
    sv.restartTime = 0;
    sv.time = 0;
    char map[256];
    Y_strncpyz(map, Cvar_StringValue("mapname"), sizeof(map));
    for (int i = 0; i < svs.numClients; i++) {
        if (svs.clients[i].state >= CS_CONNECTED) {
            SV_ShutdownServer(reason);
            break;
        }
    }
    Cbuf_AddText(Com_TempFormat("map %s\n", map));
}

// At 125 frames a second a step is 8 ms, so a residual of 3 gives 5, and a residual of 8 or more
// gives 0.
int SV_MsecUntilNextFrame(void) {
    if (!sv_fps)
        return 1;
    int frame = (int)(1000.0f / (float)SV_FrameRate());
    if (sv.timeResidual >= frame)
        return 0;
    return frame - sv.timeResidual;
}

void SV_CalcPings(void) {
    for (int i = 0; i < svs.numClients; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state != CS_ACTIVE || !cl->gameEntity) {
            cl->ping = MAX_PING;
            continue;
        }
        if (cl->netchan.remoteAddress.type == NA_BOT) {
            cl->ping = 0;
            continue;
        }
        int total = 0, count = 0;
        for (const ClientSnapshotFrame &frame : cl->frames) {
            // Frames not yet acknowledged carry -1 and would distort the average. Acknowledged
            // delays of 40, 50 and 63 give 153 / 3 = 51; with none acknowledged the ping is
            // MAX_PING.
            if (frame.messageAcked == -1)
                continue;
            int delta = frame.messageAcked - frame.messageSent;
            count++;
            total += delta;
        }
        cl->ping = count ? total / count : MAX_PING;
        if (cl->ping > MAX_PING)
            cl->ping = MAX_PING;
        if (sv.gameClients)
            memcpy((uint8_t *)SV_GamePlayerState(i) + PS_PING_OFFSET, &cl->ping, 4);
    }
}

// Times are compared by the sign of their difference. With svs.time at 300000 and sv_timeout at
// 200, the drop point is 100000.
void SV_CheckTimeouts(void) {
    int dropPoint = svs.time - 1000 * sv_timeout->integer;
    int zombiePoint = svs.time - 1000 * sv_zombietime->integer;
    for (int i = 0; i < svs.numClients; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state == CS_FREE)
            continue;
        // A packet time ahead of the server clock would postpone the time-out, so it is pulled
        // back to now.
        if (cl->lastPacketTime - svs.time > 0)
            cl->lastPacketTime = svs.time;
        if (cl->state == CS_ZOMBIE && cl->lastPacketTime - zombiePoint < 0) {
            Com_DeveloperPrint("Going from CS_ZOMBIE to CS_FREE for client %d\n", i);
            cl->state = CS_FREE;
            continue;
        }
        if (cl->awaitingFirstMessage && svs.time - cl->lastPacketTime > SILENT_CONNECTION_MSEC) {
            SV_RateLimitPenalty(&cl->netchan.remoteAddress);
            SV_DropClient(cl, nullptr);
            cl->state = CS_FREE;
            continue;
        }
        if (cl->state >= CS_CONNECTED && cl->lastPacketTime - dropPoint < 0) {
            // Only the sixth frame in a row past the limit drops the client; one frame within it
            // starts the count again.
            if (++cl->timeoutCount > TIMEOUT_FRAMES) {
                SV_DropClient(cl, "timed out");
                cl->state = CS_FREE;
            }
        } else {
            cl->timeoutCount = 0;
        }
    }
}

// Bots never count. Without connectedOnly zombies count too, so the idle restart waits until their
// slots are free.
static int SV_HumanCount(bool connectedOnly) {
    int n = 0;
    for (int i = 0; i < svs.numClients; i++) {
        const ServerClient *cl = &svs.clients[i];
        if (cl->netchan.remoteAddress.type == NA_BOT)
            continue;
        if (connectedOnly ? cl->state >= CS_CONNECTED : cl->state != CS_FREE)
            n++;
    }
    return n;
}

void SV_RunFrame(int msec) {
    if (Cvar_GroupModified(2))
        SV_TrackRateSettings();
    if (sv_killserver->integer) {
        SV_ShutdownServer("Server was killed");
        Cvar_Set("sv_killserver", "0");
        return;
    }
    if (!com_sv_running->integer) {
        // Commands still waiting out a "wait" must not hang behind the sleep.
        if (com_dedicated->integer && !Cbuf_Wait())
            Sys_Sleep(-1);
        return;
    }

    // Pausing takes at most one connected human. The return comes before timeResidual grows, so
    // paused time isn't made up later.
    if (Cvar_IntegerValue("cl_paused")) {
        if (SV_HumanCount(true) <= 1) {
            if (!Cvar_IntegerValue("sv_paused"))
                Cvar_Set("sv_paused", "1");
            return;
        }
        if (Cvar_IntegerValue("sv_paused"))
            Cvar_Set("sv_paused", "0");
    }

    // At 125 frames a second and timescale 0.5 the step is 4 ms. At 0.1 it truncates to 0, which
    // would keep the game loop below from ending, so timescale is raised to 0.125 and the step to
    // 1.
    int frameMsec = (int)((float)(1000 / SV_FrameRate()) * com_timescale->value);
    if (frameMsec < 1) {
        Cvar_Set("timescale", Com_TempFormat("%f", (double)((float)SV_FrameRate() * 0.001f)));
        Com_DeveloperPrint("timescale adjusted to %f\n", (double)com_timescale->value);
        frameMsec = 1;
    }
    sv.timeResidual += msec;

    if (!com_dedicated->integer)
        SV_BotAiFrame(sv.time + sv.timeResidual);

    if (sv.time > LEVEL_TIME_WRAP) {
        SV_RestartMap("Restarting server due to time wrapping");
        return;
    }
    if (sv.time > IDLE_RESTART_TIME && (!sv_levelTimeReset->integer || sv.time > IDLE_RESTART_LIMIT) &&
        !SV_HumanCount(false)) {
        SV_RestartMap("Restarting server");
        return;
    }
    // restartTime is cleared before the command is queued, so one delayed restart queues one
    // map_restart.
    if (sv.restartTime && sv.time - sv.restartTime >= 0) {
        sv.restartTime = 0;
        Cbuf_AddText("map_restart 0\n");
        return;
    }

    // Publishing before the game frames and then clearing the flag sends several changes as one
    // configstring update.
    if (Cvar_ModifiedFlags & CVAR_SERVERINFO) {
        SV_SetConfigstring(CS_SERVERINFO, Cvar_InfoString(CVAR_SERVERINFO, nullptr));
        Cvar_ModifiedFlags &= ~(uint32_t)CVAR_SERVERINFO;
    }
    if (Cvar_ModifiedFlags & CVAR_SYSTEMINFO) {
        SV_SetConfigstring(CS_SYSTEMINFO, Cvar_InfoStringBig(CVAR_SYSTEMINFO, nullptr));
        Cvar_ModifiedFlags &= ~(uint32_t)CVAR_SYSTEMINFO;
    }

    int start = com_speeds->integer ? Sys_ElapsedMilliseconds() : 0;
    SV_CalcPings();
    if (com_dedicated->integer)
        SV_BotAiFrame(sv.time);

    // A residual of 20 with 8 ms steps runs two game frames and carries 4 over. Both clocks
    // advance before the module is called.
    while (sv.timeResidual >= frameMsec) {
        sv.timeResidual -= frameMsec;
        svs.time += frameMsec;
        sv.time += frameMsec;
        SV_GameRunFrame(sv.time);
    }
    if (com_speeds->integer)
        com_timeGame = Sys_ElapsedMilliseconds() - start;

    // Runs after the loop so that time-outs use the advanced svs.time; clients get one snapshot
    // pass however many game frames ran.
    SV_CheckTimeouts();
    SV_StartSnapshotFrame();
    SV_SendSnapshots();
    SV_SendHeartbeats();
}

// Returns the milliseconds the caller may wait before the next pass. 0 means more can go out at
// once, and 0x7fffffff that nothing is pending.
int SV_PaceDownloads(void) {
    int wait = SV_SendQueuedMessages();
    if (wait < 0)
        wait = 0x7fffffff;
    int rate = sv_dlRate ? sv_dlRate->integer : 0;
    if (rate <= 0) {
        // A negative rate is read as no limit.
        return SV_SendDownloadMessages() ? 0 : wait;
    }
    int now = Sys_ElapsedMilliseconds();
    int left = nextDownloadTime - now;
    if (left > 0)
        return left + 1 < wait ? left + 1 : wait;
    // Each message counts as 1024 bytes against a rate in units of 1024 bytes a second: 3 messages
    // at rate 100 pause for 30 ms. If sending took 2 of those, 28 remain.
    int sent = SV_SendDownloadMessages();
    if (!sent)
        return wait;
    // In 64 bits: a huge sv_dlRate must neither overflow nor divide by zero.
    int64_t pause = (int64_t)sent * 1024000 / ((int64_t)rate * 1024);
    int elapsed = Sys_ElapsedMilliseconds() - now;
    if (elapsed < pause - 1) {
        nextDownloadTime = now + (int)pause;
        int rest = (int)(pause - elapsed);
        return rest < wait ? rest : wait;
    }
    // The pause is already used up or nearly so; a short wait still separates the passes.
    nextDownloadTime = Sys_ElapsedMilliseconds() + 1;
    return wait < 2 ? wait : 2;
}
