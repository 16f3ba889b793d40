// Adaptive Huffman blocks and out-of-band packets: golden blocks, round trips
// over a table of inputs, hostile lengths and truncation, and the packet forms.
#include "net_test_support.h"

#include <algorithm>
#include <vector>

bool Huff_CompressChecked(msg_t *msg, int offset);

namespace {

struct HuffTest : ::testing::Test {
    void SetUp() override { NetTest_InitCore(); }
};

uint8_t Reverse8(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; i++)
        r |= uint8_t(((b >> i) & 1) << (7 - i));
    return r;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t> &plain, int offset = 0, int capacity = 70000) {
    std::vector<uint8_t> buf(size_t(capacity), uint8_t(0xEE));
    memcpy(buf.data() + offset, plain.data(), plain.size());
    msg_t msg;
    MSG_Init(&msg, buf.data(), capacity);
    msg.cursize = offset + int(plain.size());
    Huff_Compress(&msg, offset);
    return std::vector<uint8_t>(buf.begin() + offset, buf.begin() + msg.cursize);
}

// Expands a block placed in an exact-size buffer of its own.
std::vector<uint8_t> Expand(const std::vector<uint8_t> &block, int room) {
    std::vector<uint8_t> buf(static_cast<size_t>(room));
    memcpy(buf.data(), block.data(), block.size() < buf.size() ? block.size() : buf.size());
    msg_t msg;
    MSG_Init(&msg, buf.data(), room);
    msg.cursize = int(block.size() < buf.size() ? block.size() : buf.size());
    Huff_Decompress(&msg, 0);
    return std::vector<uint8_t>(buf.begin(), buf.begin() + msg.cursize);
}

TEST_F(HuffTest, GoldenBlocks) {
    EXPECT_EQ(Compress({'c'}), (std::vector<uint8_t>{0x00, 0x01, Reverse8('c'), 0x00}));
    // The second copy is the leaf's one-bit code, 1.
    EXPECT_EQ(Compress({'c', 'c'}), (std::vector<uint8_t>{0x00, 0x02, Reverse8('c'), 0x01}));
    // A known leaf and then a new byte: "ab" sends a, then NYT (0), then b.
    std::vector<uint8_t> ab = Compress({'a', 'b'});
    ASSERT_EQ(ab.size(), 5u);   // 16 + 8 + 1 + 8 + 8 bits
    EXPECT_EQ(Expand(ab, 100), (std::vector<uint8_t>{'a', 'b'}));
}

TEST_F(HuffTest, RoundTrips) {
    std::mt19937 rng(TestSeed());
    std::vector<std::vector<uint8_t>> inputs = { {1}, {0, 0}, {255, 255, 255} };
    std::vector<uint8_t> all;
    for (int i = 0; i < 256; i++)
        all.push_back(uint8_t(i));
    inputs.push_back(all);
    std::vector<uint8_t> noise(2048);
    for (uint8_t &c : noise)
        c = uint8_t(rng());
    inputs.push_back(noise);
    const char *userinfo = "connect \"\\cl_guid\\0123456789ABCDEF\\name\\Player\\rate\\25000\\snaps\\125"
                           "\\model\\sarge/default\\headmodel\\sarge\\handicap\\100\\protocol\\71\\qport\\4711"
                           "\\challenge\\-12345678\\color1\\4\\color2\\5\\sex\\male\"";
    inputs.emplace_back(userinfo, userinfo + strlen(userinfo));
    for (int k = 0; k < 60; k++) {
        std::vector<uint8_t> v(rng() % 3000);
        int alphabet = 1 + int(rng() % 256);
        for (uint8_t &c : v)
            c = uint8_t(rng() % unsigned(alphabet));
        inputs.push_back(v);
    }
    for (size_t i = 0; i < inputs.size(); i++) {
        SCOPED_TRACE(testing::Message() << "input " << i << " of " << inputs[i].size() << " bytes");
        std::vector<uint8_t> block = Compress(inputs[i], 3);
        ASSERT_EQ((block[0] << 8 | block[1]), int(inputs[i].size()));
        int room = int(block.size() > inputs[i].size() ? block.size() : inputs[i].size());
        EXPECT_EQ(Expand(block, room), inputs[i]);
    }
    // Nothing after the offset: nothing happens.
    uint8_t b[4] = {9, 9, 9, 9};
    msg_t msg;
    MSG_Init(&msg, b, sizeof(b));
    msg.cursize = 2;
    Huff_Compress(&msg, 2);
    Huff_Decompress(&msg, 2);
    EXPECT_EQ(msg.cursize, 2);
}

