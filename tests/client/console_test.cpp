// The console: rows and word wrap, time stamps, the dump, notify lines and their
// expiry, the layout by screen width and scrolling.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "client_fixture.h"

namespace {

// Rows added by printing text, read back through the dump.
std::vector<std::string> RowsOf(const std::string &text) {
    int before = Con_CurrentRow();
    Com_Print("%s", text.c_str());
    int added = Con_CurrentRow() - before;
    std::vector<std::string> rows = ConsoleRows();
    return std::vector<std::string>(rows.end() - added, rows.end());
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Characters drawn as notify lines in one active frame.
std::string NotifyText() {
    rec.log.clear();
    Frames(1, 0);
    return Rec_Characters(Rec_LastFrame());
}

}  // namespace

TEST(Console, LineFeedsAndWordWrap) {
    ResetClient(640, 480);   // 78 characters per row
    Com_Print("\n");
    EXPECT_EQ(RowsOf("a\nb\n"), std::vector<std::string>({"a", "b"}));
    EXPECT_EQ(RowsOf("a\n\nb\n"), std::vector<std::string>({"a", "", "b"}));
    // A word that does not fit starts a new row; one longer than a row breaks at its end.
    std::string words = std::string(70, 'x') + " " + std::string(20, 'y') + "\n";
    EXPECT_EQ(RowsOf(words), std::vector<std::string>({std::string(70, 'x'), std::string(20, 'y')}));
    std::string colored = std::string(70, 'x') + " ^1" + std::string(20, 'y') + "\n";
    EXPECT_EQ(RowsOf(colored), std::vector<std::string>({std::string(70, 'x'), std::string(20, 'y')}));
    std::string longWord = std::string(100, 'z') + "\n";
    EXPECT_EQ(RowsOf(longWord), std::vector<std::string>({std::string(78, 'z'), std::string(22, 'z')}));
    // Colour codes are not stored; a doubled caret prints one.
    EXPECT_EQ(RowsOf("^1red ^^caret\n"), std::vector<std::string>({"red ^caret"}));
}

TEST(Console, TimeStampsAndSkipNotify) {
    ResetClient(640, 480);
    Com_Print("\n");
    Cvar_Set("con_timestamp", "1");
    std::vector<std::string> rows = RowsOf("[skipnotify]stamped\n");
    Cvar_Set("con_timestamp", "0");
    ASSERT_EQ(rows.size(), 1u);
    // "hh:mm:ss " then the text, the marker gone.
    EXPECT_EQ(rows[0].size(), 9u + 7u);
    EXPECT_EQ(rows[0][2], ':');
    EXPECT_EQ(rows[0].substr(9), "stamped");
}

TEST(Console, DumpChecksItsNameAndWritesCrLfRows) {
    ResetClient();
    EXPECT_EQ(Command("condump"), "usage: condump <filename>\n");
    EXPECT_EQ(Command("condump a b"), "usage: condump <filename>\n");
    EXPECT_EQ(Command("condump evil.dll"), "Con_Dump_f: Invalid filename extension 'dll'.\n");
    Com_Print("dump me   \n");
    EXPECT_EQ(Command("condump out"), "Dumped console text to out.txt.\n");
    std::string text = ReadFile(BaseDir() + "/tolvak/out.txt");
    EXPECT_NE(text.find("\r\ndump me\r\n"), std::string::npos);
    EXPECT_EQ(text.find("dump me "), std::string::npos);   // trailing blanks removed
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST(Console, NotifyLinesExpireAfterTheirTime) {
    ResetClient(640, 480);
    cls.state = CA_ACTIVE, cl.snap.valid = 1;   // as after a first snapshot
    Cvar_Set("con_notifytime", "3");
    Cvar_Set("con_notifylines", "3");
    Com_Print("notified\n");
    EXPECT_NE(NotifyText().find("notified"), std::string::npos);
    Frames(1, 3000);
    EXPECT_NE(NotifyText().find("notified"), std::string::npos);   // completed 3000 ms ago
    Frames(1, 1);
    EXPECT_EQ(NotifyText().find("notified"), std::string::npos);
    Com_Print("again\n");
    Cvar_Set("con_notifylines", "0");
    EXPECT_EQ(NotifyText().find("again"), std::string::npos);
    Cvar_Set("con_notifylines", "3");
    EXPECT_NE(NotifyText().find("again"), std::string::npos);
    // The UI catching keys hides them.
    Key_SetCatcherMask(KEYCATCH_UI);
    EXPECT_EQ(NotifyText().find("again"), std::string::npos);
    ResetClient();
}

TEST(Console, NotifyLinesSkipTheTimeStamp) {
    ResetClient(640, 480);
    cls.state = CA_ACTIVE, cl.snap.valid = 1;   // as after a first snapshot
    Cvar_Set("con_timestamp", "1");
    Com_Print("stamped\n");
    std::string drawn = NotifyText();
    Cvar_Set("con_timestamp", "0");
    EXPECT_EQ(drawn, "stamped");
    ResetClient();
}

TEST(Console, AWidthChangeKeepsTheNewestRowsCut) {
    ResetClient(1024, 768);   // 120 characters per row
    EXPECT_EQ(Con_LineWidth(), 120);
    std::string wide = std::string(100, 'w') + "\n";
    Com_Print("%s", wide.c_str());
    Com_Print("last\n");
    ResetClient(640, 480);
    Frames(1);                 // the layout follows the screen when it is drawn
    EXPECT_EQ(Con_LineWidth(), 78);
    std::vector<std::string> rows = ConsoleRows();
    int at = -1;
    for (int i = 0; i < (int)rows.size(); i++)
        if (rows[i] == std::string(78, 'w'))
            at = i;
    ASSERT_GE(at, 0);
    EXPECT_EQ(rows[at + 1], "last");
    ResetClient();
}

TEST(Console, ScrollingStopsAtTheOldestRowAndPrintingKeepsTheView) {
    ResetClient(640, 480);
    for (int i = 0; i < 40; i++)
        Com_Print("row %d\n", i);
    int newest = Con_CurrentRow();
    Con_ScrollBack(5);
    EXPECT_EQ(Con_DisplayRow(), newest - 5);
    Com_Print("more\n");
    EXPECT_EQ(Con_DisplayRow(), newest - 5);
    Con_ScrollBack(1000000);
    int oldest = Con_DisplayRow();
    Con_ScrollBack(1);
    EXPECT_EQ(Con_DisplayRow(), oldest);
    Con_ScrollToNewest();
    EXPECT_EQ(Con_DisplayRow(), Con_CurrentRow());
}

TEST(Console, ToggleWhileDisconnectedWithOnlyTheConsoleDoesNothing) {
    ResetClient();
    Key_SetCatcherMask(KEYCATCH_CONSOLE);
    Command("toggleconsole");
    EXPECT_EQ(Key_GetCatcherMask(), KEYCATCH_CONSOLE);
    cls.state = CA_ACTIVE, cl.snap.valid = 1;   // as after a first snapshot
    Command("toggleconsole");
    EXPECT_EQ(Key_GetCatcherMask(), 0);
    ResetClient();
}

TEST(Console, ThePanelSlidesToItsHeight) {
    ResetClient(640, 480);
    cls.state = CA_ACTIVE, cl.snap.valid = 1;   // as after a first snapshot
    Con_SetOpenHeight(0.5f);
    Command("toggleconsole");
    Frames(1, 100);   // 3 screens a second: 0.3 of the screen after 100 ms
    rec.log.clear();
    Frames(1, 0);
    std::vector<std::string> frame = Rec_LastFrame();
    int panel = FindLine(frame, "SetDrawColor 0.24 0.24 0.27 0.86");
    ASSERT_GE(panel, 0);
    EXPECT_EQ(frame[panel + 1].rfind("DrawShaderRect 0 0 640 144 ", 0), 0u) << frame[panel + 1];
    Frames(1, 1000);
    rec.log.clear();
    Frames(1, 0);
    frame = Rec_LastFrame();
    panel = FindLine(frame, "SetDrawColor 0.24 0.24 0.27 0.86");
    ASSERT_GE(panel, 0);
    EXPECT_EQ(frame[panel + 1].rfind("DrawShaderRect 0 0 640 240 ", 0), 0u) << frame[panel + 1];
    EXPECT_GE(FindLine(frame, "QueueBloomFinish"), 0);
    ResetClient();
}
