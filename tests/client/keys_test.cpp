// Key events and line editing, driven through the event queue: focus by the catcher
// mask, the console and chat lines, history and completion, and the edit-field rules.
#include <gtest/gtest.h>

#include "client_fixture.h"

namespace {

std::vector<std::string> ran;   // what the test's commands saw, in order

void Record(void) { ran.push_back(Cmd_CommandText()); }

void InstallRecorders() {
    static bool done;
    if (done)
        return;
    done = true;
    for (const char *name : {"+forward", "-forward", "cmd", "uitest_typed"})
        Cmd_RemoveCommand(name), Cmd_AddCommand(name, Record);   // in place of the client's own
}

void TypeLine(const std::string &text) {
    Type(text);
    Tap(K_ENTER);
    Cbuf_Execute();
}

}  // namespace

TEST(Keys, TheConsoleKeyReleasesHeldButtons) {
    ResetClient();
    InstallRecorders();
    Key_SetBinding('w', "+forward");
    cls.state = CA_ACTIVE, cl.snap.valid = 1;   // as after a first snapshot
    ran.clear();
    Press('w');
    Cbuf_Execute();
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].rfind("+forward 119 ", 0), 0u);
    Press(K_CONSOLE);
    Cbuf_Execute();
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[1], "-forward 119 0");
    EXPECT_EQ(Key_GetCatcherMask(), KEYCATCH_CONSOLE);
    EXPECT_EQ(keys['w'].down, 0);
    EXPECT_EQ(key_downCount, 0);
    Release('w');
    Key_SetBinding('w', "");
    ResetClient();
}

TEST(Keys, ConsoleLinesRunAsCommandsOrChat) {
    ResetClient();
    InstallRecorders();
    ran.clear();
    // Disconnected: a line without a slash is a command, echoed with a backslash.
    std::string out;
    {
        PrintCapture capture;
        TypeLine("uitest_typed one");
        out = capture.text();
    }
    EXPECT_NE(out.find("]\\uitest_typed one\n"), std::string::npos) << out;
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0], "uitest_typed one");
    // Active with the console open: chat, or team chat with Ctrl.
    cls.state = CA_ACTIVE, cl.snap.valid = 1;   // as after a first snapshot
    Key_SetCatcherMask(KEYCATCH_CONSOLE);
    TypeLine("hello");
    Press(K_CTRL);
    TypeLine("team");
    Release(K_CTRL);
    TypeLine("/uitest_typed two");
    ASSERT_EQ(ran.size(), 4u);
    EXPECT_EQ(ran[1], "cmd say hello");
    EXPECT_EQ(ran[2], "cmd say_team team");
    EXPECT_EQ(ran[3], "uitest_typed two");
    // History: up recalls the newest line, then the one before.
    Tap(K_UPARROW);
    EXPECT_STREQ(con_field.buffer, "/uitest_typed two");
    Tap(K_UPARROW);
    EXPECT_STREQ(con_field.buffer, "team");
    Tap(K_DOWNARROW);
    Tap(K_DOWNARROW);
    EXPECT_STREQ(con_field.buffer, "");
    // Completion of a command name.
    Type("clienti");
    Tap(K_TAB);
    EXPECT_STREQ(con_field.buffer, "\\clientinfo ");
    Field_Clear(&con_field);
    ResetClient();
}

