// The structure reader and writer, and fuzzy weights: weight files from the
// fixture tree rated as the rules compute, their broken variants, mutation,
// interbreeding, scaling and the genetic selection.
#include <gtest/gtest.h>

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bl_standin.h"
#include "botlib/ai/ai_weights.h"
#include "botlib/script/script.h"
#include "core/engine_fixture.h"

namespace {

class ScriptDataTest : public ::testing::Test {
  protected:
    int blocks = 0;
    void SetUp() override {
        StartEngine();
        StandIn_Reset();
        ASSERT_NE(StandIn_Bind(), nullptr);
        // Taken after the bind, so blocks that binding itself holds are not counted as leaks.
        blocks = standIn.liveBlocks;
    }
    void TearDown() override {
        // The weight and variable clean-up has to run before the comparison, because cached
        // configurations and library variables would otherwise still count as live blocks.
        BotWeightShutdown();
        BotLibVarDeAllocAll();
        EXPECT_EQ(standIn.liveBlocks, blocks);
    }
};

// ---------------------------------------------------------------------------
// Structures

struct SubRecord {
    int32_t a;
    float b;
};
// One member for each kind of field the reader handles. The tables find members through offsetof,
// so padding or a new order of members does no harm, but a changed member type must be matched by
// its field type.
struct TestRecord {
    char name[MAX_STRUCT_STRING];
    int32_t number;
    float speed;
    float offset[3];
    char key;
    SubRecord sub;
    int32_t bounded;
    unsigned char ubyte;
    float fbounded;
    SubRecord nosub;
};

// The columns are name, offset, type, array length, lower bound, upper bound and sub structure.
// The entry with a null name ends the table, as no count is stored beside it.
StructFieldDescription subFields[] = {
    {"a", offsetof(SubRecord, a), FIELD_INT, 0, 0, 0, nullptr},
    {"b", offsetof(SubRecord, b), FIELD_FLOAT, 0, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
StructDescription subDescription = {sizeof(SubRecord), subFields};

// The table for writing. The expected text lists its fields in this same order, and ubyte,
// fbounded and nosub are left out because that text does not have them.
StructFieldDescription writtenFields[] = {
    {"name", offsetof(TestRecord, name), FIELD_STRING, 0, 0, 0, nullptr},
    {"number", offsetof(TestRecord, number), FIELD_INT, 0, 0, 0, nullptr},
    {"speed", offsetof(TestRecord, speed), FIELD_FLOAT, 0, 0, 0, nullptr},
    {"offset", offsetof(TestRecord, offset), FIELD_FLOAT | FIELD_ARRAY, 3, 0, 0, nullptr},
    {"key", offsetof(TestRecord, key), FIELD_CHAR, 0, 0, 0, nullptr},
    {"sub", offsetof(TestRecord, sub), FIELD_STRUCT, 0, 0, 0, &subDescription},
    {"bounded", offsetof(TestRecord, bounded), FIELD_INT | FIELD_BOUNDED, 0, 0, 10, nullptr},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
StructDescription writtenDescription = {sizeof(TestRecord), writtenFields};

// The table for reading. It adds an unsigned char, a bounded float, and nosub, whose null sub
// structure is deliberate: StructureErrors expects the reader to report it.
StructFieldDescription allFields[] = {
    {"name", offsetof(TestRecord, name), FIELD_STRING, 0, 0, 0, nullptr},
    {"number", offsetof(TestRecord, number), FIELD_INT, 0, 0, 0, nullptr},
    {"speed", offsetof(TestRecord, speed), FIELD_FLOAT, 0, 0, 0, nullptr},
    {"offset", offsetof(TestRecord, offset), FIELD_FLOAT | FIELD_ARRAY, 3, 0, 0, nullptr},
    {"key", offsetof(TestRecord, key), FIELD_CHAR, 0, 0, 0, nullptr},
    {"sub", offsetof(TestRecord, sub), FIELD_STRUCT, 0, 0, 0, &subDescription},
    {"bounded", offsetof(TestRecord, bounded), FIELD_INT | FIELD_BOUNDED, 0, 0, 10, nullptr},
    {"ubyte", offsetof(TestRecord, ubyte), FIELD_CHAR | FIELD_UNSIGNED, 0, 0, 0, nullptr},
    {"fbounded", offsetof(TestRecord, fbounded), FIELD_FLOAT | FIELD_BOUNDED, 0, 0, 1, nullptr},
    {"nosub", offsetof(TestRecord, nosub), FIELD_STRUCT, 0, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
StructDescription allDescription = {sizeof(TestRecord), allFields};

// Returns what BotStructRead returned, 1 for success and 0 for an error. The record is not cleared
// here, so a caller can read twice into one record and see which members survive. The name "rec"
// turns up in the error messages that the tests compare.
int ReadRecord(const std::string &text, TestRecord *record) {
    PrecompilerSource *s = PC_OpenSourceMemory(text.data(), (int)text.size(), "rec");
    int ok = BotStructRead(s, &allDescription, record);
    PC_CloseSource(s);
    return ok;
}

// Writes to a temporary file and reads it back whole. tmpfile opens in binary mode, so the "\r\n"
// line ends arrive unchanged and ftell after the write is the exact byte count.
std::string WriteRecord(const StructDescription *description, const TestRecord *record) {
    FILE *f = tmpfile();
    EXPECT_EQ(BotStructWrite(f, description, record), 1);
    long n = ftell(f);
    rewind(f);
    std::string out((size_t)n, '\0');
    EXPECT_EQ(fread(&out[0], 1, (size_t)n, f), (size_t)n);
    fclose(f);
    return out;
}

// A round trip: the text is read with the full table and written with the shorter one, and must
// come out identical. That pins the tabs, the commas without spaces, the blank line after a sub
// structure and the char written as a number. The later reads go into the same record to show what
// a partial text leaves alone.
TEST_F(ScriptDataTest, StructureReadAndWrittenBackByteForByte) {
    const std::string text =
        "{\r\n"
        "\tname\t\"Spiker\"\r\n"
        "\tnumber\t-12\r\n"
        "\tspeed\t1000.5\r\n"
        "\toffset\t{0,0.25,-8}\r\n"
        "\tkey\t107\r\n"
        "\tsub\t\t{\r\n"
        "\t\ta\t3\r\n"
        "\t\tb\t2\r\n"
        "\t}\r\n"
        "\r\n"
        "\tbounded\t7\r\n"
        "}\r\n";
    TestRecord r;
    // Members that the text does not name would otherwise hold indeterminate values.
    memset(&r, 0, sizeof(r));
    ASSERT_EQ(ReadRecord(text, &r), 1) << StandIn_PrintText();
    EXPECT_STREQ(r.name, "Spiker");
    EXPECT_EQ(r.number, -12);
    EXPECT_FLOAT_EQ(r.offset[2], -8);
    EXPECT_EQ(r.sub.a, 3);
    EXPECT_EQ(WriteRecord(&writtenDescription, &r), text);

    // fields not named keep their contents; a field given twice keeps the second
    ASSERT_EQ(ReadRecord("{ number 1 number 2 key 'q' speed 2 offset {5, 6} }", &r), 1);
    EXPECT_EQ(r.number, 2);
    EXPECT_EQ(r.key, 'q');
    EXPECT_FLOAT_EQ(r.speed, 2.0f);
    EXPECT_FLOAT_EQ(r.offset[0], 5);
    EXPECT_FLOAT_EQ(r.offset[1], 6);
    // Only two of the three elements were given, so the third still holds the -8 of the first
    // read.
    EXPECT_FLOAT_EQ(r.offset[2], -8);
    EXPECT_STREQ(r.name, "Spiker");
    // An empty array is accepted, and 255 and 1 are the upper ends of their ranges, which are
    // inclusive.
    ASSERT_EQ(ReadRecord("{ offset {} ubyte 255 fbounded 1 }", &r), 1);
    EXPECT_EQ(r.ubyte, 255);
    // Nothing has cleared the prints since SetUp, so this covers all three reads.
    EXPECT_TRUE(standIn.prints.empty()) << StandIn_PrintText();
}

TEST_F(ScriptDataTest, StructureErrors) {
    // An int field is held to 16 bits although the member has 32, hence the range in the first
    // rows. A minus sign is a token of its own, so "- 32769" with a space is still one negative
    // value. With {1,2,3,4} the array ends after its three elements and the 4 is then taken for a
    // field name. A bounded float reports 2.5 as a float but 2 as a value, because the whole
    // number arrives as an integer.
    static const struct {
        const char *text;
        const char *message;
    } rows[] = {
        {"{ number 40000 }", "value 40000 out of range [-32768, 32767]"},
        {"{ number - 32769 }", "value -32769 out of range [-32768, 32767]"},
        {"{ number 4294967295 }", "value 4294967295 out of range [-32768, 32767]"},
        {"{ number 1.5 }", "unexpected float"},
        {"{ offset {1,2,3,4} }", "unknown structure field 4"},
        {"{ offset {1 2} }", "expected a comma, found 2"},
        {"{ number - x }", "expected number, found x"},
        {"{ number + 1 }", "unexpected punctuation +"},
        {"{ ubyte - 1 }", "expected unsigned value, found -"},
        {"{ ubyte 256 }", "value 256 out of range [0, 255]"},
        {"{ key 200 }", "value 200 out of range [-128, 127]"},
        {"{ bounded 11 }", "value 11 out of range [0, 10]"},
        {"{ fbounded 2.5 }", "float out of range [0.000000, 1.000000]"},
        {"{ fbounded 2 }", "value 2 out of range [0.000000, 1.000000]"},
        {"{ name 5 }", "expected a string, found 5"},
        {"{ nosub { } }", "BUG: no sub structure defined"},
        {"{ bogus 1 }", "unknown structure field bogus"},
        {"{ sub { c 1 } }", "unknown structure field c"},
        {"name", "expected {, found name"},
        {"{ number 1", "couldn't read expected token"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        StandIn_ClearPrints();
        TestRecord r;
        memset(&r, 0, sizeof(r));
        EXPECT_EQ(ReadRecord(row.text, &r), 0);
        EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, std::string("file rec, line 1: ") + row.message + "\n"))
            << StandIn_PrintText();
    }
    // floats written without their trailing zeros
    static const struct {
        float value;
        const char *text;
    } floats[] = {{1.5f, "1.5"}, {2, "2"}, {0, "0"}, {-0.25f, "-0.25"}, {100, "100"}};
    for (const auto &row : floats) {
        FILE *f = tmpfile();
        BotStructWriteFloat(f, row.value);
        // Zero filled and read one byte short of its size, so the text is terminated whatever its
        // length.
        char buffer[64] = {};
        // C requires a reposition between writing a stream and reading it.
        rewind(f);
        EXPECT_GT(fread(buffer, 1, sizeof(buffer) - 1, f), 0u);
        fclose(f);
        EXPECT_STREQ(buffer, row.text);
    }
}

// ---------------------------------------------------------------------------
// Fuzzy weights

TEST_F(ScriptDataTest, WeightFileRatings) {
    // The fixture file gives three weights. One of them holds a negative return value, which loads
    // with a warning and not as an error.
    WeightConfig *items = BotWeightLoadConfig("bots/default_iw.c");
    ASSERT_NE(items, nullptr) << StandIn_PrintText();
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "loaded bots/default_iw.c\n"));
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_WARNING, "negative value set to zero"));
    EXPECT_EQ(items->weightCount, 3);
    int health = BotWeightFindIndex(items, "item_health");
    int launcher = BotWeightFindIndex(items, "weapon_launcher");
    int rockets = BotWeightFindIndex(items, "ammo_rockets");
    // Names are matched with case, and -1 means not found.
    EXPECT_EQ(BotWeightFindIndex(items, "ITEM_HEALTH"), -1);

    int inventory[MAX_BOT_INVENTORY] = {};
    static const struct {
        int value;
        float rating;
    } rows[] = {{5, 15}, {0, 10}, {10, 5}, {12, 5}, {-3, 10}, {7, 17}};
    // Slot 1 drives the health rating. From 0 up to 10 the expected rating is 10 plus the value,
    // so 5 gives 15 and 7 gives 17; at 10 it drops to 5 and stays there, and below 0 it stays at
    // 10.
    for (const auto &row : rows) {
        inventory[1] = row.value;
        EXPECT_FLOAT_EQ(BotFuzzyWeight(inventory, items, health), row.rating) << row.value;
    }
    EXPECT_FLOAT_EQ(BotFuzzyWeight(inventory, items, launcher), 50);
    EXPECT_FLOAT_EQ(BotFuzzyWeight(inventory, items, rockets), 0);   // "- 5" became 0
    // With three weights, index 99 is out of range and rates 0.
    EXPECT_EQ(BotFuzzyWeight(inventory, items, 99), 0);

    // The fixed seed makes the draws repeat on a given C library. The undecided rating is random
    // within the separator's range of 30 to 70, where the plain rating gives its weight of 50.
    srand(7);
    for (int i = 0; i < 200; i++) {
        float w = BotFuzzyWeightUndecided(inventory, items, launcher);
        ASSERT_TRUE(w >= 30 && w <= 70) << w;
    }

    WeightConfig *weapons = BotWeightLoadConfig("bots/default_w.c");
    ASSERT_NE(weapons, nullptr);
    int best = BotWeightFindIndex(weapons, "Launcher");
    inventory[4] = 0;
    inventory[3] = 5;   // nested switch: 0 at 1 rocket, balance 60 at 10
    // Between two cases the rating is interpolated. Five rockets lie (5 - 1) / (10 - 1) = 4/9 of
    // the way from 0 to 60, which is about 26.67.
    EXPECT_NEAR(BotFuzzyWeight(inventory, weapons, best), 60.0f * 4 / 9, 1e-4);
    // cached: the same file gives the same configuration
    EXPECT_EQ(BotWeightLoadConfig("bots/default_w.c"), weapons);
}

// The first rows must fail to load with their exact message. The files after them go over a limit
// or lack a default, and show which of those cases only warn and which refuse the file.
TEST_F(ScriptDataTest, BrokenWeightFiles) {
    static const struct {
        const char *file;
        const char *message;
    } rows[] = {
        {"broken/weights_default.c", "file broken/weights_default.c, line 6: switch already has a default\n"},
        {"broken/weights_value.c", "file broken/weights_value.c, line 1: invalid return value fast\n"},
        {"broken/weights_name.c", "file broken/weights_name.c, line 1: invalid name weights\n"},
        {"broken/weights_index.c", "file broken/weights_index.c, line 3: inventory index 100000 out of range [0, 255]\n"},
        {"broken/missing_w.c", "counldn't load broken/missing_w.c\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.file);
        StandIn_ClearPrints();
        EXPECT_EQ(BotWeightLoadConfig(row.file), nullptr);
        EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, row.message)) << StandIn_PrintText();
    }
    StandIn_ClearPrints();
    // A switch without a default is repaired, not refused, so the configuration is usable.
    WeightConfig *c = BotWeightLoadConfig("broken/weights_nodefault.c");
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_WARNING, "switch without default"));
    int inventory[MAX_BOT_INVENTORY] = {};
    // 9 lies past the last case of the file and so reaches the default, while 4 below is answered
    // by a case with 8.
    inventory[2] = 9;
    EXPECT_FLOAT_EQ(BotFuzzyWeight(inventory, c, 0), 0);   // the appended default
    inventory[2] = 4;
    EXPECT_FLOAT_EQ(BotFuzzyWeight(inventory, c, 0), 8);

    std::string many;
    // One weight more than the table holds. The surplus one is dropped with a warning and the load
    // still succeeds.
    for (int i = 0; i < MAX_WEIGHTS + 1; i++)
        many += "weight \"w" + std::to_string(i) + "\" return " + std::to_string(i) + ";\n";
    StandIn_WriteFile("botfiles/gen/many_w.c", many);
    StandIn_ClearPrints();
    c = BotWeightLoadConfig("gen/many_w.c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->weightCount, MAX_WEIGHTS);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_WARNING, "too many fuzzy weights"));

    // Forty switches are opened and none is closed. The depth limit of 32 is met before the end of
    // the text, so the nesting error is the one reported, and the load fails.
    std::string deep = "weight \"deep\" ";
    for (int i = 0; i < 40; i++)
        deep += "switch(1) { case 1: ";
    StandIn_WriteFile("botfiles/gen/deep_w.c", deep);
    StandIn_ClearPrints();
    EXPECT_EQ(BotWeightLoadConfig("gen/deep_w.c"), nullptr);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "switch nested deeper than 32"));
}

