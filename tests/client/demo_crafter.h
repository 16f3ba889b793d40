// Demo files made with the network layer's own message writer: records of an int32
// sequence, an int32 length and the message bytes, holding gamestate, snapshot and
// command messages written as a server writes them, and the damaged forms a demo
// from a downloaded pack may take (lengths that lie, cut bodies, bad opcodes,
// indexes and deltas).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "client/cl_local.h"

using DemoBytes = std::vector<uint8_t>;

// A server message: the reliable acknowledge, what writer adds, then svc_EOF unless
// the writer ends it itself (end = false).
template <typename F>
DemoBytes DemoMessage(F &&writer, bool end = true) {
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    MSG_WriteLong(&msg, 0);
    writer(&msg);
    if (end)
        MSG_WriteByte(&msg, svc_EOF);
    return DemoBytes(buffer, buffer + msg.cursize);
}

// The gamestate of the test map: configstrings 0 (mapname) and 1 (systeminfo), the
// extra ones given, and one baseline (entity 5, model 3).
DemoBytes DemoGamestate(const std::string &map, const std::vector<std::pair<int, std::string>> &extra = {});
// A snapshot at serverTime, delta against the message `delta` back (0: full), with
// entities numbered from 1 (full snapshots only) and an area mask of areamask bytes.
DemoBytes DemoSnapshot(int serverTime, int delta, int entities = 2, int areamask = 1);
// Entities from (number, model) pairs, in increasing numbers.
std::vector<entityState> DemoEntities(const std::vector<std::pair<int, int>> &numberAndModel);
// A snapshot whose entities go from `from` (the delta base's, empty for a full one)
// to `to`, merged by number as a server writes them; new ones from a zero baseline.
DemoBytes DemoSnapshot(int serverTime, int delta, const std::vector<entityState> &from,
                       const std::vector<entityState> &to);
// A reliable server command.
DemoBytes DemoCommand(int sequence, const std::string &text);

struct DemoFile {
    DemoBytes bytes;

    DemoFile &Int(int32_t value);
    DemoFile &Raw(const DemoBytes &data);
    // A record whose length field is the size of data.
    DemoFile &Record(int sequence, const DemoBytes &data) { return Record(sequence, (int)data.size(), data); }
    // A record whose length field says length, followed by data as it is.
    DemoFile &Record(int sequence, int length, const DemoBytes &data);
    DemoFile &End() { return Int(-1).Int(-1); }
    // The gamestate as record 0, then count snapshots 8 ms apart from 1000 ms (the
    // first full, the rest delta-coded), as records 1..count.
    DemoFile &Level(int count, int entities = 2);
    void Save(const std::string &path) const;
};
