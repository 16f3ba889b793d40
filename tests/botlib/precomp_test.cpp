// The precompiler over the fixture tree and inline texts: includes, defines with
// parameters, stringizing and pasting, conditions, expressions and '$evalint',
// global macros, and every error and warning text.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "bl_standin.h"
#include "botlib/bl_local.h"
#include "botlib/script/script.h"
#include "core/engine_fixture.h"

namespace {

class PrecompTest : public ::testing::Test {
  protected:
    int blocks = 0;
    void SetUp() override {
        StartEngine();
        StandIn_Reset();
        // A fatal failure here makes gtest skip the test body, so no test runs without a bound
        // library.
        ASSERT_NE(StandIn_Bind(), nullptr);
        PC_SetScriptFolder("botfiles");
        // Taken last, so that whatever binding and setting the folder leave allocated belongs to
        // the baseline and not to the test.
        blocks = standIn.liveBlocks;
    }
    void TearDown() override { EXPECT_EQ(standIn.liveBlocks, blocks); }
};

// What one read gave: texts and types run in parallel, one entry per token, held as copies that
// outlive the source.
struct Read {
    std::vector<std::string> texts;
    std::vector<int> types;
    int failed = 0;   // the last read ended with an error message printed
};

// Pulls tokens until PC_NextToken returns 0. That return does not tell the end of the text from a
// stop on an error, so the messages printed meanwhile decide whether the read failed.
Read ReadSource(PrecompilerSource *source) {
    Read r;
    ScriptToken t;
    // Only messages added from here on count for this read; those left by earlier reads, or
    // printed while the source was opened, do not.
    size_t before = standIn.prints.size();
    // The guard ends a source that never runs dry, so a faulty expansion shows up as a wrong token
    // list instead of a hanging test.
    for (int guard = 0; guard < 100000 && PC_NextToken(source, &t); guard++) {
        r.texts.push_back(t.text);
        r.types.push_back(t.type);
    }
    // One error anywhere in the read sets the flag, even when reading went on after it; warnings
    // leave it at 0.
    for (size_t i = before; i < standIn.prints.size(); i++)
        r.failed |= standIn.prints[i].kind == BOTLIB_PRINT_ERROR;
    return r;
}

// Reads a text held in memory to its end. The source is named "t", which is why the expected
// messages start with "file t, line N". It is closed before returning, so a test that needs to
// look up a define has to open its own source.
Read ReadText(const std::string &text) {
    PrecompilerSource *source = PC_OpenSourceMemory(text.data(), (int)text.size(), "t");
    Read r = ReadSource(source);
    PC_CloseSource(source);
    return r;
}

// Puts one space between tokens whatever the spacing in the source, so expected strings show token
// borders: a minus sign and a 3 read as two tokens give "- 3".
std::string Joined(const Read &r) {
    std::string all;
    for (const std::string &s : r.texts)
        all += (all.empty() ? "" : " ") + s;
    return all;
}

TEST_F(PrecompTest, FixtureTreeReadsClean) {
    static const char *files[] = {"weapons.c", "items.c", "syn.c", "rnd.c", "match.c", "bots/default_c.c",
                                  "bots/test_c.c", "bots/default_i.c", "bots/default_w.c", "bots/default_iw.c"};
    // Prints are not cleared between the files, so one message makes all later files fail too; the
    // first failing trace names the file that caused it.
    for (const char *file : files) {
        SCOPED_TRACE(file);
        PrecompilerSource *source = PC_OpenSourceFile(file);
        ASSERT_NE(source, nullptr);
        Read r = ReadSource(source);
        // A file that opened but gave hardly any tokens would print nothing and pass the check
        // below, so a minimum count is asked for as well.
        EXPECT_GT(r.texts.size(), 5u);
        EXPECT_TRUE(standIn.prints.empty()) << StandIn_PrintText();
        PC_CloseSource(source);
    }
    PrecompilerSource *source = PC_OpenSourceFile("weapons.c");
    Read r = ReadSource(source);
    std::string all = Joined(r);
    EXPECT_NE(all.find("damage 20 radius 0"), std::string::npos) << all;        // $evalint(4 * 5)
    EXPECT_NE(all.find("number 1 name \"Spiker\" projectile \"spike\""), std::string::npos) << all;
    // The minus sign is a token of its own: -8 in a file arrives as "-" and then "8", and readers
    // of numbers have to join them.
    EXPECT_NE(all.find("offset { 0 , 0 , - 8 }"), std::string::npos);
    // the first branch of the group was taken, so '#elif 1' did not redefine it
    PrecompilerDefine *ok = PC_LookupDefine(source, "SHARED_OK");
    // Stops before the body is dereferenced; the define is also looked at before its source is
    // closed.
    ASSERT_NE(ok, nullptr);
    EXPECT_STREQ(ok->body->text, "1");
    PC_CloseSource(source);

    source = PC_OpenSourceFile("items.c");
    all = Joined(ReadSource(source));
    EXPECT_NE(all.find("respawntime 35"), std::string::npos) << all;
    EXPECT_NE(all.find("iteminfo \"ammo_rockets\" { name \"Rockets\" model \"models/items/rockets.md3\" }"),
              std::string::npos) << all;
    PC_CloseSource(source);
}

TEST_F(PrecompTest, IncludesAcrossFiles) {
    // an include left open: the warning, and reading goes on in the includer
    PrecompilerSource *source = PC_OpenSourceFile("broken/include_noendif.c");
    ASSERT_NE(source, nullptr);
    Read r = ReadSource(source);
    // The unclosed condition belongs to the included file and ends with it, so the token after the
    // include is still read.
    EXPECT_EQ(Joined(r), "after");
    // The name is that of the included file, not of the includer, and is printed with backslashes.
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_WARNING, "file broken\\noendif.h, line 4: missing #endif\n"))
        << StandIn_PrintText();
    // A missing #endif is a warning, so it does not count as a failed read.
    EXPECT_FALSE(r.failed);
    PC_CloseSource(source);

    StandIn_ClearPrints();
    source = PC_OpenSourceFile("broken/recursive_a.c");
    r = ReadSource(source);
    // The second include of a is refused with an error, yet reading goes on: b finishes with
    // b_end, then a with a_end. An error message does not by itself mean that tokens were lost.
    EXPECT_EQ(Joined(r), "a_start b b_end a_end") << Joined(r);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "broken\\recursive_a.c recursively included\n"));
    PC_CloseSource(source);

    StandIn_ClearPrints();
    // The ".." parts stay in the name as written; only the slashes are turned into backslashes.
    r = ReadText("#include <inc/../../x.h>\n");
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "file t, line 1: file inc\\..\\..\\x.h not found\n"))
        << StandIn_PrintText();
    StandIn_ClearPrints();
    // A slash followed by a backslash still finds the file. The single token 3 also shows that the
    // header itself yields defines and no tokens.
    r = ReadText("#include <inc/\\shared.h>\nINVENTORY_ROCKETS");
    EXPECT_EQ(Joined(r), "3");
    EXPECT_TRUE(standIn.prints.empty()) << StandIn_PrintText();
    // the token that ends the name on the next line is read back before the included text
    r = ReadText("#include <inc/shared.h\nx");
    EXPECT_EQ(Joined(r), "x");
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_WARNING, "file t, line 2: #include missing trailing >\n"));
    // a string on the next line joins the file name, as strings do everywhere
    StandIn_ClearPrints();
    // "inc/shared.h" and "x" become inc/shared.hx before the file is looked for, hence the name in
    // the error.
    r = ReadText("#include \"inc/shared.h\"\n\"x\"");
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "file inc\\shared.hx not found"));
}

