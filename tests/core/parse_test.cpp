// The text parser: token tables for both tokenizers, the line rule, comments,
// cut tokens, the compressor, brace skipping and the parse messages.
#include "core/core.h"
#include "core/parse.h"
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Collects every token of a text (line breaks allowed) as "token@line".
static std::vector<std::string> Tokens(const char *text) {
    std::vector<std::string> out;
    // Starts the line count again at 1, so the line numbers in the table do not depend on the case
    // before.
    Com_BeginParseSession("test");
    const char *p = text;
    for (;;) {
        const char *t = Com_ParseToken(&p);
        // The cursor decides, not the text: "" in quotes is a real token with no characters,
        // listed as "@1". After the last token the cursor is still set, and only the next call
        // makes it null.
        if (!p)
            break;
        out.push_back(std::string(t) + "@" + std::to_string(Com_ParseLine()));
    }
    return out;
}

TEST(Parse, TokenTable) {
    // Punctuation does not end a token here, so "a{b" stays whole. A comment mark counts only
    // where a token could start: "a//b" is one word, while "a // b" loses the rest of its line.
    const struct {
        const char *id, *text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"words", "a b\tc", {"a@1", "b@1", "c@1"}},
        {"punctuation stays", "a{b } x;y", {"a{b@1", "}@1", "x;y@1"}},
        {"lines", "a\nb\n\nc", {"a@1", "b@2", "c@4"}},
        {"line comment", "a // b c\nd", {"a@1", "d@2"}},
        {"block comment", "a /* x\ny */ b", {"a@1", "b@2"}},
        {"unterminated block", "a /* b", {"a@1"}},
        {"quoted", "\"a b\" c", {"a b@1", "c@1"}},
        {"empty quoted", "\"\" x", {"@1", "x@1"}},
        {"unterminated quote", "x \"rest of it", {"x@1", "rest of it@1"}},
        {"quote spans lines", "\"a\nb\" c", {"a\nb@1", "c@2"}},
        {"high bytes separate", "a\xa0" "b", {"a@1", "b@1"}},
        {"comment glued", "a//b\nc", {"a//b@1", "c@2"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Tokens(c.text), c.tokens) << c.id;
}

TEST(Parse, LineBreakRule) {
    Com_BeginParseSession("lines");
    const char *text = "a b\nc";
    const char *p = text;
    EXPECT_STREQ(Com_ParseTokenExt(&p, false), "a");
    EXPECT_STREQ(Com_ParseTokenExt(&p, false), "b");
    const char *before = p;
    // Empty text with a cursor that is not null means that the line ended; a null cursor would
    // mean that the text did. Callers need both to tell the two apart.
    EXPECT_STREQ(Com_ParseTokenExt(&p, false), "");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, before + 1);  // on the next token, past the line feed
    EXPECT_STREQ(Com_ParseTokenExt(&p, true), "c");
    EXPECT_EQ(Com_ParseLine(), 2);
    // a line feed inside a block comment is not a line break
    p = "a /*\n*/ b";
    Com_ParseTokenExt(&p, false);
    EXPECT_STREQ(Com_ParseTokenExt(&p, false), "b");
    // at the end the cursor becomes none and stays so
    EXPECT_STREQ(Com_ParseTokenExt(&p, true), "");
    EXPECT_EQ(p, nullptr);
    // A call with a null cursor gives empty text again, so a caller may ask once too often.
    EXPECT_STREQ(Com_ParseTokenExt(&p, true), "");
}

TEST(Parse, LongTokensAreCutAndConsumed) {
    // A token holds 1023 characters. The other 977 of these 2000 are read and dropped, otherwise
    // the next call would return them as a second word instead of "next".
    std::string text(2000, 'w');
    text += " next";
    const char *p = text.c_str();
    EXPECT_EQ(std::string(Com_ParseToken(&p)), std::string(1023, 'w'));
    EXPECT_STREQ(Com_ParseToken(&p), "next");
    // The same limit inside quotes: 477 characters and the closing quote are passed over. If the
    // quote were left behind, it would open a new string at " tail".
    std::string quoted = "\"" + std::string(1500, 'q') + "\" tail";
    p = quoted.c_str();
    EXPECT_EQ(strlen(Com_ParseToken(&p)), 1023u);
    EXPECT_STREQ(Com_ParseToken(&p), "tail");
    p = text.c_str();
    EXPECT_EQ(strlen(Com_ParseComplexToken(&p, true)), 1023u);
    EXPECT_STREQ(Com_ParseComplexToken(&p, true), "next");
}

