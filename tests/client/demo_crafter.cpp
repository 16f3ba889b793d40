/*
 * Builds server messages as byte vectors and strings them into demo files for the tests. The
 * gamestate, snapshot and command builders pass DemoMessage a lambda that writes only the body,
 * since that helper adds the acknowledge in front and the closing svc_EOF. DemoFile appends the
 * results to its bytes in call order, and Save writes them out.
 */
#include "demo_crafter.h"

#include <filesystem>
#include <fstream>

DemoBytes DemoGamestate(const std::string &map, const std::vector<std::pair<int, std::string>> &extra) {
    return DemoMessage([&](msg_t *msg) {
        MSG_WriteByte(msg, svc_gamestate);
        MSG_WriteLong(msg, 0);   // server command sequence
        MSG_WriteByte(msg, svc_configstring);
        MSG_WriteShort(msg, 0);
        MSG_WriteBigString(msg, ("\\mapname\\" + map + "\\sv_hostname\\crafted").c_str());
        MSG_WriteByte(msg, svc_configstring);
        MSG_WriteShort(msg, 1);
        MSG_WriteBigString(msg, "\\sv_serverid\\31\\sv_cheats\\0");
        // Indexes go out unchecked, so a test can pass 1024 to reach the parser's configstring
        // limit.
        for (const auto &e : extra) {
            MSG_WriteByte(msg, svc_configstring);
            MSG_WriteShort(msg, e.first);
            MSG_WriteBigString(msg, e.second.c_str());
        }
        static const entityState nullState{};
        entityState base{};
        base.number = 5;
        base.modelindex = 3;
        MSG_WriteByte(msg, svc_baseline);
        MSG_WriteDeltaEntity(msg, &nullState, &base, true);
        // Ends the gamestate's own list; the two longs follow it, and DemoMessage then adds the
        // svc_EOF that ends the message.
        MSG_WriteByte(msg, svc_EOF);
        MSG_WriteLong(msg, 0);      // client number
        MSG_WriteLong(msg, 4242);   // checksum feed
    });
}

DemoBytes DemoSnapshot(int serverTime, int delta, int entities, int areamask) {
    return DemoMessage([&](msg_t *msg) {
        MSG_WriteByte(msg, svc_snapshot);
        MSG_WriteLong(msg, serverTime);
        MSG_WriteByte(msg, delta);
        MSG_WriteByte(msg, 0);   // flags
        // The size is written as given, with that many zero bytes after it, so 33 makes a mask the
        // parser refuses.
        MSG_WriteByte(msg, areamask);
        for (int i = 0; i < areamask; i++)
            MSG_WriteByte(msg, 0);
        playerState ps{};
        ps.commandTime = serverTime;
        MSG_WriteDeltaPlayerstate(msg, nullptr, &ps);
        static const entityState nullState{};
        // A delta snapshot lists no entities, which leaves those of its base unchanged.
        for (int i = 1; i <= entities && delta == 0; i++) {
            entityState e{};
            e.number = i;
            e.modelindex = 1;
            MSG_WriteDeltaEntity(msg, &nullState, &e, true);
        }
        // This number in place of an entity's ends the list, even an empty one.
        MSG_WriteBits(msg, ENTITYNUM_NONE, GENTITYNUM_BITS);
    });
}

std::vector<entityState> DemoEntities(const std::vector<std::pair<int, int>> &numberAndModel) {
    std::vector<entityState> out;
    for (const auto &nm : numberAndModel) {
        entityState e{};
        e.number = nm.first;
        e.modelindex = nm.second;
        out.push_back(e);
    }
    return out;
}

DemoBytes DemoSnapshot(int serverTime, int delta, const std::vector<entityState> &from,
                       const std::vector<entityState> &to) {
    return DemoMessage([&](msg_t *msg) {
        MSG_WriteByte(msg, svc_snapshot);
        MSG_WriteLong(msg, serverTime);
        MSG_WriteByte(msg, delta);
        MSG_WriteByte(msg, 0);
        MSG_WriteByte(msg, 0);   // no area mask
        playerState ps{};
        ps.commandTime = serverTime;
        MSG_WriteDeltaPlayerstate(msg, nullptr, &ps);
        static const entityState nullState{};
        size_t o = 0, n = 0;
        // Both lists must be in increasing number; a finished one counts as MAX_GENTITIES so the
        // other drains. From {1, 2} to {2, 3}: 1 is removed, 2 is delta-coded against its old
        // state, 3 is added from the zero state.
        while (o < from.size() || n < to.size()) {
            int oldNumber = o < from.size() ? from[o].number : MAX_GENTITIES;
            int newNumber = n < to.size() ? to[n].number : MAX_GENTITIES;
            if (oldNumber == newNumber)
                MSG_WriteDeltaEntity(msg, &from[o++], &to[n++], false);
            else if (newNumber < oldNumber)
                MSG_WriteDeltaEntity(msg, &nullState, &to[n++], true);
            else
                MSG_WriteDeltaEntity(msg, &from[o++], nullptr, true);
        }
        MSG_WriteBits(msg, ENTITYNUM_NONE, GENTITYNUM_BITS);
    });
}

DemoBytes DemoCommand(int sequence, const std::string &text) {
    return DemoMessage([&](msg_t *msg) {
        MSG_WriteByte(msg, svc_serverCommand);
        MSG_WriteLong(msg, sequence);
        MSG_WriteString(msg, text.c_str());
    });
}

DemoFile &DemoFile::Int(int32_t value) {
    // Low byte first on any host; the unsigned cast makes -1 come out as four 0xff bytes.
    for (int i = 0; i < 4; i++)
        bytes.push_back((uint8_t)((uint32_t)value >> (8 * i)));
    return *this;
}

DemoFile &DemoFile::Raw(const DemoBytes &data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
}

// The length is not compared with data, so 100 over 10 bytes gives a truncated record.
DemoFile &DemoFile::Record(int sequence, int length, const DemoBytes &data) { return Int(sequence).Int(length).Raw(data); }

DemoFile &DemoFile::Level(int count, int entities) {
    Record(0, DemoGamestate("cltest"));
    // Sequences must run without gaps, because delta 1 names the message just before; a count of 3
    // gives times 1000, 1008 and 1016.
    for (int i = 1; i <= count; i++)
        Record(i, DemoSnapshot(1000 + 8 * (i - 1), i == 1 ? 0 : 1, entities));
    return *this;
}

void DemoFile::Save(const std::string &path) const {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so the file can be played as soon
    // as Save returns.
    std::ofstream(path, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
}