TEST_F(PrecompTest, DefinesStringsAndConditions) {
    // Each row is read as a source of its own, so defines do not carry over. Some results are easy
    // to misread: stringizing "b c" drops the space and gives "bc"; the inner parentheses of
    // F((a)) belong to the argument; an #undef of an unknown name is silent; and '#evalfloat'
    // prints two decimals with the sign as a separate token, so -1.5 * 2 gives "- 3.00".
    static const struct {
        const char *text;
        // The tokens as Joined writes them, or null when the read has to print an error; the
        // tokens are then not compared.
        const char *tokens;
    } rows[] = {
        {"\"ab\"\n\"cd\"", "\"abcd\""},
        {"\"a\"\n#if 0\n\"skipped\"\n#endif\n\"b\"", "\"ab\""},
        {"#define F(x) [x]\nF((a))", "[ ( a ) ]"},
        {"#define X(a) # a\nX(b c)", "\"bc\""},
        {"#define A(x, y) x ## y\nA(ab,12)", "ab12"},
        {"#define S(a, b) a ## b\nS(\"x\", \"y\")", "\"xy\""},
        {"#define L(a) a\nL(1\n+\n2)", "1 + 2"},
        {"#define C 1 \\\n 2\nC", "1 2"},
        {"#define N(a) a\nN", nullptr},
        {"#if 1\n1\n#elif 1\n2\n#else\n3\n#endif", "1"},
        {"#if 0\n1\n#elif 1\n2\n#elif 1\n3\n#else\n4\n#endif", "2"},
        {"#if 0\n1\n#elif 0\n2\n#else\n3\n#endif", "3"},
        {"#ifdef NOPE\n1\n#else\n2\n#endif", "2"},
        {"#define Y\n#ifndef Y\n1\n#endif\n#ifdef Y\n2\n#endif", "2"},
        {"#define Z 4\n#undef Z\n#undef Q\nZ", "Z"},
        {"#if 0\n#include \"none.h\"\n#error no\n#endif\nok", "ok"},
        {"#if 0\n#if 1\nx\n#endif\n#endif\ny", "y"},
        {"#pragma once\nz", "z"},
        {"$evalint(2-5)", "- 3"},
        {"$evalfloat(1/4)", "0.25"},
        {"#define K 3\n$evalint(K * (K + 1))", "12"},
        {"#eval 7 * 6", "42"},
        {"#evalfloat -1.5 * 2", "- 3.00"},
        {"#evalfloat 1 / 0.5", "2.00"},   // only the float part divides
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        // Keeps the text shown on a failure to the messages of this row.
        StandIn_ClearPrints();
        Read r = ReadText(row.text);
        if (!row.tokens) {
            EXPECT_TRUE(r.failed);
            continue;
        }
        EXPECT_EQ(Joined(r), row.tokens);
        EXPECT_FALSE(r.failed) << StandIn_PrintText();
    }
}

