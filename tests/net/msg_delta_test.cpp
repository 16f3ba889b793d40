// Delta coding: golden bit strings for the field-table edge cases, the wire-side
// errors, randomized round trips of the three records with and without a key, and
// entity deltas against a bit-at-a-time reference at every capacity and every cut.
#include "bit_reference.h"
#include "net_test_support.h"

#include <cmath>
#include <limits>

namespace {

struct DeltaTest : ::testing::Test {
    void SetUp() override { NetTest_InitCore(); }
    uint8_t buf[MAX_MSGLEN];
    msg_t msg;
    void Begin() { MSG_Init(&msg, buf, sizeof(buf)); }
    void Rewind() { msg.bit = 0; msg.readcount = 0; }
};

std::string Zeros(int n) { return std::string(size_t(n), '0'); }

TEST_F(DeltaTest, EntityGoldenBits) {
    entityState a{}, b{};
    a.number = b.number = 37;

    Begin();
    MSG_WriteDeltaEntity(&msg, &a, &b, false);
    EXPECT_EQ(msg.bit, 0);

    Begin();
    MSG_WriteDeltaEntity(&msg, &a, &b, true);
    EXPECT_EQ(BitString(msg), HuffField(37, 10) + "0" "0");

    Begin();
    MSG_WriteDeltaEntity(&msg, &a, nullptr, false);
    EXPECT_EQ(BitString(msg), HuffField(37, 10) + "1");

    Begin();
    MSG_WriteDeltaEntity(&msg, nullptr, nullptr, false);
    EXPECT_EQ(msg.bit, 0);

    b.frame = 9;   // row 50 only
    Begin();
    MSG_WriteDeltaEntity(&msg, &a, &b, false);
    EXPECT_EQ(BitString(msg), HuffField(37, 10) + "0" "1" + HuffField(51, 8) + Zeros(50) +
                                  "1" "1" + HuffField(9, 16));

    // Float encodings on pos.trBase[0] (row 1).
    struct FloatCase { const char *id; float from, to; std::string bits; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const FloatCase cases[] = {
        { "3.0", 0.0f, 3.0f, "1" "1" "0" + HuffField(4099, 13) },
        { "3.5", 0.0f, 3.5f, "1" "1" "1" + HuffFloat(3.5f) },
        { "5000", 0.0f, 5000.0f, "1" "1" "1" + HuffFloat(5000.0f) },
        { "-4096", 0.0f, -4096.0f, "1" "1" "0" + HuffField(0, 13) },
        { "4095", 0.0f, 4095.0f, "1" "1" "0" + HuffField(8191, 13) },
        { "-4097", 0.0f, -4097.0f, "1" "1" "1" + HuffFloat(-4097.0f) },
        { "0 to -0", 0.0f, -0.0f, "1" "0" },
        { "NaN", 1.0f, nan, "1" "0" },
        { "huge", 0.0f, 3e38f, "1" "1" "1" + HuffFloat(3e38f) },
    };
    for (const FloatCase &c : cases) {
        SCOPED_TRACE(c.id);
        entityState f{}, t{};
        f.number = t.number = 37;
        f.pos.trBase[0] = c.from;
        t.pos.trBase[0] = c.to;
        Begin();
        MSG_WriteDeltaEntity(&msg, &f, &t, false);
        EXPECT_EQ(BitString(msg), HuffField(37, 10) + "0" "1" + HuffField(2, 8) + "0" + c.bits);
    }
}

TEST_F(DeltaTest, EntityReadEdgesAndErrors) {
    entityState from{}, to;
    from.number = 5;
    from.eType = 3;
    from.origin[1] = 12.0f;

    // Removed: number 1023, everything else zero.
    Begin();
    MSG_WriteDeltaEntity(&msg, &from, nullptr, false);
    Rewind();
    memset(&to, 0x55, sizeof(to));
    EXPECT_EQ(MSG_ReadBits(&msg, GENTITYNUM_BITS), 5);
    MSG_ReadDeltaEntity(&msg, &from, &to, 5);
    entityState removed{};
    removed.number = ENTITYNUM_NONE;
    EXPECT_EQ(memcmp(&to, &removed, sizeof(to)), 0);

    // No delta: a copy of from with the given number.
    Begin();
    MSG_WriteBits(&msg, 0, 1);
    MSG_WriteBits(&msg, 0, 1);
    Rewind();
    MSG_ReadDeltaEntity(&msg, &from, &to, 9);
    EXPECT_EQ(to.number, 9);
    EXPECT_EQ(to.eType, 3);
    EXPECT_EQ(to.origin[1], 12.0f);

    struct ErrCase { const char *id; int lc; bool cut; int number; const char *text; };
    const ErrCase cases[] = {
        { "lc 52", 52, false, 5, "invalid entityState field count" },
        { "lc 255", 255, false, 5, "invalid entityState field count" },
        { "short message", 3, true, 5, "invalid entityState field count" },
        { "number 1024", 1, false, 1024, "Bad delta entity number: 1024" },
        { "number -1", 1, false, -1, "Bad delta entity number: -1" },
    };
    for (const ErrCase &c : cases) {
        SCOPED_TRACE(c.id);
        Begin();
        MSG_WriteBits(&msg, 0, 1);
        MSG_WriteBits(&msg, 1, 1);
        MSG_WriteBits(&msg, c.lc, 8);
        Rewind();
        if (c.cut)
            msg.cursize = 0;
        std::string err;
        EXPECT_TRUE(CatchError([&] { MSG_ReadDeltaEntity(&msg, &from, &to, c.number); }, &err));
        EXPECT_EQ(err, c.text);
    }
    entityState bad{};
    bad.number = 1024;
    std::string err;
    Begin();
    EXPECT_TRUE(CatchError([&] { MSG_WriteDeltaEntity(&msg, &from, &bad, true); }, &err));
    EXPECT_EQ(err, "MSG_WriteDeltaEntity: Bad entity number: 1024");
}

TEST_F(DeltaTest, PlayerGoldenBitsAndErrors) {
    playerState a{}, b{};
    b.ammo[3] = 77;
    Begin();
    MSG_WriteDeltaPlayerstate(&msg, &a, &b);
    EXPECT_EQ(BitString(msg), HuffField(0, 8) + "1" "0" "0" "1" + HuffField(0x0008, 16) +
                                  HuffField(77, 16) + "0");

    // A null from is a player state of zeros.
    b.origin[2] = -3.0f;
    b.weaponTime = -2;
    b.powerups[15] = 123456789;
    Begin();
    MSG_WriteDeltaPlayerstate(&msg, &a, &b);
    std::string withZeros = BitString(msg);
    Begin();
    MSG_WriteDeltaPlayerstate(&msg, nullptr, &b);
    EXPECT_EQ(BitString(msg), withZeros);
    playerState out;
    Rewind();
    MSG_ReadDeltaPlayerstate(&msg, nullptr, &out);
    EXPECT_EQ(memcmp(&out, &b, sizeof(b)), 0);

    // Whole-number floats take 13 bits, others 32; no zero bit in player deltas.
    playerState f{}, t{};
    t.origin[0] = 0.25f;   // row 1
    Begin();
    MSG_WriteDeltaPlayerstate(&msg, &f, &t);
    EXPECT_EQ(BitString(msg), HuffField(2, 8) + "0" "1" "1" + HuffFloat(0.25f) + "0");
    t.origin[0] = -0.0f;
    Begin();
    MSG_WriteDeltaPlayerstate(&msg, &f, &t);
    EXPECT_EQ(BitString(msg), HuffField(2, 8) + "0" "1" "0" + HuffField(4096, 13) + "0");

    for (int lc : {49, 200}) {
        Begin();
        MSG_WriteBits(&msg, lc, 8);
        Rewind();
        std::string err;
        EXPECT_TRUE(CatchError([&] { MSG_ReadDeltaPlayerstate(&msg, &a, &out); }, &err));
        EXPECT_EQ(err, "invalid playerState field count");
    }
    // Array entries past the end read as -1.
    Begin();
    MSG_WriteDeltaPlayerstate(&msg, &a, &b);
    msg.cursize = 2;
    Rewind();
    MSG_ReadDeltaPlayerstate(&msg, &a, &out);
    EXPECT_EQ(out.ammo[3], -1);
    EXPECT_EQ(out.powerups[15], -1);
}

TEST_F(DeltaTest, UserCommandGoldenBitsAndKey) {
    UserCommand a{}, b{};
    a.serverTime = 1000;

    b.serverTime = 1255;
    Begin();
    MSG_WriteDeltaUsercmdKey(&msg, 0, &a, &b);
    EXPECT_EQ(BitString(msg), "1" + HuffField(255, 8) + "0");

    b.serverTime = 1256;
    Begin();
    MSG_WriteDeltaUsercmdKey(&msg, 0, &a, &b);
    EXPECT_EQ(BitString(msg), "0" + HuffField(1256, 32) + "0");

    b.serverTime = 999;   // older than its predecessor
    Begin();
    MSG_WriteDeltaUsercmdKey(&msg, 0, &a, &b);
    EXPECT_EQ(BitString(msg), "0" + HuffField(999, 32) + "0");

    // -128 arrives as -127; a -128 kept from the predecessor stays.
    b = a;
    b.serverTime = 1010;
    b.forwardmove = -128;
    UserCommand out;
    Begin();
    MSG_WriteDeltaUsercmdKey(&msg, 0x1234, &a, &b);
    Rewind();
    MSG_ReadDeltaUsercmdKey(&msg, 0x1234, &a, &out);
    EXPECT_EQ(out.forwardmove, -127);
    UserCommand c = b;
    c.serverTime = 1020;
    c.rightmove = 5;
    Begin();
    MSG_WriteDeltaUsercmdKey(&msg, 0, &b, &c);
    Rewind();
    MSG_ReadDeltaUsercmdKey(&msg, 0, &b, &out);
    EXPECT_EQ(out.forwardmove, -128);
    EXPECT_EQ(out.rightmove, 5);

    // The key: fields come back only with the same key.
    c.angles[1] = 4000;
    c.buttons = 0x41;
    Begin();
    MSG_WriteDeltaUsercmdKey(&msg, 0x5EED, &b, &c);
    Rewind();
    MSG_ReadDeltaUsercmdKey(&msg, 0x5EEE, &b, &out);
    EXPECT_NE(out.angles[1], 4000);
    EXPECT_EQ(out.serverTime, 1020);   // the time is not keyed
    Rewind();
    MSG_ReadDeltaUsercmdKey(&msg, 0x5EED, &b, &out);
    EXPECT_EQ(memcmp(&out, &c, sizeof(c)), 0);

    // A 32-bit keyed field: the mask must not overflow.
    Begin();
    MSG_WriteDeltaKey(&msg, -1, 0, 0x12345678, 32);
    Rewind();
    EXPECT_EQ(MSG_ReadDeltaKey(&msg, -1, 0, 32), 0x12345678);
}

TEST_F(DeltaTest, HashKey) {
    EXPECT_EQ(MSG_HashKey("", 32), 0);
    EXPECT_EQ(MSG_HashKey("ab", 0), 0);
    EXPECT_EQ(MSG_HashKey("ab", -5), 0);
    EXPECT_EQ(MSG_HashKey("ab", 32), 0x5B11);   // 119*'a' + 120*'b' = 0x5B07, folded
    std::string longText(40, 'q');
    EXPECT_EQ(MSG_HashKey(longText.c_str(), 32), MSG_HashKey(longText.substr(0, 32).c_str(), 32));
    EXPECT_NE(MSG_HashKey(longText.c_str(), 33), MSG_HashKey(longText.c_str(), 32));
    EXPECT_EQ(MSG_HashKey("a%b\x80\xff", 32), MSG_HashKey("a.b..", 32));
    // Long texts overflow 32 bits; the fold shifts arithmetically.
    std::string high(32, '\x7e');
    int32_t h = MSG_HashKey(high.c_str(), 32);
    uint32_t sum = 0;
    for (int i = 0; i < 32; i++)
        sum += uint32_t(119 + i) * 0x7e;
    int32_t s = int32_t(sum);
    EXPECT_EQ(h, s ^ (s >> 10) ^ (s >> 20));
}

// ---------------------------------------------------------------------------
// Randomized round trips: what is written is what is read, bit for bit.
// ---------------------------------------------------------------------------
float RandomFloat(std::mt19937 &rng) {
    switch (rng() % 4) {
    case 0: return float(int(rng() % 8192) - 4096);
    case 1: return float(int(rng() % 200000) - 100000) / 7.0f;
    case 2: return 0.0f;
    default: {
        uint32_t w = rng();
        float f;
        memcpy(&f, &w, 4);
        // -0.0 and NaN deliberately travel as 0.0; keep them out of the exact check.
        return (f != f || (f == 0.0f)) ? 1.0f : f;
    }
    }
}

int32_t RandomInt(std::mt19937 &rng, int bits) {
    int n = bits < 0 ? -bits : bits;
    uint32_t v = rng();
    if (n < 32)
        v &= (1u << n) - 1;
    if (bits < 0 && (v & (1u << (n - 1))))
        v |= ~((1u << n) - 1);
    return (rng() % 3 == 0) ? 0 : int32_t(v);
}

template <class R> void RandomizeFields(std::mt19937 &rng, R *r, const NetField *fields, int count, int changes) {
    for (int k = 0; k < changes; k++) {
        const NetField &f = fields[rng() % count];
        int32_t w;
        if (f.bits == 0) {
            float v = RandomFloat(rng);
            memcpy(&w, &v, 4);
        } else {
            w = RandomInt(rng, f.bits);
        }
        memcpy(reinterpret_cast<uint8_t *>(r) + f.offset, &w, 4);
    }
}

TEST_F(DeltaTest, RandomizedEntityRoundTrips) {
    const uint32_t seed = TestSeed();
    for (int round = 0; round < 500; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::mt19937 rng(seed + round);
        entityState base{}, states[16];
        base.number = rng() % MAX_GENTITIES;
        RandomizeFields(rng, &base, entityStateFields, ENTITY_FIELD_COUNT, 30);
        Begin();
        for (entityState &s : states) {
            s = base;
            RandomizeFields(rng, &s, entityStateFields, ENTITY_FIELD_COUNT, rng() % 8);
            MSG_WriteDeltaEntity(&msg, &base, &s, true);
        }
        ASSERT_FALSE(msg.overflowed);
        Rewind();
        for (const entityState &s : states) {
            entityState out;
            int number = MSG_ReadBits(&msg, GENTITYNUM_BITS);
            ASSERT_EQ(number, base.number);
            MSG_ReadDeltaEntity(&msg, &base, &out, number);
            ASSERT_EQ(memcmp(&out, &s, sizeof(s)), 0);
        }
        ASSERT_LE(msg.readcount, msg.cursize);
    }
}

// Far from the buffer's end an entity is coded in registers, near it field by field:
// the bits, what lies past maxsize, and what reads back must not depend on where.
TEST_F(DeltaTest, EntityCodingAlikeAtAnyDistanceFromTheEnd) {
    const uint32_t seed = TestSeed();
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::mt19937 rng(seed + round);
        entityState from{}, to{};
        from.number = to.number = rng() % MAX_GENTITIES;
        RandomizeFields(rng, &from, entityStateFields, ENTITY_FIELD_COUNT, 20);
        to = from;
        RandomizeFields(rng, &to, entityStateFields, ENTITY_FIELD_COUNT, 1 + rng() % 51);
        int lead = rng() % 13;  // start at any bit of a byte

        Begin();
        MSG_WriteBits(&msg, 0x5a5, lead ? lead : 1);
        MSG_WriteDeltaEntity(&msg, &from, &to, true);
        std::string roomy = BitString(msg);
        int bytes = msg.cursize;

        for (int size : {bytes, bytes + 3, bytes + 9}) {
            SCOPED_TRACE(size);
            static uint8_t tight[MAX_MSGLEN + 16];
            memset(tight, 0xAA, sizeof(tight));
            msg_t m;
            MSG_Init(&m, tight, size);
            MSG_WriteBits(&m, 0x5a5, lead ? lead : 1);
            MSG_WriteDeltaEntity(&m, &from, &to, true);
            ASSERT_FALSE(m.overflowed);
            EXPECT_EQ(BitString(m), roomy);
            EXPECT_EQ(m.cursize, bytes);
            for (int i = size; i < size + 16; i++)
                ASSERT_EQ(tight[i], 0xAA) << "byte " << i << " past the buffer";
            m.bit = 0;
            m.readcount = 0;
            MSG_ReadBits(&m, lead ? lead : 1);
            entityState out;
            MSG_ReadDeltaEntity(&m, &from, &out, MSG_ReadBits(&m, GENTITYNUM_BITS));
            EXPECT_EQ(memcmp(&out, &to, sizeof(to)), 0);
            EXPECT_EQ(m.bit, int(roomy.size()));
        }
    }
}

TEST_F(DeltaTest, RandomizedPlayerRoundTrips) {
    const uint32_t seed = TestSeed();
    for (int round = 0; round < 500; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::mt19937 rng(seed + round);
        playerState from{}, to;
        RandomizeFields(rng, &from, playerStateFields, PLAYER_FIELD_COUNT, 30);
        to = from;
        RandomizeFields(rng, &to, playerStateFields, PLAYER_FIELD_COUNT, rng() % 10);
        for (int32_t *arr : {to.stats, to.persistant, to.ammo})
            if (rng() & 1)
                arr[rng() % 16] = int16_t(rng());
        if (rng() & 1)
            to.powerups[rng() % 16] = int32_t(rng());
        Begin();
        MSG_WriteDeltaPlayerstate(&msg, (round & 1) ? &from : nullptr, &to);
        Rewind();
        playerState out;
        MSG_ReadDeltaPlayerstate(&msg, (round & 1) ? &from : nullptr, &out);
        // Untransmitted words come from from (zeros without one).
        playerState expect = to;
        const playerState &src = (round & 1) ? from : playerState{};
        expect.moduleOnly0 = src.moduleOnly0;
        memcpy(expect.moduleOnly, src.moduleOnly, sizeof(expect.moduleOnly));
        ASSERT_EQ(memcmp(&out, &expect, sizeof(out)), 0);
    }
}

TEST_F(DeltaTest, RandomizedUserCommandRoundTrips) {
    const uint32_t seed = TestSeed();
    for (int round = 0; round < 300; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::mt19937 rng(seed + round);
        int32_t key = (round & 1) ? int32_t(rng()) : 0;
        UserCommand cmds[32] = {};
        cmds[0].serverTime = int32_t(rng());
        Begin();
        for (int i = 1; i < 32; i++) {
            UserCommand &c = cmds[i];
            c = cmds[i - 1];
            c.serverTime += (rng() % 4) ? int32_t(rng() % 300) : int32_t(rng());
            if (rng() & 1) c.angles[rng() % 3] = int32_t(rng() & 0xffff);
            if (rng() & 1) c.buttons = int32_t(rng() & 0xffff);
            if (rng() & 1) c.weapon = uint8_t(rng());
            int8_t *moves[3] = {&c.forwardmove, &c.rightmove, &c.upmove};
            if (rng() & 1) {
                int8_t m = int8_t(rng());
                *moves[rng() % 3] = m == -128 ? -127 : m;
            }
            MSG_WriteDeltaUsercmdKey(&msg, key, &cmds[i - 1], &c);
        }
        Rewind();
        UserCommand prev = cmds[0];
        for (int i = 1; i < 32; i++) {
            UserCommand out;
            MSG_ReadDeltaUsercmdKey(&msg, key, &prev, &out);
            ASSERT_EQ(memcmp(&out, &cmds[i], sizeof(out)), 0) << "command " << i;
            prev = out;
        }
    }
}

} // namespace

