// Bit messages: the static code table, golden bit strings, widths in both modes,
// overflow, reading past the end, strings, errors and randomized round trips.
#include "bit_reference.h"
#include "net_test_support.h"
#include "net/net_local.h"

#include <cmath>
#include <vector>

// Checks the bit message writer and readers against fixed bit strings, against a separate
// bit-by-bit decoder (BitByBit) and against their own output. The static table and its decode
// entries are pinned first, and the later tests run whole messages through them. A round trip
// writes into a msg_t over a local buffer, rewinds by setting bit back to 0, and reads in the
// order of the writes, because the stream carries no tags for type or width. SymbolStream feeds
// the two decoder comparisons. Tests that run in seeded rounds add the round number to the seed,
// so the traced round can be repeated on its own.
uint16_t MSG_DecodeEntry(int index);

namespace {

// The test framework builds a new fixture for each test, so the core is initialized before every
// one and a test can run alone or in any order.
struct MsgTest : ::testing::Test {
    void SetUp() override { NetTest_InitCore(); }
};

// ---------------------------------------------------------------------------
// The transcribed code table: catches typing slips in 256 hex words.
TEST_F(MsgTest, StaticCodeTableIsTheDescribedPrefixCode) {
    int census[12] = {};
    uint32_t kraft = 0;   // in units of 2^-11
    for (int b = 0; b < 256; b++) {
        // A table entry packs the code length into its low 4 bits and the code above them: 0xFF,
        // with the 6-bit code 0b100100, is stored as 0x246.
        int len = msg_hData[b] & 15;
        ASSERT_GE(len, 2);
        ASSERT_LE(len, 11);
        census[len]++;
        // A code of length len claims 2^(11-len) of the 2048 possible 11-bit patterns, so a 2-bit
        // code takes 512 of them and an 11-bit code takes 1.
        kraft += 1u << (11 - len);
    }
    // Weighted by length these counts give 512 + 128 + 224 + 384 + 344 + 196 + 258 + 1 = 2047,
    // which is the sum checked below.
    const int expected[12] = {0, 0, 1, 0, 0, 2, 7, 24, 43, 49, 129, 1};
    for (int len = 0; len < 12; len++)
        EXPECT_EQ(census[len], expected[len]) << "codes of length " << len;
    EXPECT_EQ(kraft, 2047u);   // exactly one 11-bit pattern left over

    // Prefix-free when read lowest bit first.
    for (int a = 0; a < 256; a++)
        for (int b = 0; b < 256; b++) {
            if (a == b)
                continue;
            int la = msg_hData[a] & 15, lb = msg_hData[b] & 15;
            // A longer code cannot be a prefix of a shorter one, and the swapped pair covers that
            // case. Equal lengths go on, so two identical codes fail here too.
            if (la > lb)
                continue;
            uint32_t ca = msg_hData[a] >> 4, cb = msg_hData[b] >> 4;
            // Codes go out lowest bit first, so the low la bits of cb are the first la bits a
            // reader would meet.
            ASSERT_NE(ca, cb & ((1u << la) - 1)) << a << " is a prefix of " << b;
        }

    // The decode table follows from it; 0x100 is the one unmatched index.
    for (int i = 0; i < 2048; i++) {
        // The index is the next 11 bits of the stream. An entry has the byte value in its low 8
        // bits and the code length above, so a short code fills many entries: the 2-bit code owns
        // 512 of them, whatever the other 9 bits hold.
        uint16_t e = MSG_DecodeEntry(i);
        int b = e & 0xff, len = e >> 8;
        if (i == 0x100) {
            // The unmatched index still needs a defined result: byte 0, with all 11 bits used up,
            // so that a reader moves on.
            EXPECT_EQ(b, 0);
            EXPECT_EQ(len, 11);
            continue;
        }
        // Checking the length and then the low len bits proves that the entry names the very code
        // at the bottom of the index.
        ASSERT_EQ(len, msg_hData[b] & 15) << "index " << i;
        ASSERT_EQ(uint32_t(i) & ((1u << len) - 1), uint32_t(msg_hData[b] >> 4)) << "index " << i;
    }
}

TEST_F(MsgTest, GoldenBitStrings) {
    uint8_t buf[64];
    msg_t msg;

    MSG_Init(&msg, buf, sizeof(buf));
    EXPECT_EQ(msg.cursize, 0);
    MSG_WriteBits(&msg, 0x5A, 8);
    EXPECT_EQ(msg.cursize, 2);

    MSG_Init(&msg, buf, sizeof(buf));
    // A width of 10 is one whole byte, which is coded, plus a remainder of 2 bits, which goes
    // first and uncoded.
    MSG_WriteBits(&msg, 0x3FF, 10);
    EXPECT_EQ(BitString(msg), "11" "001001");   // two plain bits, then 0xFF's code 0b100100

    MSG_Init(&msg, buf, sizeof(buf));
    MSG_WriteByte(&msg, 0);
    MSG_WriteByte(&msg, 0xF7);
    EXPECT_EQ(BitString(msg), "01" + HuffField(0xF7, 8));
    // Byte 0 has the 2-bit code and 0xF7 the single 11-bit one, so these two bytes cover both
    // extremes of the table.
    EXPECT_EQ(msg.bit, 2 + 11);

    // A stale buffer needs no clearing: the first bit of each byte replaces it.
    memset(buf, 0xFF, sizeof(buf));
    MSG_Init(&msg, buf, sizeof(buf));
    MSG_WriteBits(&msg, 0, 3);
    // Only 3 bits were written, yet the whole byte is 0: the stale upper 5 bits are gone, while
    // the next byte is untouched.
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0xFF);

