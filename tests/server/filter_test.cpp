// Ban filters: the rule language read and written back (a corpus of files), checks
// against userinfo, the "filter" and "filtercmd" commands with the file rewritten and
// reread, expiry of date rules, the calendar arithmetic, and the file's safety.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/sys.h"
#include "server_fixture.h"

namespace {

// A file that cannot be opened comes back as the text "(missing)", so a test can check for absence
// with the same comparison it uses for content. The binary mode keeps line ends as they are on
// disk.
std::string ReadText(const std::string &path) {
    FILE *f = Sys_OpenFile(path.c_str(), "rb");
    if (!f)
        return "(missing)";
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
        out.append(buffer, n);
    fclose(f);
    return out;
}

// ASSERT_NE can stand here because the function returns nothing. When it fails it leaves only this
// helper, and the calling test goes on with no file written.
void WriteText(const std::string &path, const std::string &text) {
    FS_CreatePath(path.c_str());
    FILE *f = Sys_OpenFile(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

std::string HomeFile(const char *name) { return FS_MakeOSPath(FS_GetHomePath(), FS_GetCurrentGameDir(), name); }

// Parses text as a file would be; the tree or none, with what was printed.
FilterNode *Parse(const std::string &text, std::string *printed = nullptr) {
    // The capture has to exist before the session starts, so that the parser's messages land in
    // it, and its text is copied out before the function returns.
    PrintCapture capture;
    Com_BeginParseSession("corpus");
    FilterNode *tree = nullptr;
    const char *end = SV_FilterParse(text.c_str(), 0, &tree, 0);
    if (printed)
        *printed = capture.text();
    // A null end pointer means the text was refused. Whatever hangs on the tree by then is freed
    // here, so the caller owns something to free only when it gets a tree back.
    if (!end) {
        SV_FilterFree(tree);
        return nullptr;
    }
    return tree;
}

// SV_FilterWrite wants an open file, so the text takes a detour over the disk. Each call
// overwrites the same written.txt, which is not the filter.txt the commands work on. The file is
// closed before it is read, or buffered output could be missing.
std::string Written(const FilterNode *tree) {
    std::string path = HomeFile("written.txt");
    FS_CreatePath(path.c_str());
    FILE *f = Sys_OpenFile(path.c_str(), "wb");
    SV_FilterWrite(tree, 0, f);
    fclose(f);
    return ReadText(path);
}

// The names are copied into strings, so they stay valid after the directory list is freed.
std::vector<std::string> CorpusFiles() {
    int count = 0;
    char **list = Sys_ListDirectory(FILTER_CORPUS, "txt", nullptr, &count, false);
    std::vector<std::string> names;
    for (int i = 0; i < count; i++)
        names.push_back(list[i]);
    Sys_FreeFileList(list);
    return names;
}

TEST(FilterText, TheCorpusReadsWritesAndReadsBackTheSame) {
    ServerTestStart();
    std::vector<std::string> files = CorpusFiles();
    // With a missing or empty corpus folder the loop below would check nothing and still pass;
    // this makes that a failure.
    ASSERT_GE(files.size(), 10u);
    for (const std::string &name : files) {
        std::string text = ReadText(std::string(FILTER_CORPUS) + "/" + name);
        std::string printed;
        FilterNode *tree = Parse(text, &printed);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Files named bad_ must be refused, with a message that carries the session name
        // given in Parse.
        if (name.rfind("bad_", 0) == 0) {
            EXPECT_EQ(tree, nullptr) << name;
            EXPECT_NE(printed.find("ERROR: corpus, line "), std::string::npos) << name << ": " << printed;
            continue;
        }
        ASSERT_NE(tree, nullptr) << name << ": " << printed;
        std::string first = Written(tree);
        FilterNode *again = Parse(first, &printed);
        ASSERT_NE(again, nullptr) << name << " written as:\n" << first << "\n" << printed;
        // The first writing is compared with the second, not with the corpus file, because the
        // writer is free to change case, spacing and braces of what a person typed.
        EXPECT_EQ(Written(again), first) << name;
        SV_FilterFree(tree);
        SV_FilterFree(again);
    }
}

TEST(FilterText, TheWriterKeepsEachNodeKindAndTheErrorsNameTheirCause) {
    ServerTestStart();
    // Each row pairs an input with its one written form: keys in lower case, every condition's
    // body in braces, one tab per level and no newline after the last brace. So "IP * ... drop" on
    // one line becomes a three-line block.
    struct Case {
        const char *text, *written;
    } good[] = {
        {"IP * \"10.1.*\" drop \"x\"", "ip * \"10.1.*\" {\n\tdrop \"x\"\n}"},
        {"name \"a\" {\n drop\n drop \"b\"\n ip 5 drop\n}", "name \"a\" {\n\tdrop\n\tdrop \"b\"\n\tip 5 {\n\t\tdrop\n\t}\n}"},
        {"FNAME \"Red\" drop", "fname \"Red\" {\n\tdrop\n}"},
        {"date \"2030-01-01 00:00\" drop", "date \"2030-01-01 00:00\" {\n\tdrop\n}"},
        {"date >= \"2030-01-01 00:00\" drop", "date >= \"2030-01-01 00:00\" {\n\tdrop\n}"},
        {"rate < -12 drop\nx != abc drop", "rate < -12 {\n\tdrop\n}\nx != abc {\n\tdrop\n}"},
        {"ip \"1\" {\n\tdrop}", "ip \"1\" {\n\tdrop\n}"},   // a bare drop before the brace: empty reason
        {"ip \"1\"\n\n{ drop \"late brace\" }", "ip \"1\" {\n\tdrop \"late brace\"\n}"},
    };
    for (const Case &c : good) {
        std::string printed;
        FilterNode *tree = Parse(c.text, &printed);
        ASSERT_NE(tree, nullptr) << c.text << ": " << printed;
        EXPECT_EQ(Written(tree), c.written) << c.text;
        SV_FilterFree(tree);
    }
    // Each text must be refused with a message containing the given part. An action needs a
    // condition above it, a body may not be empty, an operator's value must follow on the same
    // line, and date and fname take only quoted values.
    struct Bad {
        const char *text, *error;
    } bad[] = {
        {"}", "unexpected key/action '}'"},
        {"name \"x\" {}", "unexpected key/action '}'"},
        {"\"quoted\" drop", "unexpected key/action 'quoted'"},
        {"ip \"1\" drop more", "unexpected 'more'"},
        {"ip drop", "expecting new section/action node"},
        {"ip ==\ndrop", "expecting value for key 'ip' instead of ''"},
        {"date 5 drop", "expecting quoted string with 'date' key"},
        {"fname x drop", "expecting quoted string with 'fname' key"},
        {"ip \"1\"", "expecting new section/action node"},
        {"ip \"1\" ip \"2\"\ndrop", "expecting new section/action node"},
    };
    for (const Bad &b : bad) {
        std::string printed;
        EXPECT_EQ(Parse(b.text, &printed), nullptr) << b.text;
        EXPECT_NE(printed.find(b.error), std::string::npos) << b.text << ": " << printed;
    }
    // Nesting is bounded: the parser, the writer and the walks recurse.
    std::string deep;
    // The forty blocks are never closed, yet the expected complaint is the depth, so the limit has
    // to strike before the parser reaches the end of the text.
    for (int i = 0; i < 40; i++)
        deep += "k 1 {\n";
    deep += "drop\n";
    std::string printed;
    EXPECT_EQ(Parse(deep, &printed), nullptr);
    EXPECT_NE(printed.find("nested deeper than"), std::string::npos) << printed;
}

// All tests of this fixture share one running level. SetUp gives each of them the same start: no
// rule file, no loaded rules and a clock standing at 2024-01-31 12:30.
class Filters : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ServerTestStart();
        // Slots 1 to 3 are used by the tests, so four are needed. Only the integer is changed, not
        // the cvar's text, and TearDownTestSuite puts it back by hand.
        sv_maxclients->integer = 4;   // the competition rules pin the cvar's text at 1
        StartLevel(VM_MODE_NATIVE);
    }
    static void TearDownTestSuite() {
        StopLevel();
        sv_maxclients->integer = 1;
        SV_FilterFixClock(nullptr);
    }
    void SetUp() override {
        Cvar_Set("sv_filter", "filter.txt");
        // Both the file and the loaded rules are reset, since either one could carry a ban from
        // one test into the next.
        Sys_RemoveFile(HomeFile("filter.txt").c_str());
        SV_FilterLoad("", nullptr);
        // The last day of a month, so that a duration of a few days has to carry into the next
        // one.
        FilterDate now = {2024, 1, 31, 12, 30};
        SV_FilterFixClock(&now);
    }
    // A connected remote client in the slot.
    static ServerClient *Client(int slot, const char *userinfo) {
        ServerClient *cl = &svs.clients[slot];
        // The slot is wiped first, so nothing of an earlier test's client remains. The name is
        // taken from the userinfo, which keeps the two in agreement.
        memset(cl, 0, sizeof(*cl));
        cl->state = CS_CONNECTED;
        cl->netchan.remoteAddress.type = NA_IP;
        Y_strncpyz(cl->userinfo, userinfo, sizeof(cl->userinfo));
        Y_strncpyz(cl->name, Info_ValueForKey(userinfo, "name"), sizeof(cl->name));
        return cl;
    }
    // An empty result means the client is let in. A refusal gives the rule's reason, or "Banned."
    // when its drop has none.
    static std::string Check(const char *userinfo, NetAddressType type = NA_IP) {
        NetAddress from = {};
        from.type = type;
        return SV_FilterCheck(userinfo, &from);
    }
};

TEST_F(Filters, RulesFromTheFileRefuseWhatTheyMatch) {
    WriteText(HomeFile("filter.txt"),
              "ip * \"10.1.*\" drop\n"
              "fname \"RedGuy\" drop \"colours do not hide you\"\n"
              "date \"2024-01-01 00:00\" {\n name \"past\" drop \"expired\"\n}\n"
              "date \"2030-01-01 00:00\" {\n name \"future\" drop \"until 2030\"\n}\n"
              "rate > 0 {\n rate < 1000 drop \"rate\"\n}\n"
              "ip \"$yg_banned\" drop \"by cvar\"\n"
              "name \"mixed\" { ip * \"172.*\" drop \"inner\"\n drop \"outer\" }\n");
    std::string out = Command("filtercmd");   // usage only; the file is read by the reload below
    EXPECT_NE(out.find("Usage: filtercmd <filter format string>"), std::string::npos) << out;
    PrintCapture capture;
    SV_FilterReload();
    // Conditions and actions both count as nodes: 2 for the first ip rule, 2 for fname, 3 for each
    // of the two date blocks, 3 for rate, 2 for the cvar rule and 4 for "mixed" make 19.
    EXPECT_NE(capture.text().find("...19 filter nodes loaded from 'filter.txt'\n"), std::string::npos)
        << capture.text();
    // The cvar gets its value after the file was loaded, so the rule with "$yg_banned" can match
    // only if the name is looked up at each check.
    Cvar_Set("yg_banned", "5.6.7.8");
    // A date rule holds until its date: "past" ended on 2024-01-01, before the fixed clock, while
    // "future" still applies. In the "mixed" block the inner ip rule comes first, and only an
    // address it does not match falls through to the outer drop. The name matches in any case.
    struct Case {
        const char *userinfo, *reason;
    } cases[] = {
        {"\\ip\\10.1.2.3\\name\\a", "Banned."},
        {"\\ip\\10.2.2.3\\name\\a", ""},
        {"\\ip\\1.1.1.1\\name\\^1Red^7Guy", "colours do not hide you"},
        {"\\ip\\1.1.1.1\\name\\past", ""},
        {"\\ip\\1.1.1.1\\name\\future", "until 2030"},
        {"\\ip\\1.1.1.1\\rate\\999", "rate"},
        {"\\ip\\1.1.1.1\\rate\\1000", ""},
        {"\\ip\\5.6.7.8", "by cvar"},
        {"\\ip\\172.1.1.1\\name\\mixed", "inner"},
        {"\\ip\\1.1.1.1\\name\\MIXED", "outer"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Check(c.userinfo), c.reason) << c.userinfo;
    // Bots and the host are never filtered.
    EXPECT_EQ(Check("\\ip\\10.1.2.3", NA_BOT), "");
    EXPECT_EQ(Check("\\ip\\10.1.2.3", NA_LOOPBACK), "");
    EXPECT_EQ(Check("\\ip\\10.1.2.3", NA_BAD), "");

    // A broken file loads nothing and says where.
    WriteText(HomeFile("filter.txt"), "ip * \"10.1.*\" drop\n}\n");
    PrintCapture again;
    SV_FilterReload();
    EXPECT_EQ(Check("\\ip\\10.1.2.3"), "");
}

TEST_F(Filters, TheFilterCommandBansAClientAddsTheRuleAndRereadsTheFile) {
    Client(3, "\\name\\^2Cheat^7er\\ip\\198.51.100.7\\rate\\25000");
    // The end is counted from the fixed clock: two days after 2024-01-31 12:30 is 2024-02-02
    // 12:30. The three nodes are the name, the date inside it and the drop inside that.
    std::string out = Command("filter 3 name date +2d reason cheating");
    EXPECT_NE(out.find("^2Cheat^7er^7 cheating"), std::string::npos) << out;
    EXPECT_NE(out.find("...3 filter nodes loaded from 'filter.txt'"), std::string::npos) << out;
    EXPECT_EQ(svs.clients[3].state, CS_ZOMBIE);
    EXPECT_EQ(ReadText(HomeFile("filter.txt")),
              "name \"^2Cheat^7er\" {\n\tdate \"2024-02-02 12:30\" {\n\t\tdrop \"cheating\"\n\t}\n}");
    EXPECT_EQ(Check("\\name\\^2Cheat^7er\\ip\\1.2.3.4"), "cheating");

    // Alone: the address, no end; added in front of what the file holds.
    Client(2, "\\name\\other\\ip\\203.0.113.9");
    out = Command("filter 2");
    EXPECT_NE(out.find("other^7 Banned."), std::string::npos) << out;
    std::string file = ReadText(HomeFile("filter.txt"));
    EXPECT_EQ(file.rfind("ip \"203.0.113.9\" {\n\tdrop\n}\nname \"^2Cheat^7er\"", 0), 0u) << file;
    EXPECT_EQ(Check("\\ip\\203.0.113.9"), "Banned.");

    // Two days later the date rule has run out: the next rewrite leaves it out.
    FilterDate later = {2024, 2, 2, 12, 30};
    // The clock stands exactly on the rule's end, and the rule no longer applies: the end minute
    // itself is already outside the ban.
    SV_FilterFixClock(&later);
    EXPECT_EQ(Check("\\name\\^2Cheat^7er\\ip\\1.2.3.4"), "");
    Command("filtercmd name \"third\" drop");
    file = ReadText(HomeFile("filter.txt"));
    // Removing the expired date leaves its name condition with nothing inside, and that goes too.
    // The address rule has no end and stays, behind the newly added one.
    EXPECT_EQ(file, "name \"third\" {\n\tdrop\n}\nip \"203.0.113.9\" {\n\tdrop\n}") << file;

    // Only the first of two top-level rules is added; a lone action is refused.
    Command("filtercmd ip \"1.1.1.1\" { drop } ip \"2.2.2.2\" { drop }");
    EXPECT_EQ(Check("\\ip\\1.1.1.1"), "Banned.");
    EXPECT_EQ(Check("\\ip\\2.2.2.2"), "");
    // At the top level a drop has no condition and would refuse every client, so the command must
    // turn it down and leave the rules alone.
    out = Command("filtercmd drop \"everyone\"");
    EXPECT_NE(out.find("^3Standalone \"drop\" nodes is not allowed!\n"), std::string::npos) << out;
    EXPECT_EQ(Check("\\ip\\9.9.9.9"), "");
    EXPECT_EQ(ReadText(HomeFile("filter.txt") + ".tmp"), "(missing)");
}

TEST_F(Filters, BadArgumentsChangeNothing) {
    Client(1, "\\name\\someone\\ip\\198.51.100.8");
    struct Case {
        const char *command, *printed;
    } cases[] = {
        {"filter", "Usage: filter <id> [key1]"},
        {"filter nobody", "Unknown client 'nobody'\n"},
        {"filter 1 date +0", "expecting integer value for duration\n"},
        {"filter 1 date +15x", "^3unsupported date suffix 'x'\n"},
        {"filter 1 date", "^3missing date value\n"},
        {"filter 1 reason", "^3missing reason value\n"},
        {"filtercmd ip \"1\" {}", "unexpected key/action '}'"},
    };
    for (const Case &c : cases) {
        std::string out = Command(c.command);
        EXPECT_NE(out.find(c.printed), std::string::npos) << c.command << ": " << out;
    }
    // After all the refused commands the client is still connected and no file was even created.
    EXPECT_EQ(svs.clients[1].state, CS_CONNECTED);
    EXPECT_EQ(ReadText(HomeFile("filter.txt")), "(missing)");

    Cvar_Set("sv_filter", "");
    std::string out = Command("filter 1");
    EXPECT_NE(out.find("Filter system is not enabled.\n"), std::string::npos) << out;
    EXPECT_EQ(svs.clients[1].state, CS_CONNECTED);
    // Nothing dropped this client, so its slot is given back by hand.
    svs.clients[1].state = CS_FREE;
}

TEST_F(Filters, TheFileStaysInsideTheGameFolderAndABrokenOneIsNotOverwritten) {
    // A module cannot choose the file; a name that climbs out is refused.
    PrintCapture capture;
    // The restricted way of setting leaves the old value in place. The plain one below is
    // accepted, so there the file name has to be refused when the command wants to use it.
    Cvar_SetRestricted("sv_filter", "../outside.txt");
    EXPECT_STREQ(sv_filter->string, "filter.txt");
    Cvar_Set("sv_filter", "../outside.txt");
    std::string out = Command("filtercmd ip \"1.2.3.4\" drop");
    EXPECT_NE(out.find("refusing file name '../outside.txt'"), std::string::npos) << out;
    // One step up from the game folder is the home path, which is where the climbing name would
    // have landed.
    std::string outside = std::string(FS_GetHomePath()) + "/outside.txt";
    EXPECT_EQ(ReadText(outside), "(missing)");
    EXPECT_EQ(Check("\\ip\\1.2.3.4"), "");
    Cvar_Set("sv_filter", "filter.txt");

    // One typing error in a hand-kept list must not cost every other ban.
    const std::string kept = "ip \"5.5.5.5\" drop\nip \"6.6.6.6\" drop }\n";
    // The stray brace at the end of the second rule makes the list unreadable. The command must
    // then leave the file as it is, byte for byte, instead of writing back only what it
    // understood.
    WriteText(HomeFile("filter.txt"), kept);
    out = Command("filtercmd ip \"7.7.7.7\" drop");
    EXPECT_NE(out.find("has errors"), std::string::npos) << out;
    EXPECT_EQ(ReadText(HomeFile("filter.txt")), kept);
}

TEST(FilterDates, MonthsKeepTheDayOrTakeTheLastAndMinutesCarry) {
    ServerTestStart();
    // A day that is not the last of its month is kept. The last day goes to the last day, so April
    // 30 becomes May 31. Fifteen months from 2023-11-30 pass two year ends and reach February
    // 2025, which has 28 days. A result past the year 9999 stops at its last minute.
    struct Months {
        FilterDate from;
        int months;
        FilterDate to;
    } months[] = {
        {{2024, 1, 31, 10, 0}, 1, {2024, 2, 29, 10, 0}},
        {{2023, 1, 31, 10, 0}, 1, {2023, 2, 28, 10, 0}},
        {{2024, 1, 15, 10, 0}, 1, {2024, 2, 15, 10, 0}},
        {{2023, 2, 28, 10, 0}, 1, {2023, 3, 31, 10, 0}},   // the last day stays the last day
        {{2024, 4, 30, 10, 0}, 1, {2024, 5, 31, 10, 0}},
        {{2023, 12, 15, 10, 0}, 1, {2024, 1, 15, 10, 0}},
        {{2023, 11, 30, 10, 0}, 15, {2025, 2, 28, 10, 0}},
        {{2024, 1, 1, 0, 0}, 2000000000, {9999, 12, 31, 23, 59}},
    };
    for (const Months &m : months) {
        FilterDate d = m.from;
        SV_AddMonthsToDate(&d, m.months);
        // Only year, month and day are compared here; the hours and minutes in the table are not
        // checked for months.
        EXPECT_EQ(d.year, m.to.year) << m.from.year << "-" << m.from.month << "-" << m.from.day;
        EXPECT_EQ(d.month, m.to.month) << m.from.year << "-" << m.from.month << "-" << m.from.day;
        EXPECT_EQ(d.day, m.to.day) << m.from.year << "-" << m.from.month << "-" << m.from.day;
    }
    // 1440 minutes are a day and 10080 a week. Five weeks from 2024-01-31 use 29 days to reach
    // February 29 and 6 more to reach March 6. 2000 is a leap year and 2100 is not. The last count
    // does not fit 32 bits, hence the 64-bit argument.
    struct Minutes {
        FilterDate from;
        int64_t minutes;
        FilterDate to;
    } minutes[] = {
        {{2023, 12, 31, 23, 59}, 1, {2024, 1, 1, 0, 0}},
        {{2024, 2, 28, 12, 0}, 1440, {2024, 2, 29, 12, 0}},
        {{2100, 2, 28, 12, 0}, 1440, {2100, 3, 1, 12, 0}},
        {{2000, 2, 28, 12, 0}, 1440, {2000, 2, 29, 12, 0}},
        {{2024, 1, 31, 12, 30}, 10080 * 5, {2024, 3, 6, 12, 30}},
        {{2024, 1, 1, 0, 0}, 999999999LL * 10080, {9999, 12, 31, 23, 59}},
    };
    for (const Minutes &m : minutes) {
        FilterDate d = m.from;
        SV_AddMinutesToDate(&d, m.minutes);
        EXPECT_TRUE(d.year == m.to.year && d.month == m.to.month && d.day == m.to.day && d.hour == m.to.hour &&
                    d.minute == m.to.minute)
            << m.minutes << " -> " << d.year << "-" << d.month << "-" << d.day << " " << d.hour << ":" << d.minute;
    }
}

}  // namespace