TEST_F(HuffTest, HostileBlocks) {
    // A length of 5000 with 1000 bytes of room expands to 1000 bytes.
    std::vector<uint8_t> text(5000, 'x');
    std::vector<uint8_t> block = Compress(text);
    EXPECT_EQ(Expand(block, 1000).size(), 1000u);
    // Cut after the length field: zeros.
    EXPECT_EQ(Expand({0x00, 0x05}, 64), std::vector<uint8_t>(5, 0));
    // Cut in the middle: the decoded prefix, then zeros.
    std::vector<uint8_t> plain = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    std::vector<uint8_t> full = Compress(plain);
    std::vector<uint8_t> half(full.begin(), full.begin() + 5);
    std::vector<uint8_t> out = Expand(half, 64);
    ASSERT_EQ(out.size(), plain.size());
    EXPECT_EQ(out[0], 'h');
    EXPECT_EQ(out.back(), 0);
    // One byte after the offset: the missing length byte counts as 0.
    EXPECT_EQ(Expand({0x01}, 1).size(), 1u);
    // Random blocks in exact-size buffers (the sanitizer sees any overread). What
    // each expands to round-trips. Up to the first byte that repeats, every byte
    // was new to both sides, so the expander read exactly the codes (escape and
    // byte) the coder writes for them: the bits agree up to the coder's last whole
    // byte of that prefix, or the end of the block. (A later byte may come as an
    // escape although it is known, which the coder would never write.)
    auto bit = [](const std::vector<uint8_t> &b, int i) { return (b[size_t(i >> 3)] >> (i & 7)) & 1; };
    std::mt19937 rng(TestSeed());
    for (int k = 0; k < 300; k++) {
        SCOPED_TRACE(testing::Message() << "block " << k);
        std::vector<uint8_t> junk(1 + rng() % 40);
        for (uint8_t &c : junk)
            c = uint8_t(rng());
        int room = int(junk.size()) + int(rng() % 3);
        std::vector<uint8_t> out = Expand(junk, room);
        int declared = junk[0] << 8 | (junk.size() > 1 ? junk[1] : 0);
        ASSERT_EQ(int(out.size()), std::min(declared, room));
        if (out.empty())
            continue;
        std::vector<uint8_t> again = Compress(out);
        ASSERT_EQ((again[0] << 8 | again[1]), int(out.size()));
        EXPECT_EQ(Expand(again, int(std::max(again.size(), out.size()))), out);
        size_t fresh = 0;
        bool seen[256] = {};
        while (fresh < out.size() && !seen[out[fresh]])
            seen[out[fresh++]] = true;
        std::vector<uint8_t> head = Compress(std::vector<uint8_t>(out.begin(), out.begin() + fresh));
        int end = std::min(8 * (int(head.size()) - 1), 8 * int(junk.size()));
        for (int i = 16; i < end; i++) {
            ASSERT_EQ(bit(head, i), bit(again, i)) << "bit " << i;
            ASSERT_EQ(bit(head, i), bit(junk, i)) << "bit " << i;
        }
    }
}

TEST_F(HuffTest, CompressRefusesABlockThatDoesNotFit) {
    std::mt19937 rng(TestSeed());
    std::vector<uint8_t> buf(300);
    for (uint8_t &c : buf)
        c = uint8_t(rng());
    std::vector<uint8_t> before = buf;
    msg_t msg;
    MSG_Init(&msg, buf.data(), int(buf.size()));
    msg.cursize = int(buf.size());   // random bytes expand: the block cannot fit
    PrintCapture cap;
    EXPECT_FALSE(Huff_CompressChecked(&msg, 0));
    EXPECT_EQ(msg.cursize, 300);
    EXPECT_EQ(buf, before);
    EXPECT_NE(cap.text().find("WARNING: Huff_Compress: a block of"), std::string::npos);
}