TEST(Parse, ComplexTokenTable) {
    // Here punctuation does end a word, and two-character operators are tried before single ones,
    // so "x==y" gives three tokens. An apostrophe may start a word but not continue one, which
    // splits "it's" into "it" and "'s". The byte 0xa0 belongs to a word, whereas the plain
    // tokenizer separates on it.
    const struct {
        const char *id, *text;
        std::vector<std::pair<std::string, TokenType>> tokens;
    } cases[] = {
        {"operators", "x==y", {{"x", TT_WORD}, {"==", TT_EQUAL}, {"y", TT_WORD}}},
        {"all pairs", "!= >= <= || &&", {{"!=", TT_NOT_EQUAL}, {">=", TT_GREATER_EQUAL}, {"<=", TT_LESS_EQUAL},
                                          {"||", TT_OR}, {"&&", TT_AND}}},
        {"singles", "> < * ( ) ! = & | / %", {{">", TT_GREATER}, {"<", TT_LESS}, {"*", TT_STAR},
                                              {"(", TT_OPEN_PAREN}, {")", TT_CLOSE_PAREN}, {"!", TT_PUNCTUATION},
                                              {"=", TT_PUNCTUATION}, {"&", TT_PUNCTUATION}, {"|", TT_PUNCTUATION},
                                              {"/", TT_PUNCTUATION}, {"%", TT_PUNCTUATION}}},
        {"word chars", "a-b.c $name x\\y_z", {{"a-b.c", TT_WORD}, {"$name", TT_WORD}, {"x\\y_z", TT_WORD}}},
        {"apostrophe", "it's", {{"it", TT_WORD}, {"'s", TT_WORD}}},
        {"high bytes in words", "a\xa0" "b c", {{"a\xa0" "b", TT_WORD}, {"c", TT_WORD}}},
        {"string", "\"a (b)\" c", {{"a (b)", TT_STRING}, {"c", TT_WORD}}},
        {"comments", "a // x\r\n/* y */ b", {{"a", TT_WORD}, {"b", TT_WORD}}},
        {"delimiters end words", "f(x,y)", {{"f", TT_WORD}, {"(", TT_OPEN_PAREN}, {"x", TT_WORD},
                                             {",", TT_PUNCTUATION}, {"y", TT_WORD}, {")", TT_CLOSE_PAREN}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const char *p = c.text;
        std::vector<std::pair<std::string, TokenType>> got;
        for (;;) {
            std::string t = Com_ParseComplexToken(&p, true);
            if (com_tokenType == TT_END_OF_TEXT)
                break;
            // The type describes the latest call only, so it is stored with its text before the
            // next one.
            got.push_back({t, com_tokenType});
            // Ends the test if the tokenizer never reports the end of the text; the loop has no
            // other bound.
            ASSERT_LT(got.size(), 50u);
        }
        EXPECT_EQ(got, c.tokens);
    }
}

TEST(Parse, ComplexLinesAndEnds) {
    Com_BeginParseSession("typed");
    const char *p = "a\r\nb \"x\ny\" c";
    EXPECT_STREQ(Com_ParseComplexToken(&p, false), "a");
    // With line breaks refused, the break comes back as empty text with a type of its own, and the
    // next call goes on with b.
    EXPECT_STREQ(Com_ParseComplexToken(&p, false), "");
    EXPECT_EQ(com_tokenType, TT_END_OF_LINE);  // CR LF counted once
    EXPECT_STREQ(Com_ParseComplexToken(&p, false), "b");
    EXPECT_EQ(Com_ParseLine(), 2);
    EXPECT_STREQ(Com_ParseComplexToken(&p, false), "x\ny");
    EXPECT_EQ(com_tokenType, TT_STRING);
    EXPECT_EQ(Com_ParseLine(), 2);  // the line the token began on
    EXPECT_STREQ(Com_ParseComplexToken(&p, false), "c");
    EXPECT_EQ(Com_ParseLine(), 3);
    Com_ParseComplexToken(&p, false);
    EXPECT_EQ(com_tokenType, TT_END_OF_TEXT);
    EXPECT_EQ(*p, 0);  // stays on the terminator
    p = "a /* open";
    Com_ParseComplexToken(&p, true);
    // The first call returns a. The second meets the comment that never closes and must report the
    // end instead of reading on past the terminator.
    Com_ParseComplexToken(&p, true);
    EXPECT_EQ(com_tokenType, TT_END_OF_TEXT);
}

TEST(Parse, CompressText) {
    // A run of blanks becomes one space, or one line feed if it holds any, and comments leave
    // nothing behind. Blanks at the end vanish because a separator is kept only when something
    // follows it, while leading ones leave a single space. Quoted text is copied unchanged, even
    // if its quote never closes.
    const struct {
        const char *in, *out;
    } cases[] = {
        {"a/*x*/b", "ab"},
        {"a  \t b", "a b"},
        {"a \n\r\n  b", "a\nb"},
        {"a // c\nb", "a\nb"},
        {"  a", " a"},
        {"a   ", "a"},
        {"\"x  // y\"  z", "\"x  // y\" z"},
        {"a /* open", "a"},
        {"\"open  string", "\"open  string"},
    };
    for (const auto &c : cases) {
        // The compressor edits in place, so each literal is copied first. The string object keeps
        // its old size, which is why the result is read through c_str().
        std::string buf = c.in;
        int n = Com_CompressText(buf.data());
        EXPECT_STREQ(buf.c_str(), c.out) << c.in;
        EXPECT_EQ(n, (int)strlen(c.out)) << c.in;
    }
    EXPECT_EQ(Com_CompressText(nullptr), 0);
}

TEST(Parse, BracesAndRestOfLine) {
    const char *p = "{ a { b } c } after";
    // Depth 0 means that the opening brace is still to be read. The depth runs 1, 2, 1, 0 over
    // this text and the call stops right after the last brace.
    EXPECT_TRUE(Com_SkipBracedSection(&p, 0));
    EXPECT_STREQ(Com_ParseToken(&p), "after");
    p = "{ a { b }";
    // The text ends at depth 1, which gives false.
    EXPECT_FALSE(Com_SkipBracedSection(&p, 0));
    p = "x } y";
    // Depth 1 is for a caller that has already read the opening brace, so the first closing one
    // ends the section.
    EXPECT_TRUE(Com_SkipBracedSection(&p, 1));
    EXPECT_STREQ(Com_ParseToken(&p), "y");
    p = "notabrace rest";
    // A first token that is no brace leaves the depth at 0, so the call ends there with success,
    // having consumed that one token.
    EXPECT_TRUE(Com_SkipBracedSection(&p, 0));
    EXPECT_STREQ(Com_ParseToken(&p), "rest");

    Com_BeginParseSession("rest");
    p = "a b c\nd";
    Com_ParseToken(&p);
    Com_SkipRestOfLine(&p);
    EXPECT_STREQ(Com_ParseToken(&p), "d");
    EXPECT_EQ(Com_ParseLine(), 2);
}

// The flush callback is a plain function with no context argument, so the text it receives is
// gathered in a static string.
static std::string captured;
static void CaptureFlush(const char *text) { captured += text; }

TEST(Parse, MessagesAndMatrices) {
    char buffer[4096];
    captured.clear();
    Com_BeginRedirect(buffer, sizeof(buffer), CaptureFlush);
    Com_BeginParseSession("scripts/x.shader");
    const char *p = "a\nb";
    Com_ParseToken(&p);
    Com_ParseToken(&p);
    Com_ParseError("bad %s", "thing");
    Com_ParseWarning("odd %d", 7);
    // The redirect has to end before the comparison, when the buffered text has reached
    // CaptureFlush.
    Com_EndRedirect();
    EXPECT_EQ(captured, "ERROR: scripts/x.shader, line 2: bad thing\nWARNING: scripts/x.shader, line 2: odd 7\n");

    float m[2][3];
    p = "( ( 1 2 3 ) ( 4 5 6.5 ) )";
    // Values are stored row by row through a flat pointer: m[1][2] is element 1 * 3 + 2 = 5, the
    // last one. Each row has its own parentheses inside an outer pair.
    Parse2DMatrix(&p, 2, 3, &m[0][0]);
    EXPECT_EQ(m[0][2], 3.0f);
    EXPECT_EQ(m[1][2], 6.5f);
    float cube[2][1][2];
    p = "( ( ( 1 2 ) ) ( ( 3 4 ) ) )";
    Parse3DMatrix(&p, 2, 1, 2, &cube[0][0][0]);
    // Element 1 * 1 * 2 + 0 * 2 + 1 = 3 of the flat order, the fourth number read.
    EXPECT_EQ(cube[1][0][1], 4.0f);
}

TEST(Parse, MatchTokenDropsOnMismatch) {
    StartCoreHelpers();
    const char *p = "( 1 2 ]";
    float v[2];
    EXPECT_TRUE(RaisesDrop([&] { Parse1DMatrix(&p, 2, v); }));
    // The message names the token found first and the expected one second.
    EXPECT_EQ(Com_LastErrorText(), std::string("MatchToken: ] != )"));
    p = "( 1 2 )";
    EXPECT_FALSE(RaisesDrop([&] { Parse1DMatrix(&p, 2, v); }));
    EXPECT_EQ(v[1], 2.0f);
}