TEST_F(PrecompTest, Expressions) {
    // Worked cases: in 7 & 3 | 8 ^ 1 the & gives 3, ^ binds tighter than | and gives 9, and 3 | 9
    // is 11. The shift count wraps at 32, so 1 << 33 is 1 << 1 = 2. The remainder takes the sign
    // of the left side, so -4 % 3 is -1, and a right shift keeps the sign, so -16 >> 2 is -4.
    static const struct {
        const char *expression;
        const char *result;   // tokens of '#eval', or null when it fails
        const char *error;
    } rows[] = {
        {"1 + 2 * 3 == 7", "1", nullptr},
        {"(1 + 2) * 3 == 9", "1", nullptr},
        {"10 / 3", "3", nullptr},
        {"-4 % 3", "- 1", nullptr},
        {"5 - - 2", "7", nullptr},
        {"1 ? 2 : 3", "2", nullptr},
        {"0 ? 2 : 3", "3", nullptr},
        {"defined X", "1", nullptr},
        {"defined(X)", "1", nullptr},
        {"!defined X", "0", nullptr},
        {"defined NOPE || 0", "0", nullptr},
        {"~0", "- 1", nullptr},
        {"7 & 3 | 8 ^ 1", "11", nullptr},
        {"1 << 33", "2", nullptr},
        {"-16 >> 2", "- 4", nullptr},
        {"3 >= 3 && 2 < 1 || 4 != 4", "0", nullptr},
        {"X + 1", "6", nullptr},
        // the smallest integer by -1 wraps instead of trapping
        {"2147483648 / - 1", "- 2147483648", nullptr},
        {"2147483648 % - 1", "0", nullptr},
        {"- (2)", nullptr, "misplaced minus sign in #if/#elif"},
        {"1 / 0", nullptr, "divide by zero in #if/#elif"},
        {"1 % 0", nullptr, "divide by zero in #if/#elif"},
        {"NOPE", nullptr, "can't evaluate NOPE, not defined"},
        {"1 +", nullptr, "trailing operator in #if/#elif"},
        {"(1", nullptr, "too many ( in #if/#elif"},
        {"1)", nullptr, "too many ) in #if/#elsif"},
        {"1 = 2", nullptr, "invalid operator = in #if/#elif"},
        {"1 , 2", nullptr, "invalid operator , in #if/#elif"},
        {"1 ++ 2", nullptr, "++ or -- used in #if/#elif"},
        {"1 2", nullptr, "syntax error in #if/#elif"},
        {"* 2", nullptr, "operator * after operator in #if/#elif"},
        {"1 !", nullptr, "! or ~ after value in #if/#elif"},
        {"\"s\"", nullptr, "can't evaluate \"s\""},
        {"1 : 2", nullptr, ": without ? in #if/#elif"},
        {"1 ? 2 ? 3 : 4 : 5", nullptr, "? after ? in #if/#elif"},
        {"defined", nullptr, "defined without name in #if/#elif"},
        {"defined ( X", nullptr, "defined without ) in #if/#elif"},
        {"", nullptr, "no value after #if/#elif"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.expression);
        StandIn_ClearPrints();
        Read r = ReadText(std::string("#define X 5\n#eval ") + row.expression);
        if (row.result) {
            EXPECT_EQ(Joined(r), row.result);
            // Stricter than Read::failed: a warning would fail the row too.
            EXPECT_TRUE(standIn.prints.empty()) << StandIn_PrintText();
        } else {
            // A failed expression must leave no partial result among the tokens.
            EXPECT_TRUE(r.texts.empty());
            EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, std::string("file t, line 2: ") + row.error + "\n"))
                << StandIn_PrintText();
        }
    }
    StandIn_ClearPrints();
    // Shifts work on integers only, so the float form refuses the operator instead of converting
    // its operands.
    ReadText("#evalfloat 1 << 2\n");
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "illigal operator << on floating point operands"));
    // 65 values do not fit
    std::string many = "#eval 1";
    // The leading 1 and 64 more make 65 values joined by 64 operators; the message expected is the
    // one about values.
    for (int i = 0; i < 64; i++)
        many += " + 1";
    StandIn_ClearPrints();
    ReadText(many);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "out of value space"));
}