TEST(Keys, FocusDecidesWhoGetsKeysAndCharacters) {
    ResetClient();
    // Disconnected, no catcher: the console line takes characters.
    Type("ab");
    EXPECT_STREQ(con_field.buffer, "ab");
    Field_Clear(&con_field);
    // The UI catching: characters reach it with 1024 added, keys as they are.
    Command("uitest_catch 2");
    std::string out;
    {
        PrintCapture capture;
        Type("a");
        Tap(K_UPARROW);
        Tap(K_ESCAPE);
        out = capture.text();
    }
    EXPECT_NE(out.find("UI key 1121 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("UI key 132 1\nUI key 132 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("UI key 27 1\n"), std::string::npos) << out;
    EXPECT_STREQ(con_field.buffer, "");
    ResetClient();
}

TEST(Keys, EscapeClosesTheConsoleAndAMaskBitWithoutItsModule) {
    ResetClient();
    cls.state = CA_ACTIVE, cl.snap.valid = 1;   // as after a first snapshot
    // The UI module sets the cgame bit, but no cgame module runs.
    Key_SetCatcherMask(KEYCATCH_CONSOLE | KEYCATCH_CGAME);
    std::string out;
    {
        PrintCapture capture;
        Tap(K_ESCAPE);
        out = capture.text();
    }
    EXPECT_EQ(Key_GetCatcherMask() & (KEYCATCH_CONSOLE | KEYCATCH_CGAME), 0);
    // Down the ladder to the in-game menu.
    EXPECT_NE(out.find("UI menu 2\n"), std::string::npos) << out;
    ResetClient();
}

TEST(Keys, ChatLineOpensAndClosesWithoutACgame) {
    ResetClient();
    cls.state = CA_ACTIVE, cl.snap.valid = 1;   // as after a first snapshot
    Command("messagemode");
    EXPECT_EQ(Key_GetCatcherMask(), KEYCATCH_MESSAGE);
    EXPECT_EQ(chat_field.widthInChars, 30);
    Tap(K_ENTER);   // an empty line only closes it
    EXPECT_EQ(Key_GetCatcherMask(), 0);
    Command("messagemode2");
    EXPECT_EQ(chat_team, 1);
    EXPECT_EQ(chat_field.widthInChars, 25);
    Type("hi");
    EXPECT_STREQ(chat_field.buffer, "hi");
    Tap(K_ESCAPE);
    EXPECT_EQ(Key_GetCatcherMask(), 0);
    EXPECT_STREQ(chat_field.buffer, "");
    // Nobody under the crosshair: nothing opens.
    Command("messagemode3");
    Command("messagemode4");
    EXPECT_EQ(Key_GetCatcherMask(), 0);
    ResetClient();
}

TEST(LineEditing, TheLineHoldsAtMost510Characters) {
    StartClient();
    EditField f{};
    f.widthInChars = 78;
    for (int i = 0; i < 600; i++)
        Field_TypeCharacter(&f, 'a' + i % 26);
    EXPECT_EQ(strlen(f.buffer), 510u);
    Key_SetOverwriteMode(1);
    Field_TypeCharacter(&f, 'Z');   // the cursor stands at 510
    EXPECT_EQ(strlen(f.buffer), 510u);
    EXPECT_NE(f.buffer[509], 'Z');
    Field_HandleEditKey(&f, K_LEFTARROW);
    Field_TypeCharacter(&f, 'Z');
    EXPECT_EQ(f.buffer[509], 'Z');
    Key_SetOverwriteMode(0);
}

TEST(LineEditing, WordJumpsAndControlKeys) {
    ResetClient();
    EditField f{};
    f.widthInChars = 78;
    for (char c : std::string("\\ab cd"))
        Field_TypeCharacter(&f, c);
    Press(K_CTRL);
    Field_HandleEditKey(&f, K_LEFTARROW);
    EXPECT_EQ(f.cursor, 4);
    Field_HandleEditKey(&f, K_LEFTARROW);
    EXPECT_EQ(f.cursor, 1);
    Field_HandleEditKey(&f, K_RIGHTARROW);
    EXPECT_EQ(f.cursor, 4);
    Release(K_CTRL);
    Field_TypeCharacter(&f, 'h' - 'a' + 1);   // Ctrl+H removes the blank
    EXPECT_STREQ(f.buffer, "\\abcd");
    Field_TypeCharacter(&f, 'a' - 'a' + 1);
    EXPECT_EQ(f.cursor, 0);
    Field_HandleEditKey(&f, K_DEL);
    EXPECT_STREQ(f.buffer, "abcd");
    Field_TypeCharacter(&f, 'c' - 'a' + 1);
    EXPECT_STREQ(f.buffer, "");
}

TEST(LineEditing, AShortLineNeverScrollsBeforeItsBuffer) {
    ResetClient();
    EditField f{};
    f.widthInChars = 78;
    for (int i = 0; i < 10; i++)
        Field_TypeCharacter(&f, 'a');
    Field_TypeCharacter(&f, 'e' - 'a' + 1);   // Ctrl+E on a line shorter than the field
    EXPECT_EQ(f.scroll, 0);
    for (int i = 0; i < 70; i++)
        Field_TypeCharacter(&f, 'b');
    cls.realtime = 0;
    rec.log.clear();
    Field_DrawSmall(&f, 0, 0, 1, 1);
    std::string drawn = Rec_Characters(rec.log);
    // 80 characters in a 78-wide field: a '<' marks the text scrolled off the left.
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn[0], '<');
    EXPECT_EQ(drawn.back(), '\x0a');   // the insert-mode cursor
}

TEST(LineEditing, TheCursorBlinks) {
    ResetClient();
    EditField f{};
    f.widthInChars = 20;
    Field_TypeCharacter(&f, 'x');
    for (int t : {0, 255, 256, 511, 512}) {
        SCOPED_TRACE(t);
        cls.realtime = t;
        rec.log.clear();
        Field_DrawSmall(&f, 0, 0, 1, 1);
        bool shown = Rec_Characters(rec.log).find('\x0a') != std::string::npos;
        EXPECT_EQ(shown, (t & 256) == 0);
    }
}
