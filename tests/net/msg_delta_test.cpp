// Delta coding: golden bit strings for the field-table edge cases, the wire-side
// errors, and randomized round trips of the three records with and without a key.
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
