// The script lexer: a sample script with exact types and subtypes, the number
// rules, strings and escapes, white space and comments, the limits, and every
// error text.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "bl_standin.h"
#include "botlib/bl_local.h"
#include "botlib/script/script.h"
#include "core/engine_fixture.h"

namespace {

// Feeds short scripts to the lexer and compares the tokens it returns, the error count of the
// script and the printed messages. Most tests go through ReadAll, which loads a script from
// memory, reads it to the end or to the first error and frees it; the helper and file tests hold
// the script themselves. SetUp binds the library without setting it up, since the lexer needs only
// the imports. TearDown expects the block count from SetUp, so every loaded script must be freed.
class LexerTest : public ::testing::Test {
  protected:
    int blocks = 0;
    void SetUp() override {
        StartEngine();
        StandIn_Reset();
        ASSERT_NE(StandIn_Bind(), nullptr);
        blocks = standIn.liveBlocks;
    }
    void TearDown() override { EXPECT_EQ(standIn.liveBlocks, blocks); }
};

// An expected token. The meaning of subtype depends on type: the length for names, strings and
// literals, flags for numbers, the punctuation's number for punctuation.
struct Tok {
    int type;
    int subtype;
    const char *text;
};

// The read loop stops on 0, which means either the end of the script or an error; ok tells the two
// apart. Tokens read before an error are still returned.
std::vector<ScriptToken> ReadAll(const std::string &text, int flags = 0, int *ok = nullptr) {
    BotScript *s = BotScriptLoadMemory(text.data(), (int)text.size(), "sample");
    BotScriptSetFlags(s, flags);
    std::vector<ScriptToken> out;
    ScriptToken t;
    while (BotScriptReadToken(s, &t))
        out.push_back(t);
    // The error count lives in the script, so it is read before the script is freed.
    if (ok)
        *ok = s->errors == 0;
    BotScriptFree(s);
    return out;
}

constexpr int DEC_INT = NUMBER_DECIMAL | NUMBER_INTEGER;

TEST_F(LexerTest, SampleScriptTypesAndSubtypes) {
    const char *text =
        "weaponinfo // a comment\n"
        "{\n"
        "\tname \"Spiker\" /* block\n comment */ speed 1000\n"
        "\toffset {0x1F, -8, 2.5}\n"
        "\tkey 'k' a->b >>= x_1\n"
        "}\n";
    // String and literal lengths include the quotes, so "Spiker" counts 8 and 'k' counts 3. A
    // minus sign is always a token of its own, which splits -8 in two, and the longest punctuation
    // wins, so >>= is one token.
    static const Tok expected[] = {
        {TOKEN_NAME, 10, "weaponinfo"},
        {TOKEN_PUNCTUATION, PUNCT_BRACE_OPEN, "{"},
        {TOKEN_NAME, 4, "name"},
        {TOKEN_STRING, 8, "\"Spiker\""},
        {TOKEN_NAME, 5, "speed"},
        {TOKEN_NUMBER, DEC_INT, "1000"},
        {TOKEN_NAME, 6, "offset"},
        {TOKEN_PUNCTUATION, PUNCT_BRACE_OPEN, "{"},
        {TOKEN_NUMBER, NUMBER_HEX | NUMBER_INTEGER, "0x1F"},
        {TOKEN_PUNCTUATION, PUNCT_COMMA, ","},
        {TOKEN_PUNCTUATION, PUNCT_SUB, "-"},
        {TOKEN_NUMBER, DEC_INT, "8"},
        {TOKEN_PUNCTUATION, PUNCT_COMMA, ","},
        {TOKEN_NUMBER, NUMBER_DECIMAL | NUMBER_FLOAT, "2.5"},
        {TOKEN_PUNCTUATION, PUNCT_BRACE_CLOSE, "}"},
        {TOKEN_NAME, 3, "key"},
        {TOKEN_LITERAL, 3, "'k'"},
        {TOKEN_NAME, 1, "a"},
        {TOKEN_PUNCTUATION, PUNCT_POINTER, "->"},
        {TOKEN_NAME, 1, "b"},
        {TOKEN_PUNCTUATION, PUNCT_RSHIFT_ASSIGN, ">>="},
        {TOKEN_NAME, 3, "x_1"},
        {TOKEN_PUNCTUATION, PUNCT_BRACE_CLOSE, "}"},
    };
    std::vector<ScriptToken> got = ReadAll(text);
    // The loop below indexes both lists by the same i, so a different length has to stop the test.
    ASSERT_EQ(got.size(), sizeof(expected) / sizeof(expected[0]));
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].type, expected[i].type);
        EXPECT_EQ(got[i].subtype, expected[i].subtype);
        EXPECT_STREQ(got[i].text, expected[i].text);
    }
    EXPECT_EQ(got[4].line, 4);   // "speed" after a block comment that crossed a line
    EXPECT_EQ(got[6].line, 5);
    // One line feed lies between "1000" and this token.
    EXPECT_EQ(got[6].linesCrossed, 1);
    EXPECT_EQ(got[8].intValue, 31u);
    EXPECT_FLOAT_EQ(got[13].floatValue, 2.5f);
    EXPECT_TRUE(standIn.prints.empty());
}

