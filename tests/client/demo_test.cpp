// Demos: the protocol search and the names a recording gets; crafted demos (demo_crafter.h)
// played through the test cgame until they end, every damaged form with its text and
// never a crash or a file left open; the messages a recording writes itself, their
// overflow, and a re-recording during playback; and a recording on the listen server
// played back, re-recorded and timed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "client_fixture.h"
#include "core/sys.h"
#include "demo_crafter.h"
#include "fake_server.h"

namespace {

std::filesystem::path Demos() { return std::filesystem::path(BaseDir()) / "tolvak" / "demos"; }

std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct RecordHead {
    int sequence, length;
};

// The record heads of a demo file, up to the end marker or the end of the file.
std::vector<RecordHead> Records(const std::string &file) {
    std::vector<RecordHead> out;
    size_t at = 0;
    while (at + 8 <= file.size()) {
        RecordHead h;
        memcpy(&h.sequence, file.data() + at, 4);
        memcpy(&h.length, file.data() + at + 4, 4);
        out.push_back(h);
        if (h.length < 0)
            break;
        at += 8 + (size_t)h.length;
    }
    return out;
}

bool RunFrame(int msec) {
    static int length;
    length = msec;
    bool dropped = RaisesDrop([] { CL_RunFrame(length); });
    Cbuf_Execute();
    return dropped;
}

// The current snapshot as the engine holds it: "TIME: number/model ...".
std::string SnapshotLine() {
    std::string line = std::to_string(cl.snap.serverTime) + ":";
    for (int i = 0; i < cl.snap.numEntities; i++) {
        const entityState &e = cl.parseEntities[(cl.snap.parseEntitiesNum + i) & (MAX_PARSE_ENTITIES - 1)];
        line += " " + std::to_string(e.number) + "/" + std::to_string(e.modelindex);
    }
    return line;
}

std::vector<std::string> Lines(const std::string &text, const std::string &prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

// "N frames, S.ss seconds: F.f fps" with `decimals` digits of seconds.
bool TimedemoLine(const std::string &line, int decimals) {
    auto digits = [&](size_t &at, size_t count) {
        size_t start = at;
        while (at < line.size() && isdigit((unsigned char)line[at]))
            at++;
        return count ? at - start == count : at > start;
    };
    auto literal = [&](size_t &at, const char *text) {
        if (line.compare(at, strlen(text), text))
            return false;
        at += strlen(text);
        return true;
    };
    size_t at = 0;
    return digits(at, 0) && literal(at, " frames, ") && digits(at, 0) && literal(at, ".") &&
           digits(at, (size_t)decimals) && literal(at, " seconds: ") && digits(at, 0) && literal(at, ".") &&
           digits(at, 1) && literal(at, " fps") && at == line.size();
}

struct Played {
    std::string              text;     // printed from "demo" to the end
    bool                     dropped = false;
    std::string              error;    // the drop's text
    std::vector<std::string> snapshots;   // SnapshotLine per new server time
    size_t                   commandAt = 0;   // snapshots seen when atActive ran
    std::string              gamestate;   // every configstring once primed
};

std::string AllConfigStrings() {
    std::string all;
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++)
        if (CL_ConfigString(i)[0])
            all += std::to_string(i) + "=" + CL_ConfigString(i) + "\n";
    return all;
}

// Plays a demo to its end in frames of msec; atActive runs once the demo is active.
// The frame that makes a playback active reads the next snapshot too (the game time
// has reached the first), so neither the cgame nor the list here sees the first one.
Played Play(const std::string &name, int msec = 4, const char *atActive = nullptr) {
    Played p;
    Cvar_Set("com_errorMessage", "");
    p.text = Command("demo " + name, &p.dropped);
    p.gamestate = AllConfigStrings();
    PrintCapture capture;
    static const char *command;
    command = atActive;
    int lastTime = -1;
    for (int i = 0; i < 5000 && cls.state != CA_DISCONNECTED && !p.dropped; i++) {
        p.dropped = RunFrame(msec);
        if (cls.state == CA_ACTIVE && cl.snap.valid && cl.snap.serverTime != lastTime) {
            lastTime = cl.snap.serverTime;
            p.snapshots.push_back(SnapshotLine());
        }
        if (command && cls.state == CA_ACTIVE) {
            p.commandAt = p.snapshots.size();
            RaisesDrop([] { Cmd_ExecuteString(command); });
            command = nullptr;
        }
    }
    p.text += capture.text();
    if (p.dropped)
        p.error = Cvar_StringValue("com_errorMessage");
    return p;
}

class Demo : public ::testing::Test {
protected:
    void SetUp() override {
        ResetClient();
        static bool installed;
        if (!installed) {
            installed = true;
            std::filesystem::create_directories(Demos());
            for (const auto &e : std::filesystem::directory_iterator(std::string(CLIENT_DEMO_DIR) + "/demos"))
                std::filesystem::copy_file(e.path(), Demos() / e.path().filename(),
                                           std::filesystem::copy_options::overwrite_existing);
            DemoFile().Level(5).End().Save((Demos() / "good.dm_71").string());
        }
    }
    void TearDown() override {
        if (clc.demoRecording)
            Command("stoprecord");
        Command("disconnect");
        CL_ClearLevel();
        ResetClient();
    }
};

// What the engine printed, without the test modules' marker lines.
std::string EngineText(const std::string &text) {
    std::string out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("UI ", 0) && line.rfind("CG ", 0))
            out += line + "\n";
    return out;
}