namespace {

// The client's diagnostics while reading: one line per record.
TEST_F(DeltaTest, ShownetLines) {
    entityState a{}, b{};
    a.number = b.number = 7;
    b.eType = 3;
    playerState p{}, q{};
    q.stats[2] = 5;
    Begin();
    MSG_WriteDeltaEntity(&msg, &a, &b, false);
    MSG_WriteDeltaEntity(&msg, &a, nullptr, false);
    MSG_WriteDeltaPlayerstate(&msg, &p, &q);
    Rewind();
    Cvar_Set("cl_shownet", "4");
    PrintCapture cap;
    entityState out;
    playerState pout;
    MSG_ReadDeltaEntity(&msg, &a, &out, MSG_ReadBits(&msg, GENTITYNUM_BITS));
    MSG_ReadDeltaEntity(&msg, &a, &out, MSG_ReadBits(&msg, GENTITYNUM_BITS));
    MSG_ReadDeltaPlayerstate(&msg, &p, &pout);
    Cvar_Set("cl_shownet", "0");
    std::string text = cap.text();
    EXPECT_NE(text.find(": #7   eType:3  ("), std::string::npos) << text;
    EXPECT_NE(text.find(": #7   remove\n"), std::string::npos) << text;
    EXPECT_NE(text.find(": playerstate PS_STATS  ("), std::string::npos) << text;

    PrintCapture quiet;
    Cmd_ExecuteString("changeVectors");   // nothing counts into its counters
    EXPECT_EQ(quiet.text(), "");
}

} // namespace