TEST_F(LexerTest, Numbers) {
    // tokenText leaves out the suffix letters, which end up as flags: "10UL" reads as "10" with
    // the long and unsigned flags. A leading 0 means octal unless an 8 or 9 follows, so "017" is
    // 15 but "09" is 9. The float of 0xffffffff rounds up to 4294967296, as a float has no room
    // for all 32 bits.
    static const struct {
        const char *text;
        const char *tokenText;
        int subtype;
        uint32_t intValue;
        float floatValue;
    } rows[] = {
        {"0x1F", "0x1F", NUMBER_HEX | NUMBER_INTEGER, 31, 31},
        {"0b101", "0b101", NUMBER_BINARY | NUMBER_INTEGER, 5, 5},
        {"017", "017", NUMBER_OCTAL | NUMBER_INTEGER, 15, 15},
        {"0", "0", NUMBER_OCTAL | NUMBER_INTEGER, 0, 0},
        {"09", "09", DEC_INT, 9, 9},
        {".5", ".5", NUMBER_DECIMAL | NUMBER_FLOAT, 0, 0.5f},
        {"1.5", "1.5", NUMBER_DECIMAL | NUMBER_FLOAT, 1, 1.5f},
        {"10UL", "10", DEC_INT | NUMBER_LONG | NUMBER_UNSIGNED, 10, 10},
        {"7l", "7", DEC_INT | NUMBER_LONG, 7, 7},
        {"1.5u", "1.5", NUMBER_DECIMAL | NUMBER_FLOAT, 1, 1.5f},   // no unsigned floats: u stays
        {"1.2.3", "1.2.3", NUMBER_DECIMAL | NUMBER_FLOAT, 0, 1.2f},
        {"4294967297", "4294967297", DEC_INT, 1, 1},                 // wraps in 32 bits
        {"0xffffffff", "0xffffffff", NUMBER_HEX | NUMBER_INTEGER, 0xffffffffu, 4294967296.0f},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        std::vector<ScriptToken> got = ReadAll(row.text);
        // Not an exact count: in "1.5u" the u follows as a second token.
        ASSERT_GE(got.size(), 1u);
        EXPECT_EQ(got[0].type, TOKEN_NUMBER);
        EXPECT_STREQ(got[0].text, row.tokenText);
        EXPECT_EQ(got[0].subtype, row.subtype);
        EXPECT_EQ(got[0].intValue, row.intValue);
        EXPECT_FLOAT_EQ(got[0].floatValue, row.floatValue);
    }
}

TEST_F(LexerTest, StringsJoinEscapeAndCountLines) {
    // Four tokens: the joined string, x, the escaped string and the literal. The hexadecimal \x41
    // and the decimal \65 are both 65, the letter A; numeric escapes without an x are not octal.
    std::vector<ScriptToken> got = ReadAll("\"ab\" /* x\n */ \"cd\" x\n\"\\x41\\65\\n\" 'q'");
    ASSERT_EQ(got.size(), 4u);
    EXPECT_STREQ(got[0].text, "\"abcd\"");
    EXPECT_EQ(got[0].subtype, 6);
    EXPECT_STREQ(got[2].text, "\"AA\n\"");
    EXPECT_EQ(got[2].line, 3);   // line feeds in the comment between joined pieces count
    EXPECT_EQ(got[3].type, TOKEN_LITERAL);

    got = ReadAll("\"ab\" \"cd\"", SCRIPT_NO_CONCAT);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_STREQ(got[1].text, "\"cd\"");
    // With escapes off, the backslash and the n stay two separate characters.
    got = ReadAll("\"a\\nb\"", SCRIPT_NO_ESCAPES);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0].text, "\"a\\nb\"");

    // 300 does not fit in a byte and is cut to 255. That is only a warning, so the token still
    // arrives.
    got = ReadAll("\"\\300\"");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ((unsigned char)got[0].text[1], 255);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_WARNING, "file sample, line 1: too large value in escape character\n"));
    StandIn_ClearPrints();
    got = ReadAll("\"\\x4142434445464748494a4b\"");   // a long run saturates instead of overflowing
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ((unsigned char)got[0].text[1], 255);

    // bytes 128 and up between tokens are blanks
    got = ReadAll(std::string("a") + (char)0x80 + (char)0xff + "b");
    // Both bytes are negative where char is signed, and they must separate a from b there too.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_STREQ(got[1].text, "b");
}