bool Le32Marker(const std::vector<uint8_t> &p) {
    return p.size() >= 4 && p[0] == 0xff && p[1] == 0xff && p[2] == 0xff && p[3] == 0xff;
}

struct OobTest : HuffTest {
    NetAddress loop{};
    uint8_t recv[MAX_MSGLEN];
    void SetUp() override {
        HuffTest::SetUp();
        loop.type = NA_LOOPBACK;
    }
    std::vector<uint8_t> Receive() {
        msg_t msg;
        MSG_Init(&msg, recv, sizeof(recv));
        NetAddress from;
        if (!NET_GetLoopPacket(NS_SERVER, &from, &msg))
            return {};
        return std::vector<uint8_t>(recv, recv + msg.cursize);
    }
};

TEST_F(OobTest, TextPackets) {
    std::string t1395(1395, 'p'), t1500(1500, 'q');
    NET_OutOfBandPrint(NS_CLIENT, &loop, "%s", t1395.c_str());
    std::vector<uint8_t> p = Receive();
    ASSERT_EQ(p.size(), 1399u);
    EXPECT_TRUE(Le32Marker(p));
    EXPECT_EQ(p.back(), 'p');
    NET_OutOfBandPrint(NS_CLIENT, &loop, "%s", t1500.c_str());
    p = Receive();
    ASSERT_EQ(p.size(), 1400u);
    EXPECT_EQ(p.back(), 0);
    EXPECT_EQ(p[1398], 'q');
    NET_OutOfBandPrint(NS_CLIENT, &loop, "getinfo %i", 7);
    p = Receive();
    EXPECT_EQ(std::string(p.begin() + 4, p.end()), "getinfo 7");
}

TEST_F(OobTest, CompressedConnectRoundTrips) {
    std::string text = "connect \"\\name\\Tester\\protocol\\71\\qport\\1234\\challenge\\987654\\rate\\25000"
                       "\\snaps\\125\\cl_guid\\00112233445566778899AABBCCDDEEFF\"";
    NET_OutOfBandCompress(NS_CLIENT, &loop, reinterpret_cast<const uint8_t *>(text.data()), int(text.size()));
    std::vector<uint8_t> p = Receive();
    ASSERT_GT(p.size(), 12u);
    EXPECT_TRUE(Le32Marker(p));
    EXPECT_EQ(std::string(p.begin() + 4, p.begin() + 12), "connect ");
    // The receiver expands from byte 12.
    msg_t msg;
    MSG_Init(&msg, recv, sizeof(recv));
    memcpy(recv, p.data(), p.size());
    msg.cursize = int(p.size());
    Huff_Decompress(&msg, 12);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(recv) + 4, size_t(msg.cursize - 4)), text);

    std::vector<uint8_t> tooLong(MAX_OOB_COMPRESSED_DATA + 1, 'z');
    PrintCapture cap;
    NET_OutOfBandCompress(NS_CLIENT, &loop, tooLong.data(), int(tooLong.size()));
    EXPECT_EQ(cap.text(), "WARNING: NET_OutOfBandCompress: 2049 bytes is more than the 2048 a packet carries\n");
    EXPECT_TRUE(Receive().empty());
}

// At the limit the packet goes out whole; no data at all may come as a null pointer.
TEST_F(OobTest, CompressedLimitAndNoData) {
    std::vector<uint8_t> full(MAX_OOB_COMPRESSED_DATA, 'z');
    memcpy(full.data(), "connect ", 8);
    PrintCapture cap;
    NET_OutOfBandCompress(NS_CLIENT, &loop, full.data(), int(full.size()));
    std::vector<uint8_t> p = Receive();
    ASSERT_GT(p.size(), 12u);
    msg_t msg;
    MSG_Init(&msg, recv, sizeof(recv));
    memcpy(recv, p.data(), p.size());
    msg.cursize = int(p.size());
    Huff_Decompress(&msg, 12);
    EXPECT_EQ(msg.cursize, 4 + MAX_OOB_COMPRESSED_DATA);
    NET_OutOfBandCompress(NS_CLIENT, &loop, nullptr, 0);
    Receive();
    EXPECT_EQ(cap.text(), "");
}

} // namespace