    // The unmatched pattern: eight 0 bits, a 1, two 0 bits.
    memset(buf, 0, sizeof(buf));
    buf[1] = 0x01;
    MSG_Init(&msg, buf, sizeof(buf));
    // Nothing was written through msg, so cursize has to be set by hand before reading, as for
    // received data.
    msg.cursize = sizeof(buf);
    EXPECT_EQ(MSG_ReadByte(&msg), 0);
    EXPECT_EQ(msg.bit, 11);
}

TEST_F(MsgTest, WidthsRoundTripInBothModes) {
    std::mt19937 rng(TestSeed());
    for (int mode = 0; mode < 2; mode++) {
        // A negative width asks for a sign-extended read. The range starts at -31 because -32 is
        // rejected as a bad width, while 32 is allowed.
        for (int bits = -31; bits <= 32; bits++) {
            int n = bits < 0 ? -bits : bits;
            // Raw mode takes whole 8, 16 and 32-bit values and raises an error for other widths,
            // which ProgrammingErrors checks with 12.
            if (bits == 0 || (mode == 1 && n != 8 && n != 16 && n != 32))
                continue;
            SCOPED_TRACE(testing::Message() << (mode ? "raw" : "huffman") << " width " << bits);
            // The worst case is sixteen 32-bit values of four 11-bit codes: 16 * 44 = 704 bits, or
            // 88 bytes, so no width can overflow here.
            uint8_t buf[256];
            msg_t msg;
            int32_t values[16];
            mode ? MSG_InitRaw(&msg, buf, sizeof(buf)) : MSG_Init(&msg, buf, sizeof(buf));
            for (int32_t &v : values) {
                v = int32_t(rng());
                MSG_WriteBits(&msg, v, bits);
            }
            ASSERT_FALSE(msg.overflowed);
            if (mode)
                MSG_BeginReadingRaw(&msg), msg.oob = true;
            else
                msg.bit = 0, msg.readcount = 0;
            for (int32_t v : values) {
                // Shifting a 32-bit value by 32 is undefined, so the full width gets its mask
                // separately.
                uint32_t m = n == 32 ? ~0u : (1u << n) - 1;
                int32_t expect = int32_t(uint32_t(v) & m);
                bool signExtend = bits < 0 || (mode == 1 && n == 16);
                // Width -5 with low bits 10110 gives 22; bit 4 is set, so or-ing in ~31 turns it
                // into -10. At 32 bits the value already fills the int and nothing is left to
                // extend.
                if (signExtend && n < 32 && (expect & (1 << (n - 1))))
                    expect = int32_t(uint32_t(expect) | ~m);
                ASSERT_EQ(MSG_ReadBits(&msg, bits), expect);
            }
        }
    }
    // The edge the widths differ on.
    uint8_t buf[8];
    msg_t msg;
    MSG_Init(&msg, buf, sizeof(buf));
    MSG_WriteBits(&msg, 0xFFFF, 16);
    msg.bit = 0;
    EXPECT_EQ(MSG_ReadBits(&msg, -16), -1);
    msg.bit = 0;
    EXPECT_EQ(MSG_ReadBits(&msg, 16), 65535);
    MSG_InitRaw(&msg, buf, sizeof(buf));
    MSG_WriteShort(&msg, 0xFFFF);
    MSG_BeginReadingRaw(&msg);
    EXPECT_EQ(MSG_ReadBits(&msg, 16), -1);   // raw 16-bit reads always sign-extend
}