TEST_F(LexerTest, TokenLimits) {
    // A token buffer holds 1024 bytes with the terminator, so 1023 letters fit and one more is an
    // error that yields no token.
    std::string name(1023, 'n');
    std::vector<ScriptToken> got = ReadAll(name);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].subtype, 1023);
    int ok = 1;
    got = ReadAll(name + "n", 0, &ok);
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "name longer than MAX_TOKEN = 1024"));

    StandIn_ClearPrints();
    // The two quotes count as well, which makes 1022 characters. One more between the quotes is
    // already refused.
    got = ReadAll("\"" + std::string(1020, 's') + "\"");   // 1020 between the quotes
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].subtype, 1022);
    got = ReadAll("\"" + std::string(1021, 's') + "\"");
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "string longer than MAX_TOKEN = 1024"));

    StandIn_ClearPrints();
    // For numbers the longest accepted token is 1022 digits, one less than for names.
    got = ReadAll(std::string(1022, '7'));
    ASSERT_EQ(got.size(), 1u);
    got = ReadAll(std::string(1023, '7'));
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "number longer than MAX_TOKEN = 1024"));
}

TEST_F(LexerTest, ErrorTexts) {
    // A null message marks a script that must read without errors or prints. The last two rows
    // have 1024 characters including their prefix.
    const struct {
        std::string text;
        const char *message;
    } rows[] = {
        {"@", "file sample, line 1: can't read token\n"},
        {"\"abc", "file sample, line 1: missing trailing quote\n"},
        {"\"ab\ncd\"", "file sample, line 1: newline inside string \"ab\n"},
        {"\"a\\qb\"", "file sample, line 1: unknown escape char\n"},
        {"\n\n0x", nullptr},   // "0x" alone is a hexadecimal 0, no error
        {"0x" + std::string(1022, 'f'), "hexadecimal number longer than MAX_TOKEN = 1024"},
        {"0b" + std::string(1022, '1'), "binary number longer than MAX_TOKEN = 1024"},
    };
    for (const auto &row : rows) {
        // Shortened because two of the scripts are over a thousand characters long.
        SCOPED_TRACE(row.text.substr(0, 40));
        StandIn_ClearPrints();
        int ok = 1;
        ReadAll(row.text, 0, &ok);
        if (!row.message) {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(standIn.prints.empty());
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, row.message)) << StandIn_PrintText();
    }
    StandIn_ClearPrints();
    // The flag silences the message only; the character is still unreadable.
    ReadAll("@", SCRIPT_NO_ERRORS);
    EXPECT_TRUE(standIn.prints.empty());
}