TEST_F(ScriptDataTest, MutationInterbreedingAndScaling) {
    // Without this the cache would hand back one shared configuration, a and b would be the same
    // pointer, and setting one weight would change both.
    BotLibVarAssign("bot_reloadcharacters", "1");   // every load its own copy
    WeightConfig *a = BotWeightLoadConfig("bots/default_iw.c");
    WeightConfig *b = BotWeightLoadConfig("bots/default_iw.c");
    WeightConfig *out = BotWeightLoadConfig("bots/default_iw.c");
    ASSERT_TRUE(a && b && out && a != b);
    int launcher = BotWeightFindIndex(a, "weapon_launcher");
    // The weights are set directly, with 90 lying above the range's maximum of 70. Interbreeding
    // averages the two: (40 + 90) / 2 = 65.
    a->weights[launcher].firstSeparator->weight = 40;
    b->weights[launcher].firstSeparator->weight = 90;
    BotWeightInterbreedConfigs(a, b, out);
    // This pointer stays in use to the end of the evolve loop, which works because interbreeding
    // and evolving change the separators of out in place.
    FuzzySeparator *fs = out->weights[launcher].firstSeparator;
    EXPECT_FLOAT_EQ(fs->weight, 65);
    EXPECT_FLOAT_EQ(fs->maximum, 70);

    // This file has a different number of weights, so the pair is refused and out must keep its
    // 65.
    WeightConfig *other = BotWeightLoadConfig("bots/default_w.c");
    StandIn_ClearPrints();
    BotWeightInterbreedConfigs(a, other, out);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "cannot interbreed weight configs, unequal numweights\n"));
    EXPECT_FLOAT_EQ(fs->weight, 65);

    // Mutation is random, so the loop checks the rule that must hold after each step: the weight
    // stays within its own range.
    srand(99);
    for (int i = 0; i < 100; i++) {
        BotWeightEvolveConfig(out);
        ASSERT_TRUE(fs->minimum <= fs->weight && fs->weight <= fs->maximum);
    }
    // The scale picks a point in the range and ignores the present weight of 40: 30 + 0.5 * (70 -
    // 30) = 50.
    BotWeightScale(a, "weapon_launcher", 0.5f);
    EXPECT_FLOAT_EQ(a->weights[launcher].firstSeparator->weight, 50);
    BotWeightScale(a, "weapon_launcher", 7);   // clamped to 1, kept within the range
    EXPECT_FLOAT_EQ(a->weights[launcher].firstSeparator->weight, 70);
    // The range shrinks about its middle: 30 to 70 is centred on 50 with a half width of 20, which
    // becomes 10 and gives 40 to 60.
    BotWeightScaleBalanceRange(a, 0.5f);
    EXPECT_FLOAT_EQ(a->weights[launcher].firstSeparator->minimum, 40);
    EXPECT_FLOAT_EQ(a->weights[launcher].firstSeparator->maximum, 60);

    // Copies loaded in reload mode are freed by the caller; any left over would fail the block
    // count in TearDown.
    for (WeightConfig *c : {a, b, out, other})
        BotWeightFreeConfig(c);
}