TEST_F(Demo, SearchesTheProtocolsInOrder) {
    EXPECT_EQ(EngineText(Command("demo only71")), "Not found: demos/only71.dm_66\nNot found: demos/only71.dm_67\n"
                                                  "Not found: demos/only71.dm_68\nDemo file: demos/only71.dm_71\n");
    EXPECT_EQ(EngineText(Command("demo both")), "Demo file: demos/both.dm_66\n");
    std::string text = Command("demo x.dm_69");
    EXPECT_EQ(text.rfind("Protocol 69 not supported for demos\n", 0), 0u) << text;
    EXPECT_NE(text.find("Demo file: demos/x.dm_68\n"), std::string::npos) << text;
    text = Command("demo missing");
    EXPECT_NE(text.find("^3couldn't open demos/missing.dm_71\n"), std::string::npos) << text;
    EXPECT_EQ(Command("demo"), " usage: demo <demoname>\n");
    // files shorter than a record head end at once
    for (const char *name : {"demo short.dm_68", "demo nolength.dm_68"}) {
        EXPECT_EQ(EngineText(Command(name)), "") << name;
        EXPECT_FALSE(clc.demoPlaying);
    }
    EXPECT_FALSE(CL_DemoFileOpen());
}

// Every way a demo can end: its text (or drop error), how many snapshots the cgame
// got first, and no demo left open or playing.
TEST_F(Demo, CraftedDemosEndWithTheirText) {
    const DemoBytes body(64, 0x5a);
    DemoBytes padded = DemoGamestate("cltest");
    padded.resize(16384, 0);   // bytes after the end of the message are not read
    auto continued = [](DemoFile &f, int first, int count) -> DemoFile & {
        for (int i = first; i < first + count; i++)
            f.Record(i, DemoSnapshot(1000 + 8 * (i - 1), 1));
        return f;
    };
    DemoFile download = DemoFile().Level(3);
    download.Record(3, DemoMessage([](msg_t *m) { MSG_WriteByte(m, svc_download); MSG_WriteShort(m, 0); }));
    continued(download, 4, 2).End();
    DemoFile voice = DemoFile().Level(3);
    voice.Record(3, DemoMessage([](msg_t *m) { MSG_WriteByte(m, svc_voipOpus); MSG_WriteLong(m, 77); }));
    continued(voice, 4, 2).End();
    DemoFile minusOne = DemoFile().Level(3).Int(4).Int(-1);
    continued(minusOne, 4, 2);
    DemoFile atLimit = DemoFile().Record(0, padded);
    continued(atLimit.Record(1, DemoSnapshot(1000, 0)), 2, 2).End();

    struct Case {
        const char *name;
        DemoFile    file;
        const char *text;    // printed, or the drop's text
        bool        drop;
        int         snapshots;   // the cgame's markers before the end (see Play)
    };
    const Case cases[] = {
        {"good", DemoFile().Level(5).End(), "", false, 4},
        {"noend", DemoFile().Level(5), "", false, 4},
        {"shorttail", DemoFile().Level(5).Raw({1, 0, 0}), "", false, 4},
        {"sequenceonly", DemoFile().Level(5).Int(6).Raw({0, 0}), "", false, 4},
        {"minusone", minusOne, "", false, 2},
        {"atlimit", atLimit, "", false, 2},
        {"overlimit", DemoFile().Level(3).Record(4, 16385, DemoBytes(16385, 0)),
         "CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN", true, 2},
        {"negative", DemoFile().Level(3).Record(4, -5, body), "Demo file was truncated.\n", false, 2},
        {"minint", DemoFile().Level(3).Record(4, INT32_MIN, body), "Demo file was truncated.\n", false, 2},
        {"truncated", DemoFile().Level(3).Record(4, 100, DemoBytes(10, 0)), "Demo file was truncated.\n", false, 2},
        {"download", download, "", false, 4},
        {"voice", voice, "", false, 4},
        {"index1023",
         DemoFile().Record(0, DemoGamestate("cltest", {{1023, "last"}})).Record(1, DemoSnapshot(1000, 0))
             .Record(2, DemoSnapshot(1008, 1)),
         "", false, 1},
        {"index1024", DemoFile().Record(0, DemoGamestate("cltest", {{1024, "past"}})),
         "configstring > MAX_CONFIGSTRINGS", true, 0},
        {"invaliddelta", DemoFile().Level(3).Record(10, DemoSnapshot(1100, 3)).End(),
         "Delta from invalid frame (not supposed to happen!).\n", false, 2},
        {"deltatooold", DemoFile().Level(3).Record(36, DemoSnapshot(1100, 1)).End(), "Delta frame too old.\n", false, 2},
        {"entities300", DemoFile().Level(2, 300).End(), "CG snap 2 1008 256\n", false, 1},   // the record's 256
        {"areamask32",
         DemoFile().Record(0, DemoGamestate("cltest")).Record(1, DemoSnapshot(1000, 0, 2, 32))
             .Record(2, DemoSnapshot(1008, 1, 2, 32)),
         "", false, 1},
        {"areamask33", DemoFile().Record(0, DemoGamestate("cltest")).Record(1, DemoSnapshot(1000, 0, 2, 33)).End(),
         "CL_ParseSnapshot: Invalid size 33 for areamask", true, 0},
        {"badopcode", DemoFile().Level(2).Record(3, DemoMessage([](msg_t *m) { MSG_WriteByte(m, 42); })),
         "CL_ParseServerMessage: Illegible server message", true, 1},
        {"emptyrecord", DemoFile().Level(2).Record(3, {}), "CL_ParseServerMessage: read past end of server message",
         true, 1},
    };
    // VORN_DEMO_CORPUS=DIR also writes the cases there, as seeds for demo_fuzz.
    const char *corpus = getenv("VORN_DEMO_CORPUS");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.file.Save((Demos() / (std::string(c.name) + ".dm_68")).string());
        if (corpus)
            c.file.Save(std::string(corpus) + "/crafted-" + c.name);
        Played p = Play(std::string(c.name) + ".dm_68");
        EXPECT_EQ(p.dropped, c.drop) << p.text << p.error;
        if (c.drop)
            EXPECT_EQ(p.error, c.text);
        else if (c.text[0])
            EXPECT_NE(p.text.find(c.text), std::string::npos) << p.text;
        else
            EXPECT_TRUE(p.text.find("truncated") == std::string::npos && p.text.find("Delta") == std::string::npos)
                << p.text;
        std::vector<std::string> markers = Lines(p.text, "CG snap ");   // a drop's flush may repeat text
        EXPECT_EQ((int)std::set<std::string>(markers.begin(), markers.end()).size(), c.snapshots) << p.text;
        EXPECT_FALSE(clc.demoPlaying);
        EXPECT_FALSE(CL_DemoFileOpen());
        EXPECT_EQ(cls.state, CA_DISCONNECTED);
    }
    // A message cut short inside its snapshot is refused as a whole.
    DemoBytes snapshot = DemoSnapshot(1000, 0, 40);
    snapshot.resize(snapshot.size() / 2);
    DemoFile().Record(0, DemoGamestate("cltest")).Record(1, snapshot).Save((Demos() / "cut.dm_68").string());
    Played cut = Play("cut.dm_68");
    EXPECT_TRUE(cut.dropped) << cut.text;
    EXPECT_TRUE(Lines(cut.text, "CG snap ").empty());
    EXPECT_FALSE(CL_DemoFileOpen());
}