// Guard bytes around the message's area show that nothing lands beyond maxsize.
TEST_F(MsgTest, OverflowStoresNothingBeyondTheBuffer) {
    for (int mode = 0; mode < 2; mode++) {
        SCOPED_TRACE(mode ? "raw" : "huffman");
        uint8_t area[16];
        memset(area, 0xCC, sizeof(area));
        // The message owns area[4] to area[9], which leaves 4 guard bytes in front and 6 behind.
        uint8_t *buf = area + 4;
        msg_t msg;
        if (mode) {
            MSG_InitRaw(&msg, buf, 6);
            MSG_WriteLong(&msg, 0x11223344);
            MSG_WriteShort(&msg, 0x5566);
            EXPECT_FALSE(msg.overflowed);   // exactly full
            MSG_WriteLong(&msg, -1);         // would put 4 bytes past the end
        } else {
            MSG_Init(&msg, buf, 6);
            // Widths below 8 have no coded part, so 48 writes of one bit fill the 6 bytes exactly.
            // Wider writes would make the end depend on code lengths.
            for (int i = 0; i < 48; i++)
                MSG_WriteBits(&msg, 1, 1);
            EXPECT_FALSE(msg.overflowed);   // exactly maxbits
            EXPECT_EQ(msg.bit, 48);
            MSG_WriteBits(&msg, 1, 1);
        }
        EXPECT_TRUE(msg.overflowed);
        // The state is saved after the overflow, so what follows tests that overflow is sticky:
        // later writes, even ones that are valid in themselves, must change neither the bytes nor
        // the position.
        msg_t before = msg;
        uint8_t snapshot[16];
        memcpy(snapshot, area, sizeof(area));
        MSG_WriteLong(&msg, 0x12345678);
        MSG_WriteString(&msg, "ignored");
        EXPECT_EQ(memcmp(snapshot, area, sizeof(area)), 0);
        EXPECT_EQ(msg.bit, before.bit);
        EXPECT_EQ(msg.cursize, before.cursize);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(area[i], 0xCC);
            EXPECT_EQ(area[10 + i], 0xCC);
        }
    }
}

// Readers past the end, in both modes, on exact-size heap buffers so that the
// address sanitizer sees any byte read beyond them.
TEST_F(MsgTest, ReadersPastTheEnd) {
    for (int mode = 0; mode < 2; mode++) {
        for (int size = 0; size <= 3; size++) {
            SCOPED_TRACE(testing::Message() << (mode ? "raw" : "huffman") << " size " << size);
            // Size 0 still allocates one byte so that data() is a usable pointer; the message
            // itself is told that it has 0 bytes.
            std::vector<uint8_t> storage(size ? size : 1, 0xAB);
            msg_t msg;
            // Puts the message back at its end before each reader, so that no result depends on
            // what an earlier failed read did to the position.
            auto reset = [&] {
                mode ? MSG_InitRaw(&msg, storage.data(), size) : MSG_Init(&msg, storage.data(), size);
                msg.cursize = size;
                // Consume everything that is there.
                while (msg.bit < msg.maxbits)
                    MSG_ReadBits(&msg, 8);
            };
            reset();
            EXPECT_EQ(MSG_ReadByte(&msg), -1);
            reset();
            EXPECT_EQ(MSG_ReadChar(&msg), -1);
            reset();
            EXPECT_EQ(MSG_ReadShort(&msg), -1);
            reset();
            EXPECT_EQ(MSG_ReadLong(&msg), -1);
            reset();
            EXPECT_EQ(MSG_ReadFloat(&msg), -1.0f);
            reset();
            // The reader scales a failed short, so -1 comes out as -360/65536, about -0.0055
            // degrees, and not as -1.
            EXPECT_EQ(MSG_ReadAngle16(&msg), float(-360.0 / 65536));
            reset();
            uint8_t out[5];
            MSG_ReadData(&msg, out, 5);
            // Failed byte reads give -1, which is stored as 0xFF, so the output array is filled
            // and not left unset.
            for (uint8_t c : out)
                EXPECT_EQ(c, 0xFF);

            // Wide reads starting inside the last bytes: no read past the buffer.
            mode ? MSG_InitRaw(&msg, storage.data(), size) : MSG_Init(&msg, storage.data(), size);
            msg.cursize = size;
            // With 1 to 3 bytes a long is only partly there, and the result must be -1, not a
            // value built from the part that exists. Size 0 would repeat the reset case above.
            if (size) {
                EXPECT_EQ(MSG_ReadLong(&msg), -1);
            }
        }
    }
}

