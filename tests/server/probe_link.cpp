/*
 * Joins a server and a probe in one process by queueing outgoing datagrams and handing them across
 * on request. The constructor sets the clock, installs the recorder and starts the level; each
 * Tick then runs a server frame, pumps, sends a move and pumps again. Record is static and finds
 * its Link through current, so only one Link can be in use at a time.
 */
#include "probe_link.h"

#include <cstring>

#include "platform/posix/sys_host.h"

NetAddress MakeAddress(uint8_t d, int port) {
    NetAddress n = {};
    n.type = NA_IP;
    n.ip[0] = 198, n.ip[1] = 51, n.ip[2] = 100, n.ip[3] = d;
    n.port = (uint16_t)BigShort((short)port);
    return n;
}

Link *Link::current;

void Link::Record(const NetAddress *to, const void *data, int length) {
    current->queue.push_back({*to, std::vector<uint8_t>((const uint8_t *)data, (const uint8_t *)data + length)});
}

Link::Link(int protocol, const char *map) {
    // Each Link starts 1000000 ms after the previous one did (81000000, then 82000000), so time
    // does not step back between Links that run for less than that.
    static int now = 80000000;
    now += 1000000;
    Sys_HostDriveClock(now);
    current = this;
    Sys_HostRecordPackets(Record);
    Cvar_Set("vm_game", "0");
    Command(std::string("map ") + map);
    probe.server = serverAddress;
    probe.protocol = protocol;
}

Link::~Link() {
    StopLevel();
    // The recorder comes off before current is cleared, because Record dereferences current
    // unchecked.
    Sys_HostRecordPackets(nullptr);
    Sys_HostReleaseClock();
    current = nullptr;
}

void Link::Pump() {
    for (int round = 0; round < 64 && !queue.empty(); round++) {
        std::vector<Datagram> batch;
        // Delivery can queue replies; swapping first keeps them out of the vector being walked and
        // leaves them for the next round.
        batch.swap(queue);
        for (Datagram &d : batch) {
            if (NET_CompareAdr(&d.to, &probeAddress)) {
                toProbe++;
                // Lost datagrams count too: with dropEvery 3, the 3rd, 6th and 9th vanish.
                if (dropEvery && toProbe % dropEvery == 0)
                    continue;
                bytesToProbe += (int)d.bytes.size();
                static uint8_t buffer[MAX_MSGLEN];
                msg_t msg;
                MSG_Init(&msg, buffer, sizeof(buffer));
                memcpy(buffer, d.bytes.data(), d.bytes.size());
                msg.cursize = (int)d.bytes.size();
                probe.Packet(&serverAddress, &msg);
            } else {
                Sys_HostDeliverPacket(&probeAddress, d.bytes.data(), (int)d.bytes.size());
            }
        }
    }
}

std::string Link::Tick(int msec, bool move) {
    PrintCapture capture;
    Sys_HostAdvanceClock(msec);
    SV_RunFrame(msec);
    for (int i = 0; i < 16 && SV_SendQueuedMessages() == 0; i++)
        ;
    Pump();
    if (move)
        probe.SendMove(2);
    Pump();
    return capture.text();
}

std::string Link::Run(int frames, bool move) {
    std::string out;
    for (int i = 0; i < frames; i++)
        out += Tick(8, move);
    return out;
}

std::string Link::ConnectActive() {
    probe.Connect();
    Pump();
    return Run(20);
}