TEST_F(Demo, NextDemoRunsOnlyTheClientsOwnText) {
    ConsoleVariable *next = Cvar_Get("nextdemo", "", 0);
    EXPECT_TRUE(next->flags & CVAR_TEMP);   // made by the client, not by a server
    Cvar_Set("demo_next_ran", "0");
    Cvar_Set("nextdemo", "set demo_next_ran 1");
    Play("good");
    EXPECT_STREQ(Cvar_StringValue("demo_next_ran"), "1");
    EXPECT_STREQ(Cvar_StringValue("nextdemo"), "");
}

TEST_F(Demo, RecordingNames) {
    EXPECT_EQ(Command("record t"), "You must be in a level to record.\n");
    EXPECT_EQ(Command("record a b"), "record <demoname>\n");
    cls.state = CA_ACTIVE;
    clc.serverMessageSequence = 41;
    EXPECT_EQ(Command("record ../escape"), "^3Invalid demo name: ../escape\n");
    EXPECT_EQ(Command("record c:x"), "^3Invalid demo name: c:x\n");
    EXPECT_EQ(Command("record t"), "recording to demos/t.\n");
    EXPECT_TRUE(std::filesystem::exists(Demos() / "t.tmp"));
    EXPECT_EQ(Command("record t"), "Already recording.\n");
    uint8_t body[5] = {1, 2, 3, 4, 5};
    CL_WriteDemoRecord(42, body, 5);
    EXPECT_EQ(Command("stoprecord"), "Stopped demo recording.\n");
    EXPECT_EQ(Command("stoprecord"), "Not recording a demo.\n");
    // the written gamestate one below the server's message, the message, the end
    std::string file = ReadFile(Demos() / "t.dm_68");   // read and closed before it is replaced
    std::vector<RecordHead> heads = Records(file);
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_EQ(heads[0].sequence, 40);
    EXPECT_EQ(heads[1].sequence, 42);
    EXPECT_EQ(heads[1].length, 5);
    EXPECT_EQ(file.substr(file.size() - 8), std::string(8, '\xff'));
    EXPECT_FALSE(std::filesystem::exists(Demos() / "t.tmp"));

    // A name with the stream's extension loses it, and replaces the file of that name.
    Command("record t.dm_71");
    Command("stoprecord");
    EXPECT_EQ(Records(ReadFile(Demos() / "t.dm_68")).size(), 2u);   // the gamestate and the end
    EXPECT_FALSE(std::filesystem::exists(Demos() / "t.dm_71.dm_68"));
    cls.state = CA_DISCONNECTED;
}

