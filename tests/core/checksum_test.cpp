// Digests against answers computed independently (RFC 1320/1321 vectors,
// Python's hashlib for MD5, a separate MD4 written from the RFC).
#include "core/checksum.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// Computes MD4, a 32-bit folded MD4 and MD5 over fixed inputs and compares them with a table of
// expected results. Text and Pattern build the input bytes, and Hex turns a 16-byte digest into
// the lowercase string stored in the table. The first test passes the whole input in one update,
// the second spreads 1000 bytes over several and expects the table's MD5 for that pattern. Both
// keep the order init, update, final; the init call lets one DigestState serve MD4 and then MD5.
static std::string Hex(const uint8_t d[16]) {
    char s[33];
    for (int i = 0; i < 16; i++)
        snprintf(s + 2 * i, 3, "%02x", d[i]);
    return s;
}

// Deterministic bytes for lengths around the 56-byte padding boundary.
static std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> b(n);
    // The cast wraps modulo 256: i = 37 gives 262, stored as 6.
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(i * 7 + 3);
    return b;
}

struct DigestCase {
    const char *id;
    std::vector<uint8_t> input;
    const char *md4;
    // The four digest words, read little-endian and xored together. For the empty input e0cfd631,
    // 31e96ad1, d7593cb7 and c089c0e0 give c6f640b7.
    uint32_t folded;
    const char *md5;
};

static std::vector<uint8_t> Text(const char *s) { return std::vector<uint8_t>(s, s + strlen(s)); }

TEST(Checksum, KnownDigests) {
    // Padding takes one byte and the length eight, so 55 bytes still fit one 64-byte block and 56
    // need a second.
    const DigestCase cases[] = {
        {"empty", Text(""), "31d6cfe0d16ae931b73c59d7e0c089c0", 0xc6f640b7, "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", Text("a"), "bde52cb31de33e46245e05fbdbd6fb24", 0x2aec8e5f, "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", Text("abc"), "a448017aaf21d8525fc10ae87aa6729d", 0x5da10e2e, "900150983cd24fb0d6963f7d28e17f72"},
        {"msg", Text("message digest"), "d9130a8164549fe818874806e1c7014b", 0x24dc0744, "f96b697d7cb7938d525a2f31aaf161d0"},
        {"alpha", Text("abcdefghijklmnopqrstuvwxyz"), "d79e1c308aa5bbcdeea8ed63df412da9", 0x3767d26c, "c3fcd3d76192e4007dfb496cca67e13b"},
        {"55", Pattern(55), "04d44dc3dbdcf7604f259009de6e352f", 0x851f434e, "52c0e574e1198de5fe3f8f11440dcb1b"},
        {"56", Pattern(56), "cdbc435e37e7a468d04702cf9eba65bb", 0x4280a6b4, "46c9907fc908ee68b1e7b8e71286a518"},
        {"63", Pattern(63), "45a8744e99878276c47927b0164921f4", 0x7cf01f0e, "a62f6d59e837867693f042f5b8f5a236"},
        {"64", Pattern(64), "87733dbe6c3fc125ee30897c751bd9d6", 0x31ac6770, "7160b8fb5e9e4023d549c3971fbaeead"},
        {"65", Pattern(65), "82dd3042d4378ef1b420f15c61975b8b", 0x64145d83, "70bd662e7aefbda85a0f7244167b7897"},
        {"1000", Pattern(1000), "9a27d966bf4984d8597862b1c33bfbba", 0xb5c42dbf, "10046f077f2082ac19676b8079f1cb1a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        uint8_t d[16];
        DigestState ctx;
        MD4_Init(&ctx);
        MD4_Update(&ctx, c.input.data(), c.input.size());
        MD4_Final(&ctx, d);
        EXPECT_EQ(Hex(d), c.md4);
        EXPECT_EQ(Com_MD4BlockChecksum(c.input.data(), (int)c.input.size()), c.folded);
        MD5_Init(&ctx);
        MD5_Update(&ctx, c.input.data(), c.input.size());
        MD5_Final(&ctx, d);
        EXPECT_EQ(Hex(d), c.md5);
    }
}

// Feeding in uneven pieces must give the digest of the whole.
TEST(Checksum, PiecewiseUpdateMatchesWhole) {
    std::vector<uint8_t> data = Pattern(1000);
    // The sizes add up to 1000. After 0, 1 and 62 there are 63 bytes pending, so the next piece
    // has to complete a block and leave 62 over.
    const size_t pieces[] = {0, 1, 62, 63, 64, 65, 3, 127, 128, 487};
    DigestState ctx;
    MD5_Init(&ctx);
    size_t at = 0;
    for (size_t n : pieces) {
        MD5_Update(&ctx, data.data() + at, n);
        at += n;
    }
    ASSERT_EQ(at, data.size());
    uint8_t d[16];
    MD5_Final(&ctx, d);
    EXPECT_EQ(Hex(d), "10046f077f2082ac19676b8079f1cb1a");
}
