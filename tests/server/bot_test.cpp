// The bot glue: bot slots through the module's calls, the command queue a bot reads
// (configstring pieces included), the library's absence, and, with a stand-in library
// bound, the trap-to-slot map and the import table's services.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/sys.h"
#include "server/sv_botlib.h"
#include "server_fixture.h"
#include "vm_test_support.h"

namespace {

// Fixture for a level run by the interpreted module: the suite prepares the server once, then each
// test starts its own level and stops it afterwards, so bots and queued commands don't carry over.
// BoundLibrary extends it by binding a library first.
class Bots : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ServerTestStart(); }
    void SetUp() override { StartLevel(VM_MODE_INTERPRETED); }
    void TearDown() override { StopLevel(); }
};

// Collects what bot 0 read from captured output, in order. The mark itself is cut off, so "yagame:
// bot 0 reads first" gives "first"; lines of other slots don't match. If the last line has no
// newline, the rest of the text is taken and the search ends.
std::vector<std::string> BotReads(const std::string &out) {
    std::vector<std::string> lines;
    size_t at = 0;
    const std::string mark = "yagame: bot 0 reads ";
    while ((at = out.find(mark, at)) != std::string::npos) {
        size_t end = out.find('\n', at);
        lines.push_back(out.substr(at + mark.size(), end - at - mark.size()));
        at = end;
    }
    return lines;
}

TEST_F(Bots, SlotsComeAndGoThroughTheModule) {
    std::string out = Command("yg_addbot");
    ASSERT_GE(LineIndex(out, "yagame: bot 0"), 0) << out;
    // A reference, not a copy: the checks further down see the slot as it is after each command,
    // up to CS_FREE at the end.
    const ServerClient &cl = svs.clients[0];
    EXPECT_EQ(cl.state, CS_ACTIVE);
    EXPECT_EQ(cl.netchan.remoteAddress.type, NA_BOT);
    EXPECT_STREQ(cl.countryName, "BOT");
    EXPECT_EQ(cl.rate, 0);
    EXPECT_EQ(cl.snapshotMsec, 8);
    EXPECT_STREQ(cl.name, "bot0");
    Frames(8);
    EXPECT_EQ(cl.ping, 0);
    // sv_maxclients is 1: the server is full.
    out = Command("yg_addbot");
    EXPECT_GE(LineIndex(out, "yagame: no bot slot"), 0) << out;

    // Commands queued for the bot are read back in order; then it reads nothing and stays.
    Command("yg_botcmds 0");   // what the level sent it so far (changed info strings)
    Command("yg_tell 0 first");
    Command("yg_tell 0 second");
    out = Command("yg_botcmds 0");
    EXPECT_EQ(BotReads(out), (std::vector<std::string>{"first", "second"})) << out;
    out = Command("yg_botcmds 0");
    EXPECT_TRUE(BotReads(out).empty()) << out;
    EXPECT_EQ(cl.state, CS_ACTIVE);

    // A client command and a user command reach the module for the bot's slot.
    out = Command("yg_botcmds 0");
    // The next two calls go straight to the server instead of through Command, so their prints
    // need a capture of their own.
    PrintCapture capture;
    SV_ExecuteClientCommand(&svs.clients[0], "yg_hello");
    UserCommand cmd = {};
    // An arbitrary time that the module prints back, which shows that the command arrived with its
    // contents.
    cmd.serverTime = 500;
    SV_ClientThink(&svs.clients[0], &cmd);
    out = capture.text();
    EXPECT_GE(LineIndex(out, "yagame: client 0 said hello"), 0) << out;
    EXPECT_GE(LineIndex(out, "yagame: think 0 500"), 0) << out;

    // Freeing the slot clears the entity's bot flag.
    ASSERT_NE(cl.gameEntity, nullptr);
    // Keeps the entity before the slot is freed, so the last check doesn't depend on what the slot
    // still points to.
    GameSharedEntity *ent = cl.gameEntity;
    EXPECT_TRUE(ent->serverFlags & SVF_BOT);
    Command("yg_freebot 0");
    EXPECT_EQ(cl.state, CS_FREE);
    EXPECT_FALSE(ent->serverFlags & SVF_BOT);
}

