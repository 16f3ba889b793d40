// Reads a stream of delta-coded entities, player states, user commands and
// strings from arbitrary bytes, as a client or server would from a packet.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/net.h"
#include "net_test_core.h"

namespace {
struct DeltaFuzz {
    msg_t *msg;
    entityState base, ent;
    playerState ps;
    UserCommand cmd;
};

void ReadStream(void *p) {
    DeltaFuzz *f = static_cast<DeltaFuzz *>(p);
    msg_t *msg = f->msg;
    int32_t key = MSG_ReadLong(msg);
    for (int i = 0; i < 512 && msg->readcount <= msg->cursize; i++) {
        switch (MSG_ReadBits(msg, 2)) {
        case 0: {
            int number = MSG_ReadBits(msg, GENTITYNUM_BITS);
            MSG_ReadDeltaEntity(msg, &f->base, &f->ent, number);
            break;
        }
        case 1: MSG_ReadDeltaPlayerstate(msg, (i & 1) ? &f->ps : nullptr, &f->ps); break;
        case 2: MSG_ReadDeltaUsercmdKey(msg, key, &f->cmd, &f->cmd); break;
        case 3: MSG_ReadString(msg); MSG_ReadAngle16(msg); break;
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    NetTest_InitCore();
    if (size > size_t(MAX_MSGLEN))
        size = MAX_MSGLEN;
    // An exact-size copy, so any read past the received bytes is caught.
    uint8_t *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (size)
        memcpy(copy, data, size);
    msg_t msg;
    MSG_Init(&msg, copy, int(size));
    msg.cursize = int(size);
    static DeltaFuzz f;
    memset(&f, 0, sizeof(f));
    f.msg = &msg;
    std::string error;
    NetTest_RunCatching(ReadStream, &f, &error);
    free(copy);
    return 0;
}