// The received data ends in the middle of a code; the decoder peeks 11 bits
// that reach beyond the buffer.
TEST_F(MsgTest, HuffmanStreamEndingMidCode) {
    uint8_t full[8];
    msg_t w;
    MSG_Init(&w, full, sizeof(full));
    // Six plain bits put the start of the code at bit 6, so just 2 of its 11 bits lie in the first
    // byte, the one kept in cut.
    MSG_WriteBits(&w, 1, 6);
    MSG_WriteByte(&w, 0xF7);   // 11-bit code crossing into the second byte
    std::vector<uint8_t> cut(full, full + 1);
    msg_t r;
    MSG_Init(&r, cut.data(), 1);
    r.cursize = 1;
    EXPECT_EQ(MSG_ReadBits(&r, 6), 1);
    EXPECT_EQ(MSG_ReadByte(&r), -1);
    // A second read shows that the failure lasts and does not depend on being the first to cross
    // the end.
    EXPECT_EQ(MSG_ReadByte(&r), -1);
}

// A stream that meets many pairs of short codes (zero bytes above all), or plain
// random bits, which hold every pattern including the unmatched one.
std::vector<uint8_t> SymbolStream(std::mt19937 &rng, int bytes) {
    std::vector<uint8_t> out(size_t(bytes) + 64);
    for (uint8_t &b : out)
        b = uint8_t(rng());
    // One stream in three stays purely random.
    if (rng() % 3 == 0)
        return out;
    msg_t msg;
    MSG_Init(&msg, out.data(), int(out.size()));
    while (msg.bit < bytes * 8) {
        uint32_t v = 0;
        for (int k = 0; k < 4; k++) {
            // Half of the bytes are 0, a quarter 0xff, an eighth lie in 1 to 8 and the last eighth
            // can be anything.
            uint32_t r = rng() % 8, b = r < 4 ? 0 : r < 6 ? 0xff : r < 7 ? 1 + rng() % 8 : rng() & 0xff;
            v |= b << (8 * k);
        }
        // Random widths put a plain remainder of 0 to 7 bits in front of the coded bytes, so codes
        // start at all bit offsets.
        MSG_WriteBits(&msg, int32_t(v), 1 + int(rng() % 32));
    }
    return out;
}

// The look-up tables serve up to two codes at a time from a loaded word; the
// bounded reader must still read exactly like the bit loop from every starting
// bit, up to a buffer end at the last byte (data past it must read as 0), and on
// past that end.
TEST_F(MsgTest, TableReadersDecodeLikeOneBitAtATime) {
    const uint32_t seed = TestSeed();
    for (int round = 0; round < 60; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::mt19937 rng(seed + round);
        int bytes = 1 + int(rng() % 40);
        std::vector<uint8_t> stream = SymbolStream(rng, bytes);
        // Starting in the middle of a code is intended: both decoders must agree on any bit
        // pattern, not just on well-formed fields.
        for (int start = 0; start < 16; start++) {
            // The larger size takes in one byte of the extra data, so the end is tested at two
            // places in the same stream.
            for (int size : {bytes, bytes + 1}) {
                SCOPED_TRACE(testing::Message() << "start " << start << " size " << size);
                msg_t msg;
                MSG_Init(&msg, stream.data(), size);
                msg.cursize = size;
                msg.bit = start;
                BitByBit ref = {stream.data(), size, start};
                // With one byte of data, start can already lie past the end (15 against 8). The
                // margin of 40 bits still lets one read happen there.
                while (ref.bit < size * 8 + 40) {
                    int n = 1 + int(rng() % 32);
                    // Field also advances ref.bit, so the reference has to run once for each read
                    // under test to keep the two positions in step.
                    uint32_t expect = ref.Field(n);
                    int before = ref.bit;
                    ASSERT_EQ(uint32_t(MSG_ReadBits(&msg, n)), expect) << "width " << n << " at " << before;
                    ASSERT_EQ(msg.bit, ref.bit) << "width " << n;
                    if (msg.bit >= size * 8)
                        break;
                }
                EXPECT_EQ(MSG_ReadBits(&msg, 8), 0);   // one past the end
                // The position must stay put. The 0 above is therefore a refusal and not a decoded
                // value: byte 0 has the code 01, so a run of zero padding would decode to some
                // other byte.
                EXPECT_EQ(msg.bit, ref.bit);
            }
        }
    }
}