// A text of up to 999 characters travels as one "cs" command. A longer one is cut into pieces of
// 999: "bcs0" opens, "bcs1" carries each middle piece and "bcs2" closes. The cases sit on both
// sides of the limits: 1998 fills two pieces exactly and needs no middle one, while 1999 needs
// three.
TEST_F(Bots, ConfigstringsReachAnActiveClientWholeOrInPieces) {
    Command("yg_addbot");
    // Drains what joining the level queued, so the first case counts just its own commands.
    Command("yg_botcmds 0");
    const struct {
        int length;
        std::vector<std::pair<std::string, int>> pieces;   // command name, piece length
    } cases[] = {
        {999, {{"cs", 999}}},
        {1000, {{"bcs0", 999}, {"bcs2", 1}}},
        {1998, {{"bcs0", 999}, {"bcs2", 999}}},
        {1999, {{"bcs0", 999}, {"bcs1", 999}, {"bcs2", 1}}},
    };
    // Each case takes a fresh index, 10 to 13, so its text is a change and not a repeat of an
    // earlier case.
    int index = 10;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        Command(Com_TempFormat("yg_cs %i %i", index, c.length));
        std::vector<std::string> reads = BotReads(Command("yg_botcmds 0"));
        // Must stop the test on a mismatch, because the loop below indexes the expected pieces by
        // the number of reads.
        ASSERT_EQ(reads.size(), c.pieces.size());
        for (size_t i = 0; i < reads.size(); i++) {
            // For index 11 the first piece starts with bcs0 11 and an opening quote, which is 9
            // characters.
            std::string prefix = c.pieces[i].first + " " + std::to_string(index) + " \"";
            EXPECT_EQ(reads[i].compare(0, prefix.size(), prefix), 0) << reads[i].substr(0, 20);
            // Prefix, text and closing quote: 9 + 999 + 1 = 1009 characters for the first piece of
            // the second case.
            EXPECT_EQ(reads[i].size(), prefix.size() + c.pieces[i].second + 1);
        }
        // The same text again sends nothing.
        Command(Com_TempFormat("yg_cs %i %i", index, c.length));
        EXPECT_TRUE(BotReads(Command("yg_botcmds 0")).empty());
        index++;
    }
}

// The two ways of starting a level differ for bots: "map" keeps the bot and connects it again
// without the first-time mark, while "devmap" kicks it, frees the slot and turns cheats on.
TEST_F(Bots, AMapChangeReconnectsBotsAndDevmapKicksThem) {
    Command("yg_addbot");
    std::string out = StartLevel(VM_MODE_INTERPRETED, "map");
    EXPECT_GE(LineIndex(out, "yagame: connect 0 first 0 bot 1"), 0) << out;
    EXPECT_GE(LineIndex(out, "yagame: begin 0 solid 4200463"), 0) << out;
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    out = StartLevel(VM_MODE_INTERPRETED, "devmap");
    EXPECT_NE(out.find("bot0^7 was kicked"), std::string::npos) << out;
    EXPECT_EQ(svs.clients[0].state, CS_FREE);
    EXPECT_EQ(Cvar_IntegerValue("sv_cheats"), 1);
}

