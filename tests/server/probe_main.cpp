// The probe as its own program over real UDP: srvprobe HOST:PORT PROTOCOL SECONDS [DROPSIM].
// Connects (retrying while the server starts), stays active for 100 snapshots
// sending moves and one client command, disconnects, and prints its transcript
// ("probe: active" once it got there). SECONDS bounds the whole run; DROPSIM loses
// that percentage of what arrives (net_dropsim).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/engine_fixture.h"
#include "core/sys.h"
#include "probe.h"

static Probe probe;

static void Receive(const NetAddress *from, msg_t *msg) { probe.Packet(from, msg); }

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: srvprobe HOST:PORT PROTOCOL SECONDS [DROPSIM]\n");
        return 2;
    }
    StartEngine();
    Cvar_Set("net_port", "27990");
    Cvar_Set("net_enabled", "1");
    NET_Init();
    NET_SetPacketHandlers(Receive, Receive);
    if (argc > 4)
        Cvar_Set("net_dropsim", argv[4]);
    if (!NET_StringToAdr(argv[1], &probe.server, NA_IP)) {
        fprintf(stderr, "probe: bad address %s\n", argv[1]);
        return 2;
    }
    probe.protocol = atoi(argv[2]);
    int until = Sys_ElapsedMilliseconds() + atoi(argv[3]) * 1000;
    int lastTry = -100000, lastMove = 0;
    bool said = false;
    while (Sys_ElapsedMilliseconds() - until < 0) {
        if (said && probe.snapshots > 100 && probe.reliableAcknowledge >= probe.reliableSequence)
            break;
        NET_Sleep(5, 0);
        int now = Sys_ElapsedMilliseconds();
        if (probe.state == PROBE_IDLE || ((probe.state == PROBE_CHALLENGING || probe.state == PROBE_CONNECTING) &&
                                          now - lastTry > 1000)) {
            probe.state = PROBE_IDLE;
            probe.Connect();
            lastTry = now;
        }
        if (probe.state >= PROBE_CONNECTED && probe.state != PROBE_GONE && now - lastMove >= 8) {
            if (probe.state == PROBE_ACTIVE && probe.snapshots > 20 && !said) {
                probe.SendCommand("yg_hello");
                said = true;
            }
            probe.SendMove(probe.state >= PROBE_PRIMED ? 1 : 0);
            lastMove = now;
        }
    }
    if (probe.state == PROBE_ACTIVE)
        printf("probe: active\n");
    // Losing a fifth of what arrives, both copies of the command are lost in one run
    // of twenty-five; a dozen make that never.
    probe.Disconnect(argc > 4 && atoi(argv[4]) > 0 ? 12 : 2);
    NET_Sleep(50, 0);
    printf("%s", probe.Transcript().c_str());
    fflush(stdout);
    NET_Shutdown();
    return probe.state == PROBE_GONE && probe.snapshots > 0 ? 0 : 1;
}
