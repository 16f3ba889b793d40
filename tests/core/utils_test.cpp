// Common utilities: wildcard tables, sorting orders, the info-pair listing, the
// challenge hash's keyed behaviour, and the range test and reader of untrusted bytes.
#include "core/byte_reader.h"
#include "core/checksum.h"
#include "core/utils.h"
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

TEST(Utils, WildcardTable) {
    const struct {
        const char *filter, *name;
        int whole, prefix;
    } cases[] = {
        {"*ab", "abab", 0, 1},  // first occurrence taken, no backtracking
        {"*b", "abab", 0, 1},   // likewise: the first b leaves "ab" unmatched
        {"*b", "ab", 1, 1},
        {"cl_", "cl_running", 0, 1},
        {"cl_*", "CL_Running", 1, 1},
        {"?", "", 0, 0},
        {"?", "x", 1, 1},
        {"a?c", "abc", 1, 1},
        {"a?c", "ac", 0, 0},
        {"*", "", 1, 1},
        {"", "", 1, 1},
        {"", "x", 0, 1},
        {"*.cfg", "autoexec.cfg", 1, 1},
        {"*.cfg", "autoexec.cfgx", 0, 1},
        {"a*b*c", "aXbYc", 1, 1},
        {"a**c", "abc", 1, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Com_WildcardMatch(c.filter, c.name), c.whole) << c.filter << " / " << c.name;
        EXPECT_EQ(Com_WildcardMatchExt(c.filter, c.name), c.prefix) << c.filter << " / " << c.name;
    }
    const struct {
        const char *filter, *name;
        int match;
    } sets[] = {
        {"[a-c]x", "bx", 1}, {"[a-c]x", "dx", 0}, {"[A-C]x", "bx", 1}, {"[xyz]", "Y", 1},
        {"[[a]b", "ab", 1},  {"[ab", "a", 0},     {"[a-c]", "", 0},    {"m[0-9][0-9]", "m42", 1},
    };
    for (const auto &s : sets)
        EXPECT_EQ(Com_WildcardMatchExt(s.filter, s.name), s.match) << s.filter << " / " << s.name;
    EXPECT_TRUE(Com_HasWildcards("a*"));
    EXPECT_TRUE(Com_HasWildcards("a?"));
    EXPECT_FALSE(Com_HasWildcards("[a]"));
}

TEST(Utils, PathsAndPatterns) {
    EXPECT_TRUE(Com_PathWildcardMatch("maps/*.bsp", "maps\\q.bsp"));
    EXPECT_TRUE(Com_PathWildcardMatch("c:/x", "c:\\x"));
    // long paths are judged on all of their characters
    std::string deep = "models/" + std::string(80, 'd') + "/thing.md3";
    EXPECT_TRUE(Com_PathWildcardMatch("*.md3", deep.c_str()));
    EXPECT_FALSE(Com_PathWildcardMatch("*.bsp", deep.c_str()));

    const char *text = "Hello World";
    EXPECT_EQ(Com_FindPatternNoCase(text, "world", 5), text + 6);
    EXPECT_EQ(Com_FindPatternNoCase(text, "HELLO", 5), text);
    EXPECT_EQ(Com_FindPatternNoCase(text, "xyz", 3), nullptr);
    EXPECT_EQ(Com_FindPatternNoCase("ab", "abc", 3), nullptr);
}

static std::vector<std::string> Sorted(std::vector<std::string> in, bool fast) {
    std::vector<char *> p;
    for (auto &s : in)
        p.push_back(s.data());
    Com_SortStringList(p.data(), (int)p.size(), fast);
    std::vector<std::string> out;
    for (char *s : p)
        out.push_back(s);
    return out;
}

TEST(Utils, SortOrders) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Sorted({"b", "a", "c", "B"}, true), (V{"B", "a", "b", "c"}));
    EXPECT_EQ(Sorted({"b", "a", "c"}, false), (V{"c", "b", "a"}));
    // a prefix never moves past its neighbour
    EXPECT_EQ(Sorted({"ab", "abc", "a"}, false), (V{"ab", "abc", "a"}));
    // characters compare as signed bytes: 0xE9 sorts below 'a'
    EXPECT_EQ(Sorted({"\xe9", "a"}, false), (V{"a", "\xe9"}));
    EXPECT_EQ(Sorted({}, false), V{});
}

TEST(Utils, InfoPrintPairs) {
    StartCoreHelpers();
    PrintCapture capture;
    Info_PrintPairs("\\name\\player\\averyveryverylongkeyname\\1\\rate");
    EXPECT_EQ(capture.text(), "name                 player\n"
                              "averyveryverylongkeyname 1\n"
                              "rate                 MISSING VALUE\n");
}