TEST_F(Bots, WithoutALibraryTheBotCallsAnswerAsForARefusedInterface) {
    // Changing the binder alone has no effect on the table in use; SV_BotInitBotLib has to run
    // again to drop it.
    sv_botLibBinder = nullptr;
    SV_BotInitBotLib();
    // The first element is the trap number and the rest are zero. Trap 200 is the library's
    // set-up, as the error text below shows.
    intptr_t args[VM_SYSCALL_ARG_COUNT] = {200};
    Cvar_Set("bot_enable", "0");
    // With bots disabled, set-up answers 0 although there is no library. Enabling them turns the
    // same call into -1 and an error line.
    EXPECT_EQ(SV_GameSystemCall(args), 0);
    Cvar_Set("bot_enable", "1");
    PrintCapture capture;
    EXPECT_EQ(SV_GameSystemCall(args), -1);
    EXPECT_NE(capture.text().find("^1Error: SV_BotLibSetup without SV_BotInitBotLib\n"), std::string::npos);
    Cvar_Set("bot_enable", "0");
    args[0] = 201;
    // Unlike set-up, this trap answers -1 even while bot_enable is 0.
    EXPECT_EQ(SV_GameSystemCall(args), -1);
    // A sample from each block of traps, the 200s to the 500s: without a library they answer 0
    // instead of failing.
    for (intptr_t trap : {202, 205, 304, 306, 400, 507, 555, 581}) {
        args[0] = trap;
        EXPECT_EQ(SV_GameSystemCall(args), 0) << trap;
    }
    // The binder is a global that outlives the test, so the linked library is bound again for the
    // tests that follow.
    sv_botLibBinder = BotBuildExportTable;
    SV_BotInitBotLib();
}

TEST_F(Bots, TheGameModuleSetsUpTheLinkedLibrary) {
    // The module's start-up runs the library's own set-up through the server's
    // imports; without the weapon files of a game it answers their code, with
    // the files a game ships (the bot library's fixture tree) it succeeds.
    Cvar_Set("bot_enable", "1");
    // Both switches must be on before StartLevel, because the module sets the library up during
    // its own start.
    Cvar_Set("yg_botlib", "1");
    std::string out = StartLevel(VM_MODE_INTERPRETED);
    EXPECT_GE(LineIndex(out, "------- BotLib Initialization -------"), 0) << out;
    EXPECT_GE(LineIndex(out, "yagame: botlib setup 12"), 0) << out;
    // Ends the level that started without the files, so the next start runs set-up again and finds
    // them.
    Command("killserver");
    Sys_MakeDirectory((GameDir() + "/botfiles").c_str());
    Sys_MakeDirectory((GameDir() + "/botfiles/inc").c_str());
    for (const char *file : {"weapons.c", "items.c", "syn.c", "rnd.c", "match.c", "rchat.c", "inc/shared.h",
                             "inc/chat.h", "inc/chars.h"})
        ASSERT_TRUE(CopyFile(std::string(VORN_BOTLIB_FIXTURES) + "/" + file, GameDir() + "/botfiles/" + file)) << file;
    out = StartLevel(VM_MODE_INTERPRETED);
    EXPECT_GE(LineIndex(out, "yagame: botlib setup 0"), 0) << out;
    for (const char *file : {"weapons.c", "items.c", "syn.c", "rnd.c", "match.c", "rchat.c", "inc/shared.h",
                             "inc/chat.h", "inc/chars.h"})
        remove((GameDir() + "/botfiles/" + file).c_str());   // the home as the other tests expect it
    out = Command("killserver");
    // Ending the level must also shut the library down. The number printed may vary, but -1 is the
    // answer given when no library is bound.
    EXPECT_NE(out.find("yagame: botlib shutdown "), std::string::npos) << out;
    EXPECT_EQ(out.find("yagame: botlib shutdown -1"), std::string::npos) << out;
    Cvar_Set("yg_botlib", "0");
    Cvar_Set("bot_enable", "0");
}

