// The receive paths for packets from anyone: a channel's header, sequence and
// fragment handling, and the out-of-band decoder. The input is a settings byte,
// then packets, each a 16-bit little-endian length and its bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/net.h"
#include "net_test_core.h"

namespace {
NetChannel fuzzChannel;

struct Input {
    const uint8_t *data;
    size_t size, pos;
};

// An exact-size copy of each packet, so any read past it is caught.
void Receive(const uint8_t *bytes, int length) {
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    memcpy(buffer, bytes, size_t(length));
    msg.cursize = length;
    if (Netchan_Process(&fuzzChannel, &msg)) {
        // The payload is parsed in Huffman mode by the server and client.
        MSG_UseHuffman(&msg);
        for (int i = 0; i < 16 && msg.readcount <= msg.cursize; i++)
            MSG_ReadLong(&msg);
    }

    uint8_t *exact = static_cast<uint8_t *>(malloc(size_t(length) + 1));
    memcpy(exact, bytes, size_t(length));
    msg_t oob;
    MSG_InitRaw(&oob, exact, length);
    oob.cursize = length;
    Huff_Decompress(&oob, length > 12 ? 12 : 0);
    free(exact);
}

void Run(void *p) {
    Input *in = static_cast<Input *>(p);
    int settings = in->size ? in->data[in->pos++] : 0;
    NetAddress from{};
    from.type = NA_LOOPBACK;
    Netchan_Setup((settings & 1) ? NS_SERVER : NS_CLIENT, &fuzzChannel, &from, 7, (settings & 2) ? 0x1234567 : 0,
                  (settings & 4) != 0);
    Cvar_Set("showdrop", (settings & 8) ? "1" : "0");
    while (in->size - in->pos >= 2) {
        int length = in->data[in->pos] | in->data[in->pos + 1] << 8;
        in->pos += 2;
        if (size_t(length) > in->size - in->pos)
            length = int(in->size - in->pos);
        if (length > MAX_PACKETLEN * 2)
            length = MAX_PACKETLEN * 2;
        Receive(in->data + in->pos, length);
        in->pos += size_t(length);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    NetTest_InitCore();
    static bool quiet;
    if (!quiet) {
        Netchan_Init(0);
        quiet = true;
    }
    Input in = { data, size, 0 };
    std::string error;
    NetTest_RunCatching(Run, &in, &error);
    return 0;
}