TEST_F(LexerTest, ExpectAndCheckHelpers) {
    const char *text = "name 12 1.5 - 3 - 2.5 x ( ) \"s\" }";
    BotScript *s = BotScriptLoadMemory(text, (int)strlen(text), "helpers");
    ScriptToken t;
    EXPECT_EQ(BotScriptCheckTokenString(s, "other"), 0);   // back to where it was
    EXPECT_EQ(BotScriptExpectTokenString(s, "name"), 1);
    // A mismatch still consumes the token: 12 is gone afterwards, and the next read starts at 1.5.
    // The calls below rely on this to move through the script.
    EXPECT_EQ(BotScriptExpectTokenType(s, TOKEN_NUMBER, NUMBER_FLOAT, &t), 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "expected  float, found 12"));
    EXPECT_FLOAT_EQ(BotScriptReadSignedFloat(s), 1.5f);
    // The sign is a separate token, so the helper reads "-" and "3" and joins them to -3.
    EXPECT_EQ(BotScriptReadSignedInt(s), -3);
    StandIn_ClearPrints();
    // Consumes "-" and "2.5", then returns 0 because a float is no integer.
    EXPECT_EQ(BotScriptReadSignedInt(s), 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "expected integer value, found 2.5"));
    StandIn_ClearPrints();
    EXPECT_EQ(BotScriptExpectTokenType(s, TOKEN_STRING, 0, &t), 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "expected a string, found x"));
    EXPECT_EQ(BotScriptExpectTokenType(s, TOKEN_PUNCTUATION, PUNCT_BRACE_OPEN, &t), 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "expected {, found ("));
    EXPECT_EQ(BotScriptExpectTokenType(s, TOKEN_PUNCTUATION, -1, &t), 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "BUG: wrong punctuation subtype"));
    // Puts back the ")" that the failed call consumed, so the next read returns it again.
    BotScriptUnreadLastToken(s);
    EXPECT_EQ(BotScriptReadToken(s, &t), 1);
    EXPECT_STREQ(t.text, ")");
    EXPECT_EQ(BotScriptExpectAnyToken(s, &t), 1);
    EXPECT_EQ(BotScriptExpectAnyToken(s, &t), 1);
    EXPECT_STREQ(t.text, "}");
    StandIn_ClearPrints();
    EXPECT_EQ(BotScriptExpectAnyToken(s, &t), 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "couldn't read expected token"));
    EXPECT_EQ(BotScriptEndOfScript(s), 1);
    // Back to the start of the script, so both skips search it from the first token.
    BotScriptReset(s);
    EXPECT_EQ(BotScriptSkipUntilString(s, "x"), 1);
    EXPECT_EQ(BotScriptSkipTo(s, "}"), 1);
    // The skip stops in front of the text it looked for and does not consume it.
    EXPECT_EQ(*s->cursor, '}');
    EXPECT_STREQ(BotScriptPunctuationText(s, 4), "##");
    EXPECT_STREQ(BotScriptPunctuationText(s, 99), "unknown punctuation");
    BotScriptFree(s);

    // A sign at the end of the script: the missing value is the one message.
    for (int asInteger : {0, 1}) {
        SCOPED_TRACE(asInteger);
        BotScript *sign = BotScriptLoadMemory("-", 1, "sign");
        // Cleared after the load, so that the one counted message comes from the read.
        StandIn_ClearPrints();
        EXPECT_EQ(asInteger ? (float)BotScriptReadSignedInt(sign) : BotScriptReadSignedFloat(sign), 0.0f);
        ASSERT_EQ(standIn.prints.size(), 1u) << StandIn_PrintText();
        EXPECT_NE(standIn.prints[0].text.find(asInteger ? "Missing integer value" : "Missing float value"),
                  std::string::npos) << StandIn_PrintText();
        BotScriptFree(sign);
    }

    // An array and not a pointer to a literal, because the quotes are removed in place.
    char q[] = "\"quoted\"";
    BotStripQuotes(q);
    EXPECT_STREQ(q, "quoted");
    char l[] = "'l'";
    BotStripSingleQuotes(l);
    EXPECT_STREQ(l, "l");
}

TEST_F(LexerTest, FilesUnderTheBaseFolder) {
    BotScriptSetBaseFolder("botfiles");
    BotScript *s = BotScriptLoadFile("inc\\shared.h");   // either separator
    ASSERT_NE(s, nullptr);
    // The script keeps the name as it was passed in, without the base folder and with its own
    // separator.
    EXPECT_STREQ(s->fileName, "inc\\shared.h");
    ScriptToken t;
    ASSERT_EQ(BotScriptReadToken(s, &t), 1);
    EXPECT_STREQ(t.text, "#");
    BotScriptFree(s);
    EXPECT_EQ(BotScriptLoadFile("nothing.c"), nullptr);
    EXPECT_EQ(BotScriptLoadFile("../botfiles/syn.c"), nullptr);   // never out of the game folders
    BotScriptSetBaseFolder("");
    // Absolute paths and drive letters are refused as well, not just steps up with "..".
    EXPECT_EQ(BotScriptLoadFile("/etc/passwd"), nullptr);
    EXPECT_EQ(BotScriptLoadFile("c:\\x.c"), nullptr);
    // Nothing was cleared in this test, so none of the failed loads printed a message; callers
    // learn of them only through the null result.
    EXPECT_TRUE(standIn.prints.empty());
}

}  // namespace
