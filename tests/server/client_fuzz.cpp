// Arbitrary client packets into a running server with one connected probe: the first
// byte chooses an in-band payload behind the probe's valid channel header, an
// out-of-band request, or a raw datagram from the probe's address. The server must
// neither crash nor drop the level, and must go on serving the probe (reconnected
// when the input legitimately ended its slot).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "probe_link.h"

namespace {

Link *link;

void Fail(const char *what) {
    fprintf(stderr, "client_fuzz: %s\n", what);
    abort();
}

void Reconnect() {
    delete link;
    link = new Link();
    link->ConnectActive();
    if (link->Slot()->state != CS_ACTIVE)
        Fail("the probe does not get back in");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started;
    if (!started) {
        started = true;
        ServerTestStart();
        Cvar_Set("sv_timeout", "200");
        Reconnect();
    }
    if (size < 1)
        return 0;
    // What the probe keeps of earlier inputs would only grow.
    link->probe.serverCommands.clear();
    link->probe.printed.clear();
    std::vector<uint8_t> payload(data + 1, data + size);
    static bool dropped;
    dropped = false;
    static int mode;
    mode = data[0] % 3;
    static std::vector<uint8_t> *bytes;
    bytes = &payload;
    dropped = RaisesDrop([] {
        if (mode == 0) {
            link->probe.SendRaw(*bytes);
        } else if (mode == 1) {
            std::vector<uint8_t> oob = {0xff, 0xff, 0xff, 0xff};
            oob.insert(oob.end(), bytes->begin(), bytes->end());
            Sys_HostDeliverPacket(&link->probeAddress, oob.data(), (int)oob.size());
        } else {
            Sys_HostDeliverPacket(&link->probeAddress, bytes->data(), (int)bytes->size());
        }
        link->Pump();
        link->Run(2);
    });
    if (dropped || sv.state != SERVER_RUNNING)
        Fail("a client packet brought the level down");
    if (link->Slot()->state != CS_ACTIVE || link->probe.state != PROBE_ACTIVE)
        Reconnect();
    int before = link->probe.snapshots;
    link->Run(3);
    if (link->probe.snapshots == before)
        Fail("the probe is no longer served");
    return 0;
}