// ---------------------------------------------------------------------------
// Against the bit-at-a-time reference: the same bytes (stale ones before and
// after the written bits included), the same overflow, and on reading the same
// records, positions and errors, however the message is cut.
// ---------------------------------------------------------------------------
namespace {

// Values at the edges of each coding: whole floats at and past the 13-bit range,
// the zero forms, integers wider than their row.
int32_t EdgeWord(std::mt19937 &rng, const NetField &f) {
    if (f.bits != 0) {
        switch (rng() % 4) {
        case 0: return 0;
        case 1: return int32_t(rng());   // bits above the width are not sent
        default: return RandomInt(rng, f.bits);
        }
    }
    static const float edges[] = {0.0f, -0.0f, 1.0f, 3.0f, 3.5f, -4096.0f, 4095.0f, -4097.0f, 4096.0f,
                                  5000.0f, 0.25f, 1e-40f, 3e38f, -1.0f};
    float v;
    switch (rng() % 3) {
    case 0: v = edges[rng() % (sizeof(edges) / sizeof(edges[0]))]; break;
    case 1: v = std::numeric_limits<float>::quiet_NaN(); break;
    default: v = RandomFloat(rng); break;
    }
    int32_t w;
    memcpy(&w, &v, 4);
    return w;
}

struct DeltaCase {
    entityState from, to;
    int kind;   // 0 delta, 1 forced delta, 2 removal
};

std::vector<DeltaCase> RandomDeltas(std::mt19937 &rng, int count) {
    std::vector<DeltaCase> out(static_cast<size_t>(count));
    for (DeltaCase &c : out) {
        c.from = entityState{};
        c.from.number = int(rng() % MAX_GENTITIES);
        for (int k = 0; k < 12; k++) {
            const NetField &f = entityStateFields[rng() % ENTITY_FIELD_COUNT];
            int32_t w = EdgeWord(rng, f);
            memcpy(reinterpret_cast<uint8_t *>(&c.from) + f.offset, &w, 4);
        }
        c.to = c.from;
        int changes = rng() % 4 == 0 ? int(rng() % 52) : int(rng() % 6);
        for (int k = 0; k < changes; k++) {
            const NetField &f = entityStateFields[rng() % ENTITY_FIELD_COUNT];
            int32_t w = EdgeWord(rng, f);
            memcpy(reinterpret_cast<uint8_t *>(&c.to) + f.offset, &w, 4);
        }
        c.kind = rng() % 8 == 0 ? 2 : int(rng() % 2);
        // The longest fields after the longest runs the word reader takes without
        // reloading: rows 0, 21 and 42 with the 11-bit code in every byte.
        if (rng() % 6 == 0) {
            c.to = c.from;
            for (int row : {0, 21, 42}) {
                int32_t w = int32_t(0xF7F7F7F7u);
                memcpy(reinterpret_cast<uint8_t *>(&c.to) + entityStateFields[row].offset, &w, 4);
            }
        }
    }
    return out;
}

void EngineWrite(msg_t *msg, const DeltaCase &c) {
    MSG_WriteDeltaEntity(msg, &c.from, c.kind == 2 ? nullptr : &c.to, c.kind == 1);
}
void RefWrite(RefWriter *w, const DeltaCase &c) {
    RefWriteDeltaEntity(w, &c.from, c.kind == 2 ? nullptr : &c.to, c.kind == 1);
}

// Writes a lead of lead bits and the deltas with both coders into copies of the
// same stale area; maxsize bytes of it are the message's buffer.
void ExpectWritesAlike(const std::vector<DeltaCase> &cases, int lead, int maxsize, uint8_t stale) {
    static uint8_t engineArea[MAX_MSGLEN + 64], refArea[MAX_MSGLEN + 64];
    memset(engineArea, stale, sizeof(engineArea));
    memset(refArea, stale, sizeof(refArea));
    msg_t msg;
    MSG_Init(&msg, engineArea, maxsize);
    RefWriter ref = {refArea, maxsize};
    for (int done = 0; done < lead; done += 7) {
        int n = lead - done < 7 ? lead - done : 7;
        MSG_WriteBits(&msg, 0x55 + done, n);
        ref.Put(0x55 + done, n);
    }
    for (size_t i = 0; i < cases.size(); i++) {
        EngineWrite(&msg, cases[i]);
        RefWrite(&ref, cases[i]);
        ASSERT_EQ(msg.bit, ref.bit) << "after delta " << i;
        ASSERT_EQ(msg.overflowed, ref.overflowed) << "after delta " << i;
        ASSERT_EQ(msg.cursize, ref.cursize) << "after delta " << i;
    }
    ASSERT_EQ(memcmp(engineArea, refArea, sizeof(engineArea)), 0) << "the areas differ";
}

TEST_F(DeltaTest, EntityWritesMatchTheBitAtATimeCoder) {
    const uint32_t seed = TestSeed();
    for (int round = 0; round < 300; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::mt19937 rng(seed + round);
        std::vector<DeltaCase> cases = RandomDeltas(rng, 1 + int(rng() % 24));
        // Roomy, so the whole-word path runs; stale bytes show what is kept and replaced.
        ExpectWritesAlike(cases, int(rng() % 16), MAX_MSGLEN, uint8_t(rng()));
    }
}

// Every capacity from none to some room to spare: where the word path gives way to
// the field path, and where the message overflows.
TEST_F(DeltaTest, EntityWritesAlikeAtEveryCapacity) {
    const uint32_t seed = TestSeed();
    for (int round = 0; round < 6; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::mt19937 rng(seed + round);
        std::vector<DeltaCase> cases = RandomDeltas(rng, 8);
        int lead = int(rng() % 16);
        static uint8_t scratch[MAX_MSGLEN];
        msg_t full;
        MSG_Init(&full, scratch, sizeof(scratch));
        MSG_WriteBits(&full, 0, lead ? lead : 1);
        for (const DeltaCase &c : cases)
            EngineWrite(&full, c);
        for (int size = 0; size <= full.cursize + 400; size++) {
            SCOPED_TRACE(size);
            ExpectWritesAlike(cases, lead, size, 0xA5);
            if (HasFatalFailure())
                return;
        }
    }
}

struct ReadOutcome {
    std::string error;
    entityState state;
    int bit, readcount;
};

// Reads count entities (the number, then the delta) as the client does, stopping at
// the first drop error.
std::vector<ReadOutcome> EngineRead(msg_t *msg, const std::vector<DeltaCase> &cases) {
    std::vector<ReadOutcome> out;
    for (const DeltaCase &c : cases) {
        ReadOutcome o{};
        int number = MSG_ReadBits(msg, GENTITYNUM_BITS);
        CatchError([&] { MSG_ReadDeltaEntity(msg, &c.from, &o.state, number); }, &o.error);
        o.bit = msg->bit;
        o.readcount = msg->readcount;
        out.push_back(o);
        if (!o.error.empty())
            break;
    }
    return out;
}

std::vector<ReadOutcome> RefRead(const uint8_t *data, int maxsize, int cursize, const std::vector<DeltaCase> &cases) {
    std::vector<ReadOutcome> out;
    BitByBit r = {data, maxsize, 0};
    for (const DeltaCase &c : cases) {
        ReadOutcome o{};
        int number = int(r.Field(GENTITYNUM_BITS));
        o.error = RefReadDeltaEntity(&r, cursize, &c.from, &o.state, number);
        o.bit = r.bit;
        o.readcount = r.readcount;
        out.push_back(o);
        if (!o.error.empty())
            break;
    }
    return out;
}

void ExpectReadsAlike(const std::vector<ReadOutcome> &engine, const std::vector<ReadOutcome> &ref) {
    ASSERT_EQ(engine.size(), ref.size());
    for (size_t i = 0; i < engine.size(); i++) {
        SCOPED_TRACE(testing::Message() << "entity " << i);
        ASSERT_EQ(engine[i].error, ref[i].error);
        ASSERT_EQ(engine[i].bit, ref[i].bit);
        ASSERT_EQ(engine[i].readcount, ref[i].readcount);
        if (engine[i].error.empty()) {
            ASSERT_EQ(memcmp(&engine[i].state, &ref[i].state, sizeof(entityState)), 0);
        }
    }
}

// A message of entity deltas long enough that its first entities are read a word
// at a time, cut at every byte: into a buffer of exactly that size (so the
// sanitizer sees any read past it), and into a full buffer whose bytes past the
// cut are stale.
TEST_F(DeltaTest, EntityReadsAlikeAtEveryCut) {
    const uint32_t seed = TestSeed();
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::mt19937 rng(seed + round);
        std::vector<DeltaCase> cases = RandomDeltas(rng, 60);
        for (DeltaCase &c : cases)
            c.kind = c.kind == 2 ? 2 : 1;   // every entity is on the wire
        static uint8_t whole[MAX_MSGLEN];
        msg_t w;
        MSG_Init(&w, whole, sizeof(whole));
        for (const DeltaCase &c : cases)
            EngineWrite(&w, c);
        ASSERT_GT(w.cursize, 400);   // past the word path's margin
        for (int cut = 0; cut <= w.cursize; cut++) {
            SCOPED_TRACE(testing::Message() << "cut " << cut);
            std::vector<uint8_t> exact(whole, whole + cut);
            exact.shrink_to_fit();
            msg_t m;
            MSG_Init(&m, cut ? exact.data() : nullptr, cut);
            m.cursize = cut;
            ExpectReadsAlike(EngineRead(&m, cases), RefRead(exact.data(), cut, cut, cases));

            static uint8_t roomy[MAX_MSGLEN];
            memcpy(roomy, whole, size_t(cut));
            for (int i = cut; i < int(sizeof(roomy)); i++)
                roomy[i] = uint8_t(rng());
            MSG_Init(&m, roomy, sizeof(roomy));
            m.cursize = cut;
            ExpectReadsAlike(EngineRead(&m, cases), RefRead(roomy, sizeof(roomy), cut, cases));
            if (HasFatalFailure())
                return;
        }
    }
}

// Random bytes: field counts past the table, codes cut by the end, the one
// unmatched pattern, all read as the reference reads them.
TEST_F(DeltaTest, EntityReadsOfRandomBytesAlike) {
    const uint32_t seed = TestSeed();
    for (int round = 0; round < 400; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::mt19937 rng(seed + round);
        std::vector<DeltaCase> cases = RandomDeltas(rng, 6);
        int size = 1 + int(rng() % 700);
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        for (uint8_t &b : bytes)
            b = uint8_t(rng() % 3 ? rng() & rng() : rng());   // more zero bits: more unchanged rows
        msg_t m;
        MSG_Init(&m, bytes.data(), size);
        m.cursize = size;
        ExpectReadsAlike(EngineRead(&m, cases), RefRead(bytes.data(), size, size, cases));
    }
}

} // namespace