// Tab after "record" offers the names of this build's demos, after "demo" every file a
// listed protocol could have written.
TEST_F(Demo, RecordAndDemoCompleteDemoNames) {
    const char *const names[] = {"zqa.dm_68", "zqb.dm_71", "zqbb.dm_66", "zqc.dm_65", "zqd.dm_ab", "zqe.txt",
                                 "zqf.dm_68"};
    for (const char *name : names)
        std::ofstream(Demos() / name) << "x";
    auto tab = [](const char *line, std::string *printed) { return std::string(TabField(line, printed).buffer); };
    std::string printed;
    EXPECT_EQ(tab("demo zq", &printed), "\\demo zq");
    EXPECT_EQ(printed, "]\\demo zq\n    zqa.dm_68\n    zqb.dm_71\n    zqbb.dm_66\n    zqf.dm_68\n");
    EXPECT_EQ(tab("demo zqbb", &printed), "\\demo zqbb.dm_66 ");
    EXPECT_EQ(tab("demo zqc", &printed), "\\demo zqc");
    EXPECT_EQ(tab("record zq", &printed), "\\record zq");
    EXPECT_EQ(printed, "]\\record zq\n    zqa\n    zqf\n");
    EXPECT_EQ(tab("record zqa", &printed), "\\record zqa ");
    for (const char *name : names)
        std::filesystem::remove(Demos() / name);
}