// ---- a stand-in library: every export slot records its number ----
int lastSlot = -1;
// Declared without a body: the specialisation below takes a function pointer type apart into
// result and parameters, so Call gets exactly the signature of the slot it stands in for.
template <int Slot, typename F> struct Recorder;
template <int Slot, typename R, typename... A> struct Recorder<Slot, R (*)(A...)> {
    static R Call(A...) {
        // The slot number is part of the type, so two slots with the same signature still get
        // separate functions and record different numbers.
        lastSlot = Slot;
        // Gives zero or null for a value and is also valid when the result is void, so one body
        // serves all signatures.
        return R();
    }
};
BotLibExportTable recording;
BotLibImportTable imported;
int boundVersion;

BotLibExportTable *RecordingLibrary(int version, const BotLibImportTable *import) {
    boundVersion = version;
    // Copied by value, so the services can be called long after binding.
    imported = *import;
// Expanded once for each entry of the slot list; decltype reads the member's pointer type, which
// picks the Recorder with that signature.
#define FILL(slot, name, result, params) recording.name = &Recorder<slot, decltype(recording.name)>::Call;
    BOTLIB_EXPORT_SLOTS(FILL)
#undef FILL
    return version == BOTLIB_API_VERSION ? &recording : nullptr;
}

class BoundLibrary : public Bots {
  protected:
    void SetUp() override {
        sv_botLibBinder = RecordingLibrary;
        SV_BotInitBotLib();
        Bots::SetUp();
    }
    void TearDown() override {
        Bots::TearDown();
        sv_botLibBinder = nullptr;
        SV_BotInitBotLib();
        // Names the linked library as the binder again; it gets bound at the next
        // SV_BotInitBotLib.
        sv_botLibBinder = BotBuildExportTable;
        Cvar_Set("bot_enable", "0");
    }
};

TEST_F(BoundLibrary, EveryBotTrapCallsItsExportSlot) {
    EXPECT_EQ(boundVersion, 2);
    // With bots disabled trap 200 would answer 0 by itself and never reach its slot.
    Cvar_Set("bot_enable", "1");
    // Pairs of trap number and export slot. The order is irregular, for example 303 is slot 0
    // while 300 is slot 17, so the pairs are listed and not computed.
    const int map[][2] = {
        {200, 121}, {201, 122}, {202, 123}, {203, 124}, {204, 125}, {205, 130}, {206, 131}, {207, 132}, {208, 133},
        {300, 17}, {301, 7}, {302, 8}, {303, 0}, {304, 1}, {305, 2}, {306, 3}, {307, 4}, {308, 6}, {309, 9},
        {310, 10}, {311, 11}, {312, 12}, {313, 13}, {314, 14}, {315, 15}, {316, 16}, {317, 20}, {318, 21},
        {400, 23}, {401, 24}, {402, 22}, {403, 25}, {404, 26}, {405, 27}, {406, 28}, {407, 29}, {408, 30},
        {409, 37}, {410, 31}, {411, 32}, {412, 33}, {413, 34}, {414, 35}, {415, 36}, {416, 38}, {417, 39},
        {418, 40}, {419, 41}, {420, 42}, {421, 43}, {422, 44}, {423, 45},
        {500, 46}, {501, 47}, {502, 48}, {503, 49}, {504, 50}, {505, 51}, {506, 52}, {507, 53}, {508, 54},
        {509, 55}, {510, 56}, {511, 57}, {512, 58}, {513, 59}, {514, 61}, {515, 62}, {516, 63}, {517, 65},
        {518, 66}, {519, 67}, {520, 68}, {521, 69}, {522, 70}, {523, 71}, {524, 72}, {525, 73}, {526, 74},
        {527, 76}, {528, 77}, {529, 78}, {530, 79}, {531, 80}, {532, 81}, {533, 82}, {534, 83}, {535, 84},
        {536, 85}, {537, 86}, {538, 87}, {539, 88}, {540, 91}, {541, 93}, {542, 94}, {543, 95}, {544, 96},
        {545, 98}, {546, 100}, {547, 101}, {548, 102}, {549, 103}, {550, 104}, {551, 105}, {552, 106},
        {553, 107}, {554, 108}, {555, 110}, {556, 111}, {557, 112}, {558, 114}, {559, 115}, {560, 116},
        {561, 117}, {562, 118}, {563, 119}, {564, 120}, {565, 97}, {566, 99}, {567, 89}, {568, 90}, {569, 60},
        {570, 64}, {571, 75}, {572, 109}, {573, 92}, {574, 113}, {575, 19}, {576, 18}, {577, 5}, {578, 126},
        {579, 127}, {580, 128}, {581, 129},
    };
    for (const auto &m : map) {
        // Every argument the same small offset: a record, a text, a count and a size
        // that all fit the module's region (a null record is refused with a library).
        intptr_t args[VM_SYSCALL_ARG_COUNT];
        for (intptr_t &a : args)
            a = 0x100;
        args[0] = m[0];
        // Reset for each trap, so one that reaches no slot reports -1 and can't pass on the number
        // left by the trap before it.
        lastSlot = -1;
        SV_GameSystemCall(args);
        EXPECT_EQ(lastSlot, m[1]) << "trap " << m[0];
    }
}