// A negative rank marks an entry that must not be chosen. The single selection returns an index,
// and the parent and child selection uses three different entries, so it needs at least three that
// are not negative.
TEST_F(ScriptDataTest, GeneticSelection) {
    float ranks1[] = {3, 5, 0};
    // No seed is set before this call in the test, yet one fixed answer is expected.
    EXPECT_EQ(BotGeneticSelection(3, ranks1), 1);
    float negative[] = {-1, -2, -3};
    // With nothing to choose from the answer is 0, the same as a real choice of entry 0, so a
    // caller cannot tell the two apart.
    EXPECT_EQ(BotGeneticSelection(3, negative), 0);
    EXPECT_EQ(BotGeneticSelection(0, negative), 0);
    srand(3);
    // When no rank is above zero the choice is random among the valid entries; entry 1 is negative
    // and must never come up.
    float zeros[] = {0, -1, 0, 0};
    for (int i = 0; i < 100; i++) {
        int s = BotGeneticSelection(4, zeros);
        ASSERT_TRUE(s == 0 || s == 2 || s == 3) << s;
    }

    float ranks2[] = {1, 2, 3};
    // Starting at -1 shows that the call wrote all three results.
    int p1 = -1, p2 = -1, child = -1;
    EXPECT_EQ(GeneticParentsAndChildSelection(3, ranks2, &p1, &p2, &child), 1);
    EXPECT_EQ(p1, 2);
    EXPECT_EQ(p2, 1);
    EXPECT_EQ(child, 0);
    EXPECT_FLOAT_EQ(ranks2[2], 3);   // the caller's ranks are not changed

    // Only two of these ranks are valid, one too few.
    float few[] = {1, -1, 2};
    EXPECT_EQ(GeneticParentsAndChildSelection(3, few, &p1, &p2, &child), 0);
    // The OR is zero only when all three are zero, so a failed call also resets its outputs.
    EXPECT_EQ(p1 | p2 | child, 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_WARNING, "GeneticParentsAndChildSelection: too few valid bots\n"));
    // Static storage makes every rank 0 and therefore valid, which leaves the count as the only
    // ground for refusal.
    static float lots[257];
    EXPECT_EQ(GeneticParentsAndChildSelection(257, lots, &p1, &p2, &child), 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_WARNING, "GeneticParentsAndChildSelection: too many bots\n"));
}

}  // namespace
