// The command line, the command buffer, the tokenizer and the command table.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

// Pushes text through the command line splitter, the tokenizer, the command buffer and the command
// table, and compares what comes out as lists of strings. SplitLines, Tokens and RunText each feed
// one of these stages and copy its result out of the engine's global state before the next call
// replaces it. The buffer tests register Record_f as the command "t", which appends its arguments
// to the shared list recorded. Each test calls StartEngine before it touches the engine.
std::vector<std::string> SplitLines(std::string text) {
    // Large enough to take the 150000-character line below without cutting it.
    static char buffer[200000];
    Y_strncpyz(buffer, text.c_str(), sizeof(buffer));
    Com_SplitCommandLine(buffer);
    std::vector<std::string> lines;
    for (int i = 0; i < Com_CommandLineLineCount(); i++)
        lines.push_back(Com_CommandLineLine(i));
    return lines;
}

std::vector<std::string> Tokens(const char *text, bool ignoreQuotes = false) {
    if (ignoreQuotes)
        Cmd_TokenizeIgnoringQuotes(text);
    else
        Cmd_Tokenize(text);
    std::vector<std::string> out;
    for (int i = 0; i < Cmd_ArgumentCount(); i++)
        out.push_back(Cmd_Argument(i));
    return out;
}

std::vector<std::string> recorded;
void Record_f(void) {
    // Records the arguments after tokenizing, so quotes and comments are gone: t "a;b" leaves a;b.
    recorded.push_back(Cmd_ArgumentsFrom(1));
}

