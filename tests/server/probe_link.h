// The probe and a server in one process through the packet seam: every datagram is
// held until Pump, which hands each to its side (optionally losing some on the way).
#pragma once

#include <string>
#include <vector>

#include "probe.h"
#include "server_fixture.h"

struct Datagram {
    NetAddress to;
    std::vector<uint8_t> bytes;
};

NetAddress MakeAddress(uint8_t d, int port);

struct Link {
    NetAddress serverAddress = MakeAddress(1, 27960), probeAddress = MakeAddress(7, 27961);
    Probe probe;
    std::vector<Datagram> queue;
    int dropEvery = 0, toProbe = 0;   // lose every n-th server datagram
    int bytesToProbe = 0;

    static Link *current;
    static void Record(const NetAddress *to, const void *data, int length);

    explicit Link(int protocol = 71, const char *map = "srvtest");
    ~Link();
    void Pump();
    // One server frame of msec, the queued fragments, and a move from the probe.
    std::string Tick(int msec = 8, bool move = true);
    std::string Run(int frames, bool move = true);
    std::string ConnectActive();
    ServerClient *Slot() { return &svs.clients[0]; }
};