TEST(Utils, LocalTime) {
    BrokenDownTime t;
    int now = Com_LocalTime(&t);
    EXPECT_GT(now, 1600000000);
    EXPECT_GE(t.month, 0);
    EXPECT_LE(t.month, 11);
    EXPECT_GE(t.year, 120);
    EXPECT_EQ(Com_LocalTime(nullptr) - now <= 1, true);
}

TEST(Utils, ChallengeHash) {
    StartCoreHelpers();
    const uint8_t ip[4] = {10, 0, 0, 1};
    const uint8_t port1[2] = {0x6d, 0x38}, port2[2] = {0x6d, 0x39};
    Com_InitChallengeKeys();
    uint32_t a = Com_ChallengeHashBytes(ip, 4, port1, 7);
    EXPECT_EQ(Com_ChallengeHashBytes(ip, 4, port1, 7), a);
    EXPECT_NE(Com_ChallengeHashBytes(ip, 4, port2, 7), a);
    EXPECT_NE(Com_ChallengeHashBytes(ip, 4, port1, 8), a);
    // loopback and bot addresses hash no address bytes
    EXPECT_EQ(Com_ChallengeHashBytes(nullptr, 0, port1, 7), Com_ChallengeHashBytes(ip, 0, port1, 7));

    Com_InitChallengeKeys();
    EXPECT_NE(Com_ChallengeHashBytes(ip, 4, port1, 7), a);  // new keys, new answers
}

// Each bound at the limit and one past it; sizes whose product would overflow.
TEST(Utils, RangeInside) {
    struct Case {
        int64_t offset, count, size, length;
        bool inside;
    } cases[] = {
        {0, 10, 4, 40, true},           {0, 11, 4, 40, false},         {4, 9, 4, 40, true},
        {5, 9, 4, 40, false},           {40, 0, 4, 40, true},          {41, 0, 4, 40, false},
        {40, 0, 0, 40, true},           {41, 5, 0, 40, false},         {-1, 1, 1, 40, false},
        {0, -1, 1, 40, false},          {0, 1, -1, 40, false},         {0, 0, 1, -1, false},
        {0, INT64_C(1) << 40, INT64_C(1) << 30, INT64_MAX, false},
        {INT32_MAX, 1, 1, INT32_MAX, false},                           {0x7fffffff, 0, 1, 0x7fffffff, true},
        {0, 0x40000000, 4, 0x7fffffff, false},                         {0, 0x1fffffff, 4, 0x7fffffff, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Com_RangeInside(c.offset, c.count, c.size, c.length), c.inside)
            << c.offset << " " << c.count << " " << c.size << " " << c.length;
}

TEST(Utils, ByteReaderStopsAtTheEnd) {
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    EXPECT_EQ(Com_LoadLittle16(bytes), 0x0201u);
    EXPECT_EQ(Com_LoadLittle32(bytes), 0x04030201u);
    EXPECT_EQ(Com_LoadBig32(bytes), 0x01020304u);
    ByteReader r;
    ByteReader_Init(&r, bytes, sizeof(bytes));
    EXPECT_EQ(ByteReader_Little32(&r), 0x04030201u);
    EXPECT_EQ(ByteReader_Little16(&r), 0x0605u);
    EXPECT_FALSE(r.overflow);
    // One byte left: a skip of two fails and moves nothing; a 32-bit read takes the
    // byte and reads zeros past it.
    EXPECT_FALSE(ByteReader_Skip(&r, 2));
    EXPECT_EQ(r.pos, 6);
    r.overflow = false;
    EXPECT_TRUE(ByteReader_Skip(&r, 1));
    EXPECT_FALSE(r.overflow);
    EXPECT_EQ(ByteReader_Remaining(&r), 0);
    EXPECT_EQ(ByteReader_Byte(&r), 0);
    EXPECT_TRUE(r.overflow);
    EXPECT_EQ(r.pos, 7);
    ByteReader_Init(&r, bytes, sizeof(bytes));
    ByteReader_Skip(&r, 6);
    EXPECT_EQ(ByteReader_Big32(&r), 0x07000000u);
    EXPECT_TRUE(r.overflow);
    // Copies stop at the end and say how much there was.
    uint8_t out[8] = {};
    ByteReader_Init(&r, bytes, sizeof(bytes));
    EXPECT_EQ(ByteReader_Read(&r, out, 8), 7);
    EXPECT_TRUE(r.overflow);
    EXPECT_EQ(memcmp(out, bytes, 7), 0);
    ByteReader_Init(&r, bytes, -5);   // a negative size is an empty block
    EXPECT_EQ(ByteReader_Remaining(&r), 0);
}