// A written message that would not fit is not stored cut: the recording ends there.
TEST_F(Demo, WrittenMessagesThatDoNotFitEndTheRecording) {
    const std::string warning = "^3WARNING: demo message overflowed, recording stopped\n";
    cls.state = CA_ACTIVE;
    uint32_t seed = 7;
    for (int i = 0; i < MAX_GENTITIES; i++) {   // every baseline, every field changed
        auto *words = reinterpret_cast<uint32_t *>(&cl.entityBaselines[i]);
        for (size_t w = 0; w < sizeof(entityState) / 4; w++)
            words[w] = seed = seed * 1103515245u + 12345u;
        cl.entityBaselines[i].number = i;
        cl.baselineValid[i] = 1;
    }
    std::string text = Command("record huge");
    EXPECT_NE(text.find(warning + "Stopped demo recording.\n"), std::string::npos) << text;
    EXPECT_FALSE(clc.demoRecording);
    EXPECT_EQ(ReadFile(Demos() / "huge.dm_68"), std::string(8, '\xff'));
    CL_ClearLevel();

    // the last 64 server commands of 1023 characters each, as a playback writes them
    cls.state = CA_ACTIVE;
    EXPECT_EQ(Command("record commands"), "recording to demos/commands.\n");
    for (int n = 1; n <= MAX_RELIABLE_COMMANDS; n++) {
        char *slot = clc.serverCommands[++clc.serverCommandSequence & (MAX_RELIABLE_COMMANDS - 1)];
        for (int i = 0; i < MAX_STRING_CHARS - 1; i++)
            slot[i] = (char)('!' + (seed = seed * 1103515245u + 12345u) % 90);
        slot[MAX_STRING_CHARS - 1] = '\0';
    }
    {
        PrintCapture capture;
        CL_WriteDemoGamestate(0);
        EXPECT_EQ(capture.text(), warning + "Stopped demo recording.\n");
    }
    EXPECT_EQ(Records(ReadFile(Demos() / "commands.dm_68")).size(), 2u);
    cls.state = CA_DISCONNECTED;
}

// A recording made during playback writes its own stream: entities added, changed
// and removed, and a server command, come back the same when it is played.
TEST_F(Demo, RecordingDuringPlaybackGivesTheSameStream) {
    using Pairs = std::vector<std::pair<int, int>>;
    const std::vector<Pairs> steps = {
        {{1, 1}, {2, 1}}, {{1, 1}, {2, 2}}, {{2, 2}, {3, 1}}, {{2, 2}, {3, 1}}, {{2, 2}, {3, 4}, {4, 1}},
        {{4, 1}}, {}, {{1, 7}, {4, 1}},
    };
    DemoFile f;
    f.Record(0, DemoGamestate("cltest", {{20, "twenty"}}));
    for (size_t i = 0; i < steps.size(); i++) {
        int sequence = (int)i + 1;
        f.Record(sequence, DemoSnapshot(1000 + 8 * (int)i, i ? 1 : 0, i ? DemoEntities(steps[i - 1]) :
                                        std::vector<entityState>{}, DemoEntities(steps[i])));
        if (i == 3)
            f.Record(sequence, DemoCommand(1, "crafted_note"));
    }
    f.End().Save((Demos() / "changes.dm_68").string());

    Played first = Play("changes.dm_68", 4, "record rerun");
    ASSERT_FALSE(first.dropped) << first.error;
    ASSERT_EQ(first.snapshots.size(), steps.size() - 1) << first.text;
    EXPECT_EQ(first.snapshots.back(), "1056: 1/7 4/1");
    ASSERT_TRUE(std::filesystem::exists(Demos() / "rerun.dm_68")) << first.text;
    std::vector<RecordHead> heads = Records(ReadFile(Demos() / "rerun.dm_68"));
    ASSERT_GE(heads.size(), 3u);
    for (size_t i = 0; i + 1 < heads.size(); i++)
        EXPECT_EQ(heads[i].sequence, (int)i);   // the written stream numbers its own messages

    Played again = Play("rerun.dm_68");
    ASSERT_FALSE(again.dropped) << again.error;
    EXPECT_EQ(again.gamestate, first.gamestate);
    std::vector<std::string> expected(first.snapshots.begin() + (long)first.commandAt + 1, first.snapshots.end());
    EXPECT_EQ(again.snapshots, expected) << again.text;
    EXPECT_EQ(Lines(again.text, "CG cmd crafted_note").size(), 1u) << again.text;
    EXPECT_EQ(again.text.find("Delta"), std::string::npos) << again.text;
}