// Makes exactly one Cbuf_Execute call and returns what ran during it. Text held back by a wait
// stays queued, so RunText("") stands for the next call.
std::vector<std::string> RunText(const std::string &text) {
    recorded.clear();
    Cbuf_AddText(text.c_str());
    Cbuf_Execute();
    return recorded;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(CommandLine, Splitting) {
    StartEngine();
    // Text before the first '+' is dropped, and a '+' inside quotes does not split. A newline
    // splits even there but leaves the quote open: in the third case the later quote mark closes
    // it, so "+d" is a line of its own. "\r", "\n" and '+' each start a line, hence the two empty
    // ones.
    struct Case {
        std::string text;
        Lines lines;
    } cases[] = {
        {"x +set a 1 +map x", {"set a 1 ", "map x"}},
        {"+a \"b+c\" +d", {"a \"b+c\" ", "d"}},
        {"+a \"b\nc\" +d", {"a \"b", "c\" ", "d"}},
        {"+a\r\n+b", {"a", "", "", "b"}},
        {"no separators at all", {}},
        {"+set a \"unterminated +map x", {"set a \"unterminated +map x"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SplitLines(c.text), c.lines) << c.text;

    // Only 32 lines are kept. The last one takes the rest with its separators unsplit, so l31 to
    // l39 share one line.
    std::string many;
    for (int i = 0; i < 40; i++)
        many += "+l" + std::to_string(i);
    Lines lines = SplitLines(many);
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines[30], "l30");
    EXPECT_EQ(lines[31].substr(0, 8), "l31+l32+");
    EXPECT_EQ(lines[31].substr(lines[31].size() - 4), "+l39");

    std::string huge(150000, 'x');
    for (size_t i = 0; i < huge.size(); i += 997)
        huge[i] = '+';
    EXPECT_EQ(SplitLines(huge).size(), 32u);
}

TEST(CommandLine, EarlyParseTakesTitlePositionAndPassword) {
    StartEngine();
    char line[] = "+set con_title My  Game +set vid_xpos 10 +vid_ypos 20 +set rconPassword2 s3cret +map x";
    Com_SplitCommandLine(line);
    // "My Game" and its terminator fill the eight bytes exactly. The two blanks in the input
    // become one because the title is put together again from tokens.
    char title[8];
    int x = -1, y = -1;
    EXPECT_EQ(Com_EarlyParseCommandLine(line, title, sizeof(title), &x, &y), 1);
    EXPECT_STREQ(title, "My Game");
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    EXPECT_STREQ(com_rconPassword2, "s3cret");
    // The title and password lines are emptied once they are read, while the position lines stay
    // in the list.
    Lines expected = {"", "set vid_xpos 10 ", "vid_ypos 20 ", "", "map x"};
    Lines lines;
    for (int i = 0; i < Com_CommandLineLineCount(); i++)
        lines.push_back(Com_CommandLineLine(i));
    EXPECT_EQ(lines, expected);

    char other[] = "+con_title short +set vid_xpos 5";
    Com_SplitCommandLine(other);
    // The result is 0 here, where vid_ypos is missing, and x still receives its value in the first
    // call's way. The password from the first line must not survive this parse.
    EXPECT_EQ(Com_EarlyParseCommandLine(other, title, sizeof(title), &x, &y), 0);
    EXPECT_STREQ(title, "short");
    EXPECT_STREQ(com_rconPassword2, "");
}

TEST(CommandLine, StartupSetLinesAndSafeMode) {
    StartEngine();
    // Only "set" lines are applied at startup, so the "seta" line creates nothing. "+SAFE" is
    // recognised in capitals, and the competition value of pmove_fixed holds against the command
    // line too.
    char line[] = "+set cl_startupProbe one two +seta cl_notApplied 1 +SAFE +set pmove_fixed 0";
    Com_SplitCommandLine(line);
    Com_ApplyStartupVariables("cl_startupProbe");
    EXPECT_STREQ(Cvar_StringValue("cl_startupProbe"), "one two");
    EXPECT_TRUE(Cvar_GetFlags("cl_startupProbe") & CVAR_USER_CREATED);
    Com_ApplyStartupVariables(nullptr);
    EXPECT_EQ(Cvar_Find("cl_notApplied"), nullptr);
    EXPECT_STREQ(Cvar_StringValue("pmove_fixed"), "1");
    // Asking empties the line that requested safe mode, so a second call answers 0.
    EXPECT_EQ(Com_SafeModeRequested(), 1);
    EXPECT_STREQ(Com_CommandLineLine(2), "");
    EXPECT_EQ(Com_SafeModeRequested(), 0);
}

TEST(Tokenizer, Table) {
    StartEngine();
    std::string bigWord(9000, 'w');
    struct Case {
        const char *text;
        Lines tokens;
    } cases[] = {
        {"a b  \t c", {"a", "b", "c"}},
        {"set u http://x/y", {"set", "u", "http://x/y"}},
        {"echo a // comment", {"echo", "a"}},
        {"echo a//b", {"echo", "a"}},
        {"A://x", {"A:"}},
        {"x:\"q r\"s", {"x:", "q r", "s"}},
        {"/* c */ a /* d", {"a"}},
        {"a/*c*/b", {"a", "b"}},
        {"\"unterminated", {"unterminated"}},
        {"\"\" x", {"", "x"}},
        {"a\xa0" "b", {"a", "b"}},
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
    // With quotes ignored the marks stay in the tokens and the blank between them separates.
    EXPECT_EQ(Tokens("say \"hi there\"", true), (Lines{"say", "\"hi", "there\""}));

    std::string words;
    // More words than the 1024 arguments kept; the surplus is dropped.
    for (int i = 0; i < 1100; i++)
        words += "w ";
    EXPECT_EQ(Tokens(words.c_str()).size(), 1024u);
    // Longer than the tokenizer's copy: cut, no overrun.
    Lines big = Tokens(bigWord.c_str());
    ASSERT_EQ(big.size(), 1u);
    EXPECT_EQ(big[0].size(), 8191u);
}

TEST(Tokenizer, ArgumentHelpers) {
    StartEngine();
    Cmd_Tokenize("cmd one two three");
    // An index outside 0 to 3 reads as an empty string, never as null. Cmd_ArgumentsFrom treats a
    // negative start as 0.
    EXPECT_STREQ(Cmd_Argument(-1), "");
    EXPECT_STREQ(Cmd_Argument(4), "");
    EXPECT_STREQ(Cmd_ArgumentsFrom(2), "two three");
    EXPECT_STREQ(Cmd_ArgumentsFrom(-3), "cmd one two three");
    EXPECT_STREQ(Cmd_ArgumentsFrom(9), "");
    char buf[4];
    Cmd_ArgumentToBuffer(3, buf, sizeof(buf));
    EXPECT_STREQ(buf, "thr");
    // Replaces the given characters by blanks in the arguments, so "one" becomes " ne". The
    // original command text is kept apart and does not change.
    Cmd_SanitizeArguments("o");
    EXPECT_STREQ(Cmd_Argument(0), "cmd");
    EXPECT_STREQ(Cmd_Argument(1), " ne");
    EXPECT_STREQ(Cmd_CommandText(), "cmd one two three");
}

TEST(CommandBuffer, LinesRunAsWritten) {
    StartEngine();
    Cmd_AddCommand("t", Record_f);
    std::string longLine = "t " + std::string(2000, 'y');
    // A semicolon separates commands except inside quotes and comments. "//" hides the rest of its
    // line, including "; t b", while a block comment can span lines. A newline ends a command even
    // when its quote is still open, so one bad line does not swallow the next.
    struct Case {
        std::string text;
        Lines run;
    } cases[] = {
        {"t a;t b\n", {"a", "b"}},
        {"t \"a;b\"\n", {"a;b"}},
        {"t a // x; t b\nt c\n", {"a", "c"}},
        {"/* x */t c\n", {"c"}},
        {"t a\n/* multi\nline; t no */t b\n", {"a", "b"}},
        {"t a;;\n\n;t b", {"a", "b"}},
        {"t \"open\nt next\n", {"open", "next"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RunText(c.text), c.run) << c.text;

    Lines run = RunText(longLine + "\n");
    ASSERT_EQ(run.size(), 1u);
    EXPECT_EQ(run[0].size(), 1021u);   // 1023 characters of the line, minus "t "
}

TEST(CommandBuffer, WaitDelaysCalls) {
    StartEngine();
    Cmd_AddCommand("t", Record_f);
    // A bare wait counts as 1: the call that meets it stops there, and the following call runs the
    // rest.
    EXPECT_EQ(RunText("wait; t x\n"), Lines{});
    EXPECT_EQ(RunText(""), Lines{"x"});

    // "wait 5" holds the text through five calls, the one that reads it included, so y runs in the
    // sixth.
    EXPECT_EQ(RunText("wait 5; t y\n"), Lines{});
    for (int call = 2; call <= 5; call++)
        EXPECT_EQ(RunText(""), Lines{}) << call;
    EXPECT_EQ(RunText(""), Lines{"y"});
}

TEST(CommandBuffer, InsertAndOverflow) {
    StartEngine();
    Cmd_AddCommand("t", Record_f);
    recorded.clear();
    Cbuf_AddText("t second\n");
    // Inserted text goes ahead of what is queued. It has no newline of its own, yet must not merge
    // with "t second".
    Cbuf_InsertText("t first");
    Cbuf_Execute();
    EXPECT_EQ(recorded, (Lines{"first", "second"}));

    PrintCapture capture;
    // Two blocks make 80000 characters, more than the buffer takes, so the second add and the
    // insert are both refused with a message.
    std::string block(40000, ' ');
    Cbuf_AddText(block.c_str());
    Cbuf_AddText(block.c_str());
    Cbuf_InsertText(block.c_str());
    EXPECT_NE(capture.text().find("Cbuf_AddText: overflow"), std::string::npos);
    EXPECT_NE(capture.text().find("Cbuf_InsertText overflowed"), std::string::npos);
    // Empties the buffer, or the queued blanks would carry over into later tests.
    Cbuf_Init();
}

TEST(CommandBuffer, VarcommandIsRefusedHoweverWritten) {
    StartEngine();
    // The leading blank and the detour through vstr show that the check applies to the command
    // finally run, not to the typed line. The list below covers capitals, a longer word with the
    // same beginning, quotes and a comment in front.
    Cvar_Set("cl_hidden", " varcommand set x 1");
    const char *texts[] = {"varcommand x\n",        "VarCommandFoo\n", "echo a; varcommand x\n", " varcommand x\n",
                           "\"varcommand\" x\n",    "/**/varcommand\n", "vstr cl_hidden\n"};
    for (const char *text : texts) {
        PrintCapture capture;
        Cbuf_AddText(text);
        Cbuf_Execute();
        EXPECT_NE(capture.text().find("Warning: 'varcommand' disabled for MULK"), std::string::npos) << text;
    }
}

TEST(CommandTable, RegistrationAndRemoval) {
    StartEngine();
    Cmd_AddCommand("t_engine", Record_f);
    {
        PrintCapture capture;
        // A null function registers a name on behalf of a module. Over an existing engine command
        // this is silent and leaves the function in place, whereas a second registration with a
        // function prints a message.
        Cmd_AddCommand("t_engine", nullptr);
        EXPECT_EQ(capture.text(), "");
        Cmd_AddCommand("t_engine", Record_f);
        EXPECT_NE(capture.text().find("Cmd_AddCommand: t_engine already defined"), std::string::npos);
    }
    // The restricted removal raises a drop error for a command that has an engine function, and
    // finds it regardless of case. Names registered with null can be removed this way.
    EXPECT_TRUE(RaisesDrop([] { Cmd_RemoveCommandRestricted("T_ENGINE"); }));
    EXPECT_NE(Cmd_Find("t_engine"), nullptr);

    Cmd_AddCommand("t_module", nullptr);
    Cmd_AddCommand("t_module2", nullptr);
    Cmd_RemoveCommandRestricted("t_module");
    EXPECT_EQ(Cmd_Find("t_module"), nullptr);
    // Sweeps out the remaining commands without a function; t_engine has one and stays.
    Cmd_RemoveVMCommands();
    EXPECT_EQ(Cmd_Find("t_module2"), nullptr);
    EXPECT_NE(Cmd_Find("t_engine"), nullptr);
    Cmd_RemoveCommand("t_engine");
    EXPECT_EQ(Cmd_Find("t_engine"), nullptr);

    PrintCapture capture;
    // The argument filters the list, and the count covers just the matches.
    Cmd_ExecuteString("cmdlist cvar_");
    EXPECT_NE(capture.text().find("cvar_restart\n"), std::string::npos);
    EXPECT_NE(capture.text().find("2 commands\n"), std::string::npos);
}

TEST(CommandTable, EchoAndVstr) {
    StartEngine();
    PrintCapture capture;
    Cvar_Set("cl_script", "echo from vstr");
    // The text of cl_script runs in place of its vstr, ahead of the last command, which has no
    // argument and prints the usage.
    Cbuf_AddText("echo a   b;vstr cl_script;vstr\n");
    Cbuf_Execute();
    EXPECT_NE(capture.text().find("a b\nfrom vstr\n"), std::string::npos);
    EXPECT_NE(capture.text().find("vstr <variablename> : execute a variable command"), std::string::npos);
}