TEST_F(BoundLibrary, TheImportTableServesTheLibrary) {
    // Print kinds; kind 5 ends the level.
    PrintCapture capture;
    // Kinds 1 to 4 are plain, warning, error and fatal, each with its own prefix; 9 is outside the
    // known kinds and is reported as such.
    imported.Print(1, "plain %d\n", 1);
    imported.Print(2, "warn\n");
    imported.Print(3, "err\n");
    imported.Print(4, "fatal\n");
    imported.Print(9, "what\n");
    std::string out = capture.text();
    for (const char *line : {"plain 1", "^3Warning: warn", "^1Error: err", "^1Fatal: fatal", "unknown print type"})
        EXPECT_GE(LineIndex(out, line), 0) << line << "\n" << out;

    // A trace converted to the library's record.
    BspTraceResult tr;
    // Filled with a pattern, so the fields expected to be zero below prove that the conversion
    // wrote them.
    memset(&tr, 0x55, sizeof(tr));
    Vec3 a = {0, 0, 32}, b = {0, 0, -32};
    imported.Trace(&tr, a, nullptr, nullptr, b, 1023, 1);
    // The trace runs 64 units down and meets the floor at height 0, stopping an eighth of a unit
    // above it: 31.875 / 64 = 0.498.
    EXPECT_NEAR(tr.fraction, (32 - 0.125f) / 64, 1e-4f);
    EXPECT_EQ(tr.entityNumber, ENTITYNUM_WORLD);
    EXPECT_FLOAT_EQ(tr.plane.normal[2], 1.0f);
    EXPECT_EQ(tr.expDistance, 0.0f);
    EXPECT_EQ(tr.contents, 0);
    EXPECT_EQ(tr.sideNumber, 0);
    EXPECT_EQ(imported.PointContents(b), 1);
    EXPECT_EQ(imported.AvailableMemory(), 1073741824);

    // Debug polygons: bot_maxdebugpolys 2 leaves room for one.
    Vec3 pts[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    int first = imported.DebugPolygonCreate(3, 3, pts);
    EXPECT_EQ(first, 1);
    // 0 means that the pool is full, which is why the first polygon got number 1.
    EXPECT_EQ(imported.DebugPolygonCreate(3, 3, pts), 0);
    // Lines come from the same pool: once the polygon is gone, the line below gets its number, 1.
    imported.DebugPolygonDelete(first);
    int line = imported.DebugLineCreate();
    ASSERT_EQ(line, 1);
    Vec3 top = {0, 0, 100}, bottom = {0, 0, 0};
    imported.DebugLineShow(line, bottom, top, 7);
    // The callback is a lambda without captures, which can reach a static but not an ordinary
    // local.
    static std::vector<float> seen;
    seen.clear();
    SV_BotForEachDebugPolygon([](int color, int n, const SvDebugPoint *p) {
        seen.push_back((float)color);
        for (int i = 0; i < n; i++)
            seen.insert(seen.end(), {p[i][0], p[i][1], p[i][2]});
    });
    // The colour comes first, then four corners. The line from height 0 to 100 is shown as a strip
    // 4 units wide, from -2 to 2 along x.
    EXPECT_EQ(seen, (std::vector<float>{7, 2, 0, 0, -2, 0, 0, -2, 0, 100, 2, 0, 100}));
    imported.DebugLineDelete(99);   // outside the pool: nothing happens
    imported.DebugLineDelete(line);

    // The hunk is marked while a level runs: the library may not take hunk memory then.
    static BotLibImportTable copy;
    copy = imported;
    EXPECT_TRUE(RaisesDrop([] { copy.HunkAlloc(64); }));
    EXPECT_NE(std::string(Com_LastErrorText()).find("SV_Bot_HunkAlloc: Alloc with marks already set"),
              std::string::npos);
    // A running level is needed again, so that sv_running going to 0 below is the work of print
    // kind 5.
    StartLevel(VM_MODE_INTERPRETED);
    EXPECT_TRUE(RaisesDrop([] { copy.Print(5, "boom\n"); }));
    EXPECT_NE(std::string(Com_LastErrorText()).find("^1Exit: boom"), std::string::npos);
    EXPECT_EQ(Cvar_IntegerValue("sv_running"), 0);
}

TEST(BotBinding, AMismatchedVersionLeavesNoExportTable) {
    ServerTestStart();
    sv_botLibBinder = [](int version, const BotLibImportTable *import) -> BotLibExportTable * {
        return RecordingLibrary(version + 1, import);
    };
    SV_BotInitBotLib();
    Cvar_Set("bot_enable", "1");
    PrintCapture capture;
    EXPECT_EQ(SV_BotLibSetup(), -1);
    EXPECT_NE(capture.text().find("SV_BotLibSetup without SV_BotInitBotLib"), std::string::npos);
    EXPECT_EQ(SV_BotShutdownLibrary(), -1);
    Cvar_Set("bot_enable", "0");
    sv_botLibBinder = BotBuildExportTable;
    SV_BotInitBotLib();
}

}  // namespace