TEST_F(PrecompTest, DirectiveErrorTexts) {
    static const struct {
        const char *text;
        // Part of what is checked: a redefinition or a wrong number of commas is only a warning,
        // while a missing parameter list is an error.
        int kind;
        const char *message;   // the whole line printed
    } rows[] = {
        {"#", BOTLIB_PRINT_ERROR, "file t, line 1: found # without name\n"},
        {"#\nfoo", BOTLIB_PRINT_ERROR, "file t, line 2: found # at end of line\n"},
        {"$\nfoo", BOTLIB_PRINT_ERROR, "file t, line 2: found $ at end of line\n"},
        {"#bogus", BOTLIB_PRINT_ERROR, "file t, line 1: unknown precompiler directive bogus\n"},
        {"$bogus", BOTLIB_PRINT_ERROR, "file t, line 1: unknown precompiler directive bogus\n"},
        {"#include", BOTLIB_PRINT_ERROR, "file t, line 1: #include without file name\n"},
        {"#include 5", BOTLIB_PRINT_ERROR, "file t, line 1: #include without file name\n"},
        {"#include <>", BOTLIB_PRINT_ERROR, "file t, line 1: #include without file name between < >\n"},
        {"#include \"nothere.h\"", BOTLIB_PRINT_ERROR, "file t, line 1: file nothere.h not found\n"},
        {"#define", BOTLIB_PRINT_ERROR, "file t, line 1: #define without name\n"},
        {"#define 5", BOTLIB_PRINT_ERROR, "file t, line 1: expected name after #define, found 5\n"},
        {"#define X 1\n#define X 2", BOTLIB_PRINT_WARNING, "file t, line 2: redefinition of X\n"},
        {"#define F(a,a) a", BOTLIB_PRINT_ERROR, "file t, line 1: two the same define parameters\n"},
        {"#define F(1) a", BOTLIB_PRINT_ERROR, "file t, line 1: invalid define parameter\n"},
        {"#define F(a", BOTLIB_PRINT_ERROR, "file t, line 1: define parameters not terminated\n"},
        {"#define F(a;", BOTLIB_PRINT_ERROR, "file t, line 1: define not terminated\n"},
        {"#define F(a,\n", BOTLIB_PRINT_ERROR, "file t, line 2: expected define parameter\n"},
        {"#define P ## a", BOTLIB_PRINT_ERROR, "file t, line 1: define with misplaced ##\n"},
        {"#define P a ##", BOTLIB_PRINT_ERROR, "file t, line 1: define with misplaced ##\n"},
        {"#define R R", BOTLIB_PRINT_ERROR, "file t, line 1: recursive define (removed recursion)\n"},
        // a define of the same name inside a parameter list once freed the define being built
        {"#define N(#define N(x) x\nN(1)", BOTLIB_PRINT_ERROR, "file t, line 1: invalid define parameter\n"},
        {"#undef", BOTLIB_PRINT_ERROR, "file t, line 1: undef without name\n"},
        {"#undef 3", BOTLIB_PRINT_ERROR, "file t, line 1: expected name, found 3\n"},
        {"#error stop", BOTLIB_PRINT_ERROR, "file t, line 1: #error directive: stop\n"},
        {"#line 5", BOTLIB_PRINT_ERROR, "file t, line 1: #line directive not supported\n"},
        {"#pragma x", BOTLIB_PRINT_WARNING, "file t, line 1: #pragma directive not supported\n"},
        {"#if 1\n#else\n#else", BOTLIB_PRINT_ERROR, "file t, line 3: #else after #else\n"},
        {"#else", BOTLIB_PRINT_ERROR, "file t, line 1: misplaced #else\n"},
        {"#elif 1", BOTLIB_PRINT_ERROR, "file t, line 1: misplaced #elif\n"},
        {"#if 1\n#else\n#elif 1", BOTLIB_PRINT_ERROR, "file t, line 3: misplaced #elif\n"},
        {"#endif", BOTLIB_PRINT_ERROR, "file t, line 1: misplaced #endif\n"},
        {"#ifdef", BOTLIB_PRINT_ERROR, "file t, line 1: #ifdef without name\n"},
        {"#ifndef 3", BOTLIB_PRINT_ERROR, "file t, line 1: expected name after #ifdef, found 3\n"},
        {"#if 1\nx", BOTLIB_PRINT_WARNING, "file t, line 2: missing #endif\n"},
        {"#define F(a) a\nF x", BOTLIB_PRINT_ERROR, "file t, line 2: define F missing parms\n"},
        {"#define F(a) a\nF", BOTLIB_PRINT_ERROR, "file t, line 2: define F missing parms\n"},
        {"#define F(a) a\nF(1,2)", BOTLIB_PRINT_WARNING, "file t, line 2: define F has too many parms\n"},
        {"#define F(a) a\nF(1", BOTLIB_PRINT_ERROR, "file t, line 2: define F incomplete\n"},
        {"#define F(a,b) a b\nF(,2)", BOTLIB_PRINT_WARNING, "file t, line 2: too many comma's\n"},
        {"#define F(a,b) a b\nF(1,)", BOTLIB_PRINT_WARNING, "file t, line 2: too few define parms\n"},
        {"#define S(a) # b\nS(1)", BOTLIB_PRINT_WARNING,
         "file t, line 2: stringizing operator without define parameter\n"},
        {"#define M(a,b) a ## b\nM(1,2)", BOTLIB_PRINT_ERROR, "file t, line 2: can't merge 1 with 2\n"},
        {"$evalint 3", BOTLIB_PRINT_ERROR, "file t, line 1: no leading ( after $evalint/$evalfloat\n"},
        {"$evalint(", BOTLIB_PRINT_ERROR, "file t, line 1: nothing to evaluate\n"},
        {"#define A B\n#define B A\nA", BOTLIB_PRINT_ERROR, "file t, line 3: define A expands more than 4096 times\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        StandIn_ClearPrints();
        // The tokens are ignored; only the printed text matters here, and further messages beside
        // the expected one are allowed.
        ReadText(row.text);
        EXPECT_TRUE(StandIn_Printed(row.kind, row.message)) << StandIn_PrintText();
        // StandIn_Printed is also used with mere parts of a line in this file, so equality with
        // the full line, prefix and newline included, is checked separately.
        bool whole = false;
        for (const StandInPrint &p : standIn.prints)
            whole |= p.text == row.message;
        EXPECT_TRUE(whole) << StandIn_PrintText();
    }
    // joined strings have the same limit as one string
    StandIn_ClearPrints();
    // Each half has 600 letters and fits; joined they have 1200, which is over 1024. The
    // directives between them keep the lexer from seeing two neighbouring strings, so the
    // precompiler has to do the joining and check the length itself.
    std::string half = "\"" + std::string(600, 'a') + "\"";
    ReadText(half + "\n#if 0\n#endif\n" + half);   // joined by the precompiler, not the lexer
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "string longer than MAX_TOKEN 1024"));
    // a long run of strings joins without recursion
    std::string run;
    // The empty strings add no characters, so the length limit is not met and all 20001 strings
    // come back as one token.
    for (int i = 0; i < 20000; i++)
        run += "\"\" ";
    StandIn_ClearPrints();
    Read r = ReadText(run + "\"end\"");
    EXPECT_EQ(Joined(r), "\"end\"");
}

