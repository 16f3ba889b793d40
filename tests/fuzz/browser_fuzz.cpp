// Replies and files the server browser reads from outside, chosen by the first byte:
//   0 "servercache.dat": 12 header bytes (the size field XOR the sound size, so zero
//     bytes mean a sound file) and the first entries; the rest of the file is zero
//   1 a master reply ("getserversResponse", or the extended form when bit 2 is set)
//     from the master that was asked
//   2 an "infoResponse" to a pending ping and to LAN discovery
//   3 a "statusResponse" to a pending status query
// Whatever the bytes, the counts stay inside the lists and every name is terminated.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "client/cl_local.h"
#include "core/engine_fixture.h"
#include "filesystem/filesystem.h"

namespace {

constexpr size_t FUZZ_MAX_INPUT = 65536;
constexpr int32_t CACHE_ARRAYS = (MAX_GLOBAL_SERVERS + MAX_OTHER_SERVERS) * (int32_t)sizeof(ServerBrowserEntry);

NetAddress Peer() {
    NetAddress a;
    memset(&a, 0, sizeof(a));
    a.type = NA_IP;
    a.ip[0] = 127;
    a.ip[3] = 1;
    a.port = BigShort(27950);
    return a;
}

void Check() {
    if (clb.numLocalServers < 0 || clb.numLocalServers > MAX_OTHER_SERVERS ||
        clb.numGlobalServers < -1 || clb.numGlobalServers > MAX_GLOBAL_SERVERS ||
        clb.numFavoriteServers < 0 || clb.numFavoriteServers > MAX_OTHER_SERVERS ||
        clb.numGlobalServerAddresses < 0 || clb.numGlobalServerAddresses > MAX_GLOBAL_SERVERS)
        abort();
    char info[MAX_INFO_STRING];
    for (int source = SB_LOCAL; source <= SB_FAVORITES; source++) {
        int n = CL_BrowserCount(source);
        for (int i = 0; i < n; i++) {
            const ServerBrowserEntry *e = CL_BrowserEntry(source, i);
            if (!memchr(e->hostName, 0, SB_NAME_LENGTH) || !memchr(e->mapName, 0, SB_NAME_LENGTH) ||
                !memchr(e->game, 0, SB_NAME_LENGTH))
                abort();
            CL_GetServerInfoString(source, i, info, sizeof(info));
        }
    }
}

void Cache(const uint8_t *data, size_t size) {
    std::vector<uint8_t> file(12 + CACHE_ARRAYS, 0);
    memcpy(file.data(), data, size < file.size() ? size : file.size());
    int32_t field;
    memcpy(&field, file.data() + 8, 4);
    field ^= CACHE_ARRAYS;
    memcpy(file.data() + 8, &field, 4);
    std::string path = std::string(FS_GetHomePath()) + "/" + FS_GetCurrentGameDir() + "/servercache.dat";
    std::ofstream(path, std::ios::binary).write((const char *)file.data(), (std::streamsize)file.size());
    LAN_LoadCachedServers();
}

void Deliver(int kind, const uint8_t *data, size_t size) {
    static const char *commands[] = {"getserversResponse", "getserversExtResponse", "infoResponse\n", "statusResponse\n"};
    std::string bytes = std::string("\xff\xff\xff\xff") + commands[kind] + std::string((const char *)data, size);
    std::vector<uint8_t> buffer(bytes.begin(), bytes.end());
    buffer.push_back(0);
    msg_t msg;
    MSG_InitRaw(&msg, buffer.data(), (int)buffer.size());
    msg.cursize = (int)bytes.size();
    MSG_BeginReadingRaw(&msg);
    MSG_ReadLong(&msg);
    if (kind >= 2)
        MSG_ReadStringLine(&msg);
    NetAddress from = Peer();
    switch (kind) {
    case 0:
    case 1:
        clb.askedMasters[0] = from;
        clb.numAskedMasters = 1;
        CL_ServerListResponse(&from, &msg, kind);
        break;
    case 2:
        clb.pingUpdateSource = SB_LOCAL;
        clb.pings[0].address = from;
        clb.pings[0].start = 0;
        clb.pings[0].time = 0;
        CL_ServerInfoPacket(&from, &msg);
        msg.readcount = 0;
        MSG_BeginReadingRaw(&msg);
        MSG_ReadLong(&msg);
        MSG_ReadStringLine(&msg);
        CL_ServerInfoPacket(&from, &msg);   // the slot answered: now a LAN reply
        break;
    case 3:
        clb.statuses[0].address = from;
        clb.statuses[0].print = 1;
        CL_ServerStatusResponse(&from, &msg);
        if (!memchr(clb.statuses[0].string, 0, sizeof(clb.statuses[0].string)))
            abort();
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > FUZZ_MAX_INPUT)
        return 0;
    StartEngine();
    static char printed[8192];
    Com_BeginRedirect(printed, sizeof(printed), [](const char *) {});
    memset(&clb, 0, sizeof(clb));
    clb.numGlobalServers = -1;
    int kind = data[0] & 3;
    RaisesDrop([&] {
        if (kind == 0)
            Cache(data + 1, size - 1);
        else if (kind == 1)
            Deliver((data[0] >> 2) & 1, data + 1, size - 1);
        else
            Deliver(kind, data + 1, size - 1);
        Check();
    });
    Com_EndRedirect();
    return 0;
}