// "map": the listen server of the server tests' game; "record" for a while, then the
// demo through the same cgame, a re-recording of it, and a timed playback.
TEST(DemoEndToEnd, ListenServerRecordingPlaysBack) {
    ResetNet();
    NET_SetSendHook(nullptr);
    Command("map srvtest");
    for (int i = 0; i < 400 && cls.state != CA_ACTIVE; i++)
        Com_Frame(0);
    if (cls.state == CA_CONNECTED && clc.serverMessageSequence == 0) {
        Command("disconnect");
        GTEST_SKIP() << "the server of this build sends no gamestate";
    }
    ASSERT_EQ(cls.state, CA_ACTIVE);
    std::filesystem::remove(Demos() / "live.dm_68");
    std::string text = Command("record live");
    EXPECT_NE(text.find("recording to demos/live.\n"), std::string::npos) << text;
    std::string liveStrings = AllConfigStrings();
    std::string live;
    {
        PrintCapture capture;
        for (int i = 0; i < 120; i++)
            Com_Frame(0);
        live = capture.text();
    }
    EXPECT_EQ(Command("stoprecord"), "Stopped demo recording.\n");
    ASSERT_TRUE(std::filesystem::exists(Demos() / "live.dm_68"));   // no voice: labelled 68
    std::vector<RecordHead> heads = Records(ReadFile(Demos() / "live.dm_68"));
    ASSERT_GE(heads.size(), 4u);
    EXPECT_LT(heads[0].sequence, heads[1].sequence);

    Played played = Play("live.dm_68", 2, "record relive");
    ASSERT_FALSE(played.dropped) << played.error;
    EXPECT_EQ(played.gamestate, liveStrings);
    // Each snapshot the live cgame saw while the stream was written, in order, is
    // among what the playback's cgame sees (the playback sees every one).
    std::vector<std::string> liveSnaps = Lines(live, "CG snap "), playedSnaps = Lines(played.text, "CG snap ");
    ASSERT_GE(playedSnaps.size(), 5u) << played.text;
    int firstNumber = atoi(playedSnaps.front().c_str() + 8), lastNumber = atoi(playedSnaps.back().c_str() + 8);
    size_t at = 0, matched = 0;
    for (const std::string &s : liveSnaps) {
        int number = atoi(s.c_str() + 8);
        if (number < firstNumber || number > lastNumber)
            continue;
        while (at < playedSnaps.size() && playedSnaps[at] != s)
            at++;
        EXPECT_LT(at, playedSnaps.size()) << s << " not played back";
        matched++;
    }
    EXPECT_GE(matched + 4, liveSnaps.size());   // all but those before the first full snapshot

    Played again = Play("relive.dm_68", 2);
    ASSERT_FALSE(again.dropped) << again.error;
    std::vector<std::string> expected(played.snapshots.begin() + (long)played.commandAt + 1, played.snapshots.end());
    EXPECT_EQ(again.snapshots, expected);

    Cvar_Set("timedemo", "1");
    Command("demo live");
    std::string timed;
    {
        PrintCapture capture;
        for (int i = 0; i < 2000 && cls.state != CA_DISCONNECTED; i++) {
            RunFrame(8);
            Sys_Sleep(1);   // the timed demo needs a positive elapsed time
        }
        timed = capture.text();
    }
    Cvar_Set("timedemo", "0");
    std::vector<std::string> report = Lines(timed, "");
    int found = 0;
    for (const std::string &line : report)
        found += TimedemoLine(line, 2);
    EXPECT_EQ(found, 1) << timed;
}

}  // namespace