// The width is a template parameter because MSG_DecodeWireN needs it at compile time. Both word
// decoders must give the reference's value and also its bit count, since a caller advances by that
// count. A failing ASSERT leaves just this helper, and the calling test goes on to its next width.
template <int Bits>
void ExpectWordDecodeLikeBitByBit(uint64_t word, const std::vector<uint8_t> &stream, int at) {
    BitByBit ref = {stream.data(), int(stream.size()), at};
    uint32_t expect = ref.Field(Bits);
    int used, usedN;
    ASSERT_EQ(uint32_t(MSG_DecodeWire(word, Bits, &used)), expect) << "width " << Bits << " at " << at;
    ASSERT_EQ(uint32_t(MSG_DecodeWireN<Bits>(word, &usedN)), expect) << "width " << Bits << " at " << at;
    ASSERT_EQ(used, ref.bit - at);
    ASSERT_EQ(usedN, used);
}

// The registers' decoder from a word at every bit offset, at each entity width and
// more, with nothing but zeros past the bits a field may take.
TEST_F(MsgTest, WordDecoderDecodesLikeOneBitAtATime) {
    const uint32_t seed = TestSeed();
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::mt19937 rng(seed + round);
        std::vector<uint8_t> stream = SymbolStream(rng, 24);
        // The 8 spare bytes keep late fields inside the stream: one starting at bit 191 may run to
        // bit 234 of 256.
        stream.resize(24 + 8);
        msg_t msg;
        MSG_Init(&msg, stream.data(), int(stream.size()));
        for (int at = 0; at < 24 * 8; at++) {
            MsgBitReader r = {&msg, at};
            // No field takes more than 44 bits, and after a float's flag bits no more are left.
            uint64_t word = MSG_PeekBits(&r) & ((uint64_t(1) << 44) - 1);
            ExpectWordDecodeLikeBitByBit<1>(word, stream, at);
            ExpectWordDecodeLikeBitByBit<8>(word, stream, at);
            ExpectWordDecodeLikeBitByBit<10>(word, stream, at);
            ExpectWordDecodeLikeBitByBit<13>(word, stream, at);
            ExpectWordDecodeLikeBitByBit<16>(word, stream, at);
            ExpectWordDecodeLikeBitByBit<19>(word, stream, at);
            ExpectWordDecodeLikeBitByBit<24>(word, stream, at);
            ExpectWordDecodeLikeBitByBit<31>(word, stream, at);
            ExpectWordDecodeLikeBitByBit<32>(word, stream, at);
        }
    }
}