// Global macros are given as the text that would follow #define and are added before the source
// that uses them is opened.
TEST_F(PrecompTest, GlobalMacros) {
    EXPECT_EQ(PC_AddGlobalMacro("GLOBAL_A 5"), 1);
    EXPECT_EQ(PC_AddGlobalMacro("TWICE(x) x x"), 1);
    EXPECT_EQ(PC_AddGlobalMacro("GLOBAL_A 6"), 1);   // the older one is found
    // The error expected next must come from the "7" alone.
    StandIn_ClearPrints();
    EXPECT_EQ(PC_AddGlobalMacro("7"), 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "file *extern, line 1: expected name after #define, found 7\n"));
    Read r = ReadText("GLOBAL_A TWICE(z)");
    EXPECT_EQ(Joined(r), "5 z z");
    // The macros were added without a source, so this call and not PC_CloseSource removes them.
    // Both definitions of GLOBAL_A must go: if the newer one stayed, the next read would give 6
    // instead of the bare name.
    PC_ClearGlobalMacros();
    r = ReadText("GLOBAL_A");
    EXPECT_EQ(Joined(r), "GLOBAL_A");
}

// Walks one text from token to token, so the order of the calls matters: each expects the position
// the one before it left.
TEST_F(PrecompTest, ReadingApi) {
    const char *text = "{ name \"v\" 3 } tail";
    PrecompilerSource *s = PC_OpenSourceMemory(text, (int)strlen(text), "api");
    ScriptToken t;
    // A refused accept leaves the token unread, so the "{" is still there for the next call.
    EXPECT_EQ(PC_AcceptText(s, "}"), 0);
    EXPECT_EQ(PC_ExpectText(s, "{"), 1);
    EXPECT_EQ(PC_AcceptType(s, TOKEN_NAME, 0, &t), 1);
    EXPECT_EQ(PC_ExpectType(s, TOKEN_NUMBER, 0, &t), 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "file api, line 1: expected a number, found \"v\"\n"));
    // The failed expect had already taken "v"; giving it back lets the next call read it as a
    // string.
    PC_GiveBackLastToken(s);
    EXPECT_EQ(PC_ExpectType(s, TOKEN_STRING, 0, &t), 1);
    // The 3 is a number but not a float, so the subtype alone makes this fail.
    EXPECT_EQ(PC_ExpectType(s, TOKEN_NUMBER, NUMBER_FLOAT, &t), 0);
    // Reads on through the "}" itself, which leaves "tail" as the last token for the call below.
    EXPECT_EQ(PC_SkipPast(s, "}"), 1);
    EXPECT_EQ(PC_ExpectAny(s, &t), 1);
    StandIn_ClearPrints();
    EXPECT_EQ(PC_ExpectAny(s, &t), 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "couldn't read expected token"));
    // At the end of the text this call names what it wanted, unlike PC_ExpectAny above, which has
    // nothing to name.
    EXPECT_EQ(PC_ExpectText(s, "x"), 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "couldn't find expected x"));
    PC_CloseSource(s);
}

}  // namespace
