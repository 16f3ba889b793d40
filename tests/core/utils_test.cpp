// Common utilities: wildcard tables, sorting orders, the info-pair listing and
// the challenge hash's keyed behaviour.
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