TEST_F(MsgTest, Strings) {
    static uint8_t buf[20000];
    msg_t msg;
    // The lengths sit on both sides of each limit: 1023 and 8191 characters leave room for the
    // terminator, and one more does not.
    std::string s1023(1023, 'a'), s1024(1024, 'b'), s8191(8191, 'c'), s8192(8192, 'd');

    MSG_Init(&msg, buf, sizeof(buf));
    MSG_WriteString(&msg, s1023.c_str());
    MSG_WriteString(&msg, "50% \x80\xff!");
    MSG_WriteString(&msg, nullptr);
    MSG_WriteBigString(&msg, s8191.c_str());
    {
        // A string that is too long is reported by a print and not by an error, and an empty
        // string takes its place. The two "" reads further down depend on that.
        PrintCapture cap;
        MSG_WriteString(&msg, s1024.c_str());
        MSG_WriteBigString(&msg, s8192.c_str());
        EXPECT_EQ(cap.text(), "MSG_WriteString: MAX_STRING_CHARS\n"
                              "MSG_WriteBigString: BIG_INFO_STRING\n");
    }
    MSG_WriteString(&msg, "line one\nline two");
    msg.bit = 0;
    msg.readcount = 0;
    EXPECT_EQ(MSG_ReadString(&msg), s1023);
    // The percent sign and both bytes above 127 come back as dots; the space and the rest are
    // unchanged.
    EXPECT_STREQ(MSG_ReadString(&msg), "50. ..!");
    EXPECT_STREQ(MSG_ReadString(&msg), "");
    EXPECT_EQ(MSG_ReadBigString(&msg), s8191);
    EXPECT_STREQ(MSG_ReadString(&msg), "");
    EXPECT_STREQ(MSG_ReadBigString(&msg), "");
    // The line reader stops at the newline and consumes it, so the next call continues with the
    // rest of the same string.
    EXPECT_STREQ(MSG_ReadStringLine(&msg), "line one");
    EXPECT_STREQ(MSG_ReadStringLine(&msg), "line two");

    // A sender's unterminated run is cut at 1023, the next byte dropped.
    MSG_Init(&msg, buf, sizeof(buf));
    // Written byte by byte, because MSG_WriteString would refuse a run of this length.
    for (int i = 0; i < 1100; i++)
        MSG_WriteByte(&msg, 'x');
    MSG_WriteByte(&msg, 0);
    msg.bit = 0;
    EXPECT_EQ(strlen(MSG_ReadString(&msg)), 1023u);
    // 1024 codes are consumed for 1023 characters returned, which accounts for the dropped byte.
    // The next read gets the remaining 76.
    EXPECT_EQ(msg.bit, 1024 * int(HuffField('x', 8).size()));
    EXPECT_EQ(strlen(MSG_ReadString(&msg)), 1100u - 1024u);
}