namespace {

TEST_F(Bots, OperatorCommandsListTheLevel) {
    Command("yg_addbot");
    Frames(8);
    std::string out = Command("status");
    const char *const lines[] = {
        "map: srvtest",
        "cl score ping name address rate",
        "-- ----- ---- ---- ------- -----",
        " 0     0    0 bot0^7 bot         0",
    };
    int at = 0;
    for (const char *line : lines) {
        // Each search starts after the line found before it, so the lines must come in this order
        // and not merely be present.
        int found = LineIndex(out, line, at);
        EXPECT_GE(found, at) << line << "\n" << out;
        at = found + 1;
    }
    out = Command("serverinfo");
    EXPECT_GE(LineIndex(out, "Server info settings:"), 0) << out;
    EXPECT_NE(out.find("srvtest"), std::string::npos) << out;
    out = Command("systeminfo");
    EXPECT_GE(LineIndex(out, "System info settings:"), 0) << out;
    EXPECT_NE(out.find("sv_serverid"), std::string::npos) << out;
    // A value that the server's time doesn't have, so the equality below can only come from the
    // command.
    svs.nextHeartbeatTime = -1;
    Command("heartbeat");
    EXPECT_EQ(svs.nextHeartbeatTime, svs.time);
    out = Command("map no_such_map");
    EXPECT_GE(LineIndex(out, "Can't find map maps/no_such_map.bsp"), 0) << out;
    // The missing map is noticed before the running level is touched.
    EXPECT_EQ(sv.state, SERVER_RUNNING);
    StopLevel();
    out = Command("status");
    EXPECT_GE(LineIndex(out, "Server is not running."), 0) << out;
}

}  // namespace
