// The history file "k4history" and file-name completion.
#include "core/field.h"
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <filesystem>
#include <fstream>
#include <sstream>

// Runs the line history against a real file on disk: History_Add stores a line and writes the
// file, and History_Previous and History_Next copy stored lines into an edit field. The history
// works from a loaded copy, so text written by hand counts only if it is in place before the first
// history call after History_Reset. The fixture deletes the file and then resets, which gives each
// test an empty start. The last case completes file names in the same folder.
static std::filesystem::path HistoryPath() {
    return std::filesystem::path(Cvar_StringValue("fs_homepath")) / "tolvak" / "k4history";
}

static std::string ReadHistory() {
    std::ifstream in(HistoryPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the folder first, because ofstream does not make missing directories. Earlier content is
// replaced, and the stream closes on return, so the text is on disk before the history loads it.
static void WriteHistory(const std::string &text) {
    std::filesystem::create_directories(HistoryPath().parent_path());
    std::ofstream out(HistoryPath(), std::ios::binary);
    out << text;
}

// A negative cursor means the end of the text. Scroll and width start at zero.
static EditField Line(const char *text, int cursor = -1) {
    EditField f = {};
    Y_strncpyz(f.buffer, text, sizeof(f.buffer));
    f.cursor = cursor < 0 ? (int)strlen(text) : cursor;
    return f;
}

class History : public testing::Test {
  protected:
    void SetUp() override {
        StartEngine();
        std::filesystem::remove(HistoryPath());
        History_Reset();
    }
};

TEST_F(History, SavesNewestFirstAndReloads) {
    EditField a = Line("a"), bc = Line("b c", 2);
    bc.scroll = 1;
    {
        PrintCapture quiet;  // the first use finds no file yet
        History_Add(&a);
    }
    History_Add(&a);  // the same line twice is stored once
    History_Add(&bc);
    // Each record is cursor, scroll, text length and text, parted by spaces. "2 1 3 b c" is cursor
    // 2, scroll 1 and three characters; the length is what lets a text contain spaces.
    EXPECT_EQ(ReadHistory(), "2 1 3 b c 1 0 1 a ");

    History_Reset();
    EditField f = {};
    f.widthInChars = 30;
    EXPECT_EQ(History_Previous(&f), 1);
    EXPECT_STREQ(f.buffer, "b c");
    EXPECT_EQ(f.cursor, 2);
    EXPECT_EQ(f.scroll, 1);
    EXPECT_EQ(f.widthInChars, 30);  // the owner's width stays
    EXPECT_EQ(History_Previous(&f), 1);
    EXPECT_STREQ(f.buffer, "a");
    EXPECT_EQ(History_Previous(&f), 0);  // stays on the oldest
    EXPECT_STREQ(f.buffer, "a");
    EXPECT_EQ(History_Next(&f), 1);
    EXPECT_STREQ(f.buffer, "b c");
    EXPECT_EQ(History_Next(&f), 1);  // reaching the empty line
    EXPECT_STREQ(f.buffer, "");
    EXPECT_EQ(History_Next(&f), 0);
}

TEST_F(History, OnlyTheNewest32CanBeBrowsed) {
    {
        PrintCapture quiet;
        for (int i = 0; i < 40; i++) {
            EditField f = Line(Com_TempFormat("line %d", i));
            History_Add(&f);
        }
    }
    EditField f = {};
    int steps = 0;
    while (History_Previous(&f))
        steps++;
    EXPECT_EQ(steps, 32);
    EXPECT_STREQ(f.buffer, "line 8");
    History_Reset();  // the file holds the same 32
    steps = 0;
    while (History_Previous(&f))
        steps++;
    EXPECT_EQ(steps, 32);
    EXPECT_STREQ(f.buffer, "line 8");
}

TEST_F(History, DamagedFiles) {
    Cvar_Set("developer", "1");
    // The third record claims 99 characters but only "short" follows, so loading stops there. The
    // second puts its cursor at 5 in a two-character text, and that value is kept.
    WriteHistory("1 0 3 abc 5 0 2 xy 2 0 99 short");
    EditField f = {};
    std::string printed;
    {
        PrintCapture capture;
        EXPECT_EQ(History_Previous(&f), 1);
        printed = capture.text();
    }
    EXPECT_NE(printed.find("WARNING: probable corrupt history"), std::string::npos);
    EXPECT_STREQ(f.buffer, "abc");  // the entries before the bad one stay, the file's first is newest
    EXPECT_EQ(f.cursor, 1);
    EXPECT_EQ(History_Previous(&f), 1);
    EXPECT_STREQ(f.buffer, "xy");
    EXPECT_EQ(f.cursor, 5);
    EXPECT_EQ(History_Previous(&f), 0);

    History_Reset();
    // Cursor and scroll are limited separately: 900 and 950 both become 511, while -4 becomes 511
    // as a cursor and -3 becomes 0 as a scroll.
    WriteHistory("900 950 2 ab -4 -3 1 c ");
    History_Previous(&f);
    EXPECT_STREQ(f.buffer, "ab");
    EXPECT_EQ(f.cursor, 511);
    EXPECT_EQ(f.scroll, 511);
    History_Previous(&f);
    EXPECT_EQ(f.cursor, 511);  // a negative cursor is out of range too
    EXPECT_EQ(f.scroll, 0);

    History_Reset();
    WriteHistory(std::string(MAX_HISTORY_FILE, ' '));
    {
        PrintCapture capture;
        EXPECT_EQ(History_Previous(&f), 0);
        printed = capture.text();
    }
    EXPECT_EQ(printed, "Couldn't read k4history.\n");
    Cvar_Set("developer", "0");
}

TEST_F(History, ConfigNamesComplete) {
    std::filesystem::path game = HistoryPath().parent_path();
    // The unnamed stream closes at the end of the statement, so the file is complete before
    // completion looks for it.
    std::ofstream(game / "zzalpha.cfg") << "\n";
    std::ofstream(game / "zzbeta.cfg") << "\n";
    EditField field = {};
    Y_strncpyz(field.buffer, "exec zza", sizeof(field.buffer));
    field.cursor = 8;
    PrintCapture capture;
    Field_AutoComplete(&field);
    EXPECT_STREQ(field.buffer, "\\exec zzalpha.cfg ");
    // Both names match and share nothing beyond "zz", so the line gains only its backslash and the
    // matches are listed.
    Y_strncpyz(field.buffer, "exec zz", sizeof(field.buffer));
    Field_AutoComplete(&field);
    EXPECT_STREQ(field.buffer, "\\exec zz");
    EXPECT_NE(capture.text().find("    zzalpha.cfg\n"), std::string::npos);
    EXPECT_NE(capture.text().find("    zzbeta.cfg\n"), std::string::npos);
}