TEST_F(MsgTest, ProgrammingErrors) {
    uint8_t buf[64], big[64];
    msg_t msg, copy;
    // A plain function pointer is enough because the lambdas capture nothing; the message comes in
    // as the argument.
    struct Case { const char *id; void (*fn)(msg_t *); bool raw; const char *text; };
    static const Case cases[] = {
        { "zero width", [](msg_t *m) { MSG_WriteBits(m, 1, 0); }, false, "MSG_WriteBits: bad bits 0" },
        { "33 bits", [](msg_t *m) { MSG_WriteBits(m, 1, 33); }, false, "MSG_WriteBits: bad bits 33" },
        { "-32 bits", [](msg_t *m) { MSG_WriteBits(m, 1, -32); }, false, "MSG_WriteBits: bad bits -32" },
        { "raw 12 bits", [](msg_t *m) { MSG_WriteBits(m, 1, 12); }, true, "can't write 12 bits" },
        { "raw read 12", [](msg_t *m) { MSG_ReadBits(m, 12); }, true, "can't read 12 bits" },
        { "read 40", [](msg_t *m) { MSG_ReadBits(m, 40); }, false, "MSG_ReadBits: bad bits 40" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        c.raw ? MSG_InitRaw(&msg, buf, sizeof(buf)) : MSG_Init(&msg, buf, sizeof(buf));
        std::string err;
        EXPECT_TRUE(CatchError([&] { c.fn(&msg); }, &err));
        EXPECT_EQ(err, c.text);
    }
    MSG_Init(&msg, buf, sizeof(buf));
    // 20 codes of 11 bits are 220 bits, or 28 bytes: too many for the 10-byte copy and well within
    // the 64-byte one.
    for (int i = 0; i < 20; i++)
        MSG_WriteByte(&msg, 0xF7);
    std::string err;
    EXPECT_TRUE(CatchError([&] { MSG_Copy(&copy, big, 10, &msg); }, &err));
    EXPECT_EQ(err, "MSG_Copy: can't copy into a smaller msg_t buffer");
    MSG_Copy(&copy, big, sizeof(big), &msg);
    EXPECT_EQ(copy.cursize, msg.cursize);
    // The copy must point at its own buffer and not share the source's.
    EXPECT_EQ(copy.data, big);
    EXPECT_EQ(memcmp(big, buf, msg.cursize), 0);
}

// Random sequences of typed writes read back in order.
TEST_F(MsgTest, RandomizedMessagesRoundTrip) {
    const uint32_t seed = TestSeed();
    for (int round = 0; round < 300; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::mt19937 rng(seed + round);
        static uint8_t buf[MAX_MSGLEN];
        msg_t msg;
        MSG_Init(&msg, buf, sizeof(buf));
        struct Op { int kind; int32_t v; int bits; float f; std::string s; };
        // At most 199 operations, the longest a string of 39 characters and its terminator. At 11
        // bits a byte that is 10945 bytes, and MAX_MSGLEN has to exceed this for the overflow
        // check below to hold.
        std::vector<Op> ops(rng() % 200);
        for (Op &op : ops) {
            op.kind = rng() % 7;
            op.v = int32_t(rng());
            op.bits = 1 + int(rng() % 32);
            // Width 32 keeps its sign because -32 is not a valid width.
            if (op.kind == 0 && op.bits < 32 && (rng() & 1))
                op.bits = -op.bits;
            uint32_t fw = rng();
            memcpy(&op.f, &fw, 4);
            // A NaN's bits may change when it is passed as a float, which would break the bitwise
            // comparison on reading.
            if (op.f != op.f)
                op.f = 1.5f;
            op.s.resize(rng() % 40);
            // Characters run from 1 to 127: a 0 would end the string early and higher values come
            // back as dots. A percent sign can still occur, so the reading side expects its
            // replacement.
            for (char &c : op.s)
                c = char(1 + rng() % 127);
            switch (op.kind) {
            case 0: MSG_WriteBits(&msg, op.v, op.bits); break;
            case 1: MSG_WriteByte(&msg, op.v); break;
            case 2: MSG_WriteShort(&msg, op.v); break;
            case 3: MSG_WriteLong(&msg, op.v); break;
            case 4: MSG_WriteFloat(&msg, op.f); break;
            case 5: MSG_WriteString(&msg, op.s.c_str()); break;
            case 6: MSG_WriteAngle16(&msg, float(op.v % 360)); break;
            }
        }
        ASSERT_FALSE(msg.overflowed);
        msg.bit = 0;
        msg.readcount = 0;
        for (const Op &op : ops) {
            switch (op.kind) {
            case 0: {
                int n = op.bits < 0 ? -op.bits : op.bits;
                uint32_t m = n == 32 ? ~0u : (1u << n) - 1;
                int32_t e = int32_t(uint32_t(op.v) & m);
                if (op.bits < 0 && (e & (1 << (n - 1))))
                    e = int32_t(uint32_t(e) | ~m);
                ASSERT_EQ(MSG_ReadBits(&msg, op.bits), e);
                break;
            }
            case 1: ASSERT_EQ(MSG_ReadByte(&msg), op.v & 0xff); break;
            case 2: ASSERT_EQ(MSG_ReadShort(&msg), int16_t(op.v)); break;
            case 3: ASSERT_EQ(MSG_ReadLong(&msg), op.v); break;
            case 4: {
                float f = MSG_ReadFloat(&msg);
                // Comparing bytes also tells -0.0 from 0.0, which == would not.
                ASSERT_EQ(memcmp(&f, &op.f, 4), 0);
                break;
            }
            case 5: {
                std::string expect = op.s;
                for (char &c : expect)
                    if (c == '%')
                        c = '.';
                ASSERT_EQ(MSG_ReadString(&msg), expect);
                break;
            }
            case 6: {
                // Repeats the conversion to 16 bits and back, truncation included. 270 degrees
                // becomes 49152, which as an int16_t is -16384 and reads back as -90.
                int16_t a = int16_t(int(float(op.v % 360) * 65536.0 / 360.0) & 65535);
                ASSERT_EQ(MSG_ReadAngle16(&msg), float(a * (360.0 / 65536)));
                break;
            }
            }
        }
        // Reading back all fields must not count more bytes than the writes produced.
        EXPECT_LE(msg.readcount, msg.cursize);
    }
}

} // namespace
