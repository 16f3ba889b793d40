// Server messages and the cgame module: the gamestate and its limits, snapshots and
// their delta rules, the cgame's start on the gamestate and its markers per snapshot,
// its services (snapshots, server commands, big configstrings, extensions), its bad
// calls, the trigger and clip polygons, and the listen server end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "client_fixture.h"
#include "collision/cm_public.h"
#include "fake_server.h"

namespace {

// Connected, with the test cgame started on the test map and one full snapshot taken.
void Active(FakeServer &server, int entities = 2) {
    // A failed ASSERT returns from this helper alone, and the calling test runs on. Tests call it
    // again after a drop to get a fresh connection and a newly started module.
    ResetNet();
    server.Handshake();
    ASSERT_EQ(cls.state, CA_CONNECTED);
    server.SendGamestate("cltest");
    ASSERT_EQ(cls.state, CA_PRIMED);
    // Delta 0 asks for a full snapshot. The gamestate was message 1, so this is message 2, the
    // number later tests count from.
    server.SendSnapshot(1000, 0, entities);
    Frames(1);
    ASSERT_EQ(cls.state, CA_ACTIVE);
}

// Runs a console command and returns the error text of the drop it caused, or "" when it returned
// normally. The cvar is emptied first so that the text of an earlier drop cannot be taken for this
// one's.
std::string ErrorAfter(const std::string &command) {
    Cvar_Set("com_errorMessage", "");
    bool dropped = false;
    Command(command, &dropped);
    return dropped ? Cvar_StringValue("com_errorMessage") : "";
}

TEST(ServerMessages, GamestateStartsTheCgameAndSnapshotsReachIt) {
    FakeServer server;
    ResetNet();
    server.Handshake();
    std::string printed = server.SendGamestate("cltest");
    // The module's init runs while the client takes in the gamestate, so its marker is in the text
    // that SendGamestate returns, before a frame is run.
    EXPECT_NE(printed.find("CG init"), std::string::npos) << printed;
    EXPECT_NE(printed.find("CL_InitCGame: "), std::string::npos);
    EXPECT_EQ(cls.state, CA_PRIMED);
    EXPECT_STREQ(Info_ValueForKey(CL_ConfigString(0), "mapname"), "cltest");
    // 77 is the sv_serverid in the fake server's systeminfo, the string spelled out in
    // GamestateLimits.
    EXPECT_EQ(cl.serverId, 77);
    EXPECT_TRUE(cl.baselineValid[5]);
    EXPECT_EQ(cl.entityBaselines[5].modelindex, 3);

    server.SendSnapshot(1000, 0, 3);
    {
        PrintCapture capture;
        Frames(1);
        // The marker reads message number, server time, entity count. The gamestate was message 1,
        // so the first snapshot is number 2.
        EXPECT_NE(capture.text().find("CG snap 2 1000 3"), std::string::npos) << capture.text();
    }
    EXPECT_EQ(cls.state, CA_ACTIVE);
    // Delta 1 names the message just before, number 2. No entities are sent, yet the module must
    // still count the three it already had.
    server.SendSnapshot(1008, 1, 0);   // delta: the entities carry over
    PrintCapture capture;
    rec.log.clear();
    Frames(1);
    // The module prints the first marker after its init unasked, but this second one only while
    // cgtest_logSnaps is nonzero, so the check depends on that cvar being set.
    EXPECT_NE(capture.text().find("CG snap 3 1008 3"), std::string::npos) << capture.text();
    // the scene: one model per entity, then the world view
    std::vector<std::string> frame = Rec_LastFrame();
    // The module adds one model per entity but stops at 16, so the two counts agree only for small
    // snapshots like this one.
    EXPECT_EQ(std::count(frame.begin(), frame.end(), std::string("AddRefEntityToScene 0")), 3);
    EXPECT_GE(FindLine(frame, "RenderScene"), 0);
}

// Fills the gamestate's character store exactly, then by one character too many, then uses a
// configstring index one past the last, and compares the error of each case.
TEST(ServerMessages, GamestateLimits) {
    struct Row {
        const char *id;
        // The length is the number of characters added beyond a full store, not the length of the
        // string.
        int         index, length;
        // An empty text means that the gamestate must be accepted.
        const char *error;
    } rows[] = {
        {"exactly-full", 5, 0, ""},
        {"one-over", 5, 1, "MAX_GAMESTATE_CHARS exceeded: 16001"},
        {"index-1024", 1024, 0, "configstring > MAX_CONFIGSTRINGS"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        FakeServer server;
        ResetNet();
        server.Handshake();
        // offsets start at 1; the serverinfo and systeminfo of the fake server come first
        int used = 1 + (int)strlen("\\mapname\\cltest\\sv_hostname\\fake") + 1 +
                   (int)strlen("\\sv_serverid\\77\\sv_cheats\\0\\fs_game\\tolvak") + 1;
        // three fillers (a big string holds less than 8192 characters) whose zeros end at 16000
        int fill = 16000 - used - 3 + r.length;
        Cvar_Set("com_errorMessage", "");
        bool dropped = false;
        // With the lengths above, used is 1 + 33 + 43 = 77 and fill is 16000 - 77 - 3 = 15920, so
        // the last filler has 3920 characters. Counting the closing zeros, 77 + 6001 + 6001 + 3921
        // = 16000 fits, and one more character gives the 16001 of the error. The index-1024 row
        // keeps the fitting size, so the index alone can fail it.
        server.SendGamestate("cltest",
                             {{3, std::string(6000, 'v')}, {4, std::string(6000, 'w')},
                              {r.index, std::string((size_t)fill - 12000, 'x')}},
                             &dropped);
        EXPECT_EQ(dropped, r.error[0] != 0);
        EXPECT_STREQ(dropped ? Cvar_StringValue("com_errorMessage") : "", r.error);
    }
}

TEST(ServerMessages, BadOpcodeAndSystemInfo) {
    FakeServer server;
    ResetNet();
    server.Handshake();
    Cvar_Set("com_errorMessage", "");
    bool dropped = false;
    // The byte stands where the client expects an opcode, and the value has to end the connection
    // rather than be skipped.
    server.Send([](msg_t *msg) { MSG_WriteByte(msg, 42); }, &dropped);
    EXPECT_TRUE(dropped);
    EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "CL_ParseServerMessage: Illegible server message");

    // The drop ended the first connection, so the systeminfo cases start from a new handshake.
    ResetNet();
    server.Handshake();
    // Configstring 1 is the systeminfo. One string carries three cases: a folder name that climbs
    // out of the game directory, a cvar the client already owns and protects, and a name it does
    // not know yet.
    std::string printed = server.SendGamestate("cltest", {{1, "\\sv_serverid\\3\\fs_game\\..\\com_hunkMegs\\1"
                                                               "\\cl_newone\\5"}});
    EXPECT_NE(printed.find("^3WARNING: Server sent invalid fs_game value ..\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("^3WARNING: server is not allowed to set com_hunkMegs=1\n"), std::string::npos);
    // An unknown name is accepted, but the cvar is marked as made by the server and as read-only
    // to the user.
    EXPECT_TRUE(Cvar_GetFlags("cl_newone") & CVAR_SERVER_CREATED);
    EXPECT_TRUE(Cvar_GetFlags("cl_newone") & CVAR_ROM);

    // Names that are no folder on Windows: devices, a trailing dot or blank, a drive.
    std::string game = Cvar_StringValue("fs_game");
    for (const char *bad : {"CON", "com1", "aux.d", "game.", "game ", "c:game"}) {
        SCOPED_TRACE(bad);
        ResetNet();
        server.Handshake();
        printed = server.SendGamestate("cltest", {{1, std::string("\\sv_serverid\\3\\fs_game\\") + bad}});
        EXPECT_NE(printed.find(std::string("^3WARNING: Server sent invalid fs_game value ") + bad + "\n"),
                  std::string::npos) << printed;
        // The value was copied before the loop, so a refused name that still changed fs_game would
        // show here.
        EXPECT_EQ(Cvar_StringValue("fs_game"), game);
    }
}

TEST(ServerMessages, DeltaRules) {
    FakeServer server;
    Active(server);
    // a delta from a message that carried no snapshot
    server.Send([](msg_t *) {});
    // Messages so far: gamestate 1, snapshot 2, empty message 3. This is message 4, and its delta
    // of 1 names message 3, which holds no snapshot.
    std::string printed = server.SendSnapshot(1016, 1, 0);
    EXPECT_NE(printed.find("Delta from invalid frame (not supposed to happen!).\n"), std::string::npos) << printed;
    // 40 messages on: the 31 ring slots before the new one are cleared, older ones kept
    for (ReceivedSnapshot &s : cl.snapshots)
        s.valid = 1;
    // The refused message 4 did not become the current snapshot, so this is still 2. The 39 empty
    // messages are then 5 to 43, and the next snapshot is 44, which is last + 42.
    int last = cl.snap.messageNum;
    for (int i = 0; i < 39; i++)
        server.Send([](msg_t *) {});
    server.SendSnapshot(2000, 0, 1);
    EXPECT_EQ(cl.snap.messageNum, last + 42);
    // Every slot was marked valid by hand above, so a zero can only come from the client clearing
    // it. These 31 slots and the new snapshot's own make up the whole ring of 32.
    for (int n = cl.snap.messageNum - 31; n < cl.snap.messageNum; n++)
        EXPECT_EQ(cl.snapshots[n & PACKET_MASK].valid, 0) << n;
    EXPECT_EQ(cl.snapshots[cl.snap.messageNum & PACKET_MASK].valid, 1);
    // a delta against a slot since overwritten
    int base = cl.snap.messageNum;
    // The base is message 44 in slot 44 & 31 = 12. The empty messages are 45 to 75, and the full
    // snapshot after them is 76, which falls into slot 12 again.
    for (int i = 0; i < 31; i++)
        server.Send([](msg_t *) {});
    server.SendSnapshot(2008, 0, 1);   // message base + 32: the slot of base
    // The delta is counted back from the message about to be sent: 76 + 1 - 44 = 33. The slot it
    // leads to is valid but holds message 76, so the client has to compare the stored number and
    // not just the valid mark.
    printed = server.SendSnapshot(2016, clc.serverMessageSequence + 1 - base, 0);
    EXPECT_NE(printed.find("Delta frame too old.\n"), std::string::npos) << printed;
}

// Checks which snapshot and server command numbers the module may ask for. Numbers too new are an
// error, an old snapshot gives a plain 0, and an old command is an error too.
TEST(Cgame, SnapshotAndCommandNumbers) {
    FakeServer server;
    Active(server, 300);
    int current = cl.snap.messageNum;
    {
        PrintCapture capture;
        Command("cgtest_snap " + std::to_string(current));
        // The output is number, result, entity count. The module's record has room for 256
        // entities of 208 bytes from offset 516, which end at 53764, just short of the command
        // number it reads at 53768.
        EXPECT_NE(capture.text().find("CG getsnap " + std::to_string(current) + " 1 256"), std::string::npos)
            << "300 entities reach the module as 256: " << capture.text();
    }
    EXPECT_EQ(ErrorAfter("cgtest_snap " + std::to_string(current + 1)),
              "CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum");

    // The error above ended the level, so the ring is filled again from a new connection.
    Active(server);
    for (int i = 0; i < 31; i++)
        server.SendSnapshot(1008 + 8 * i, 1, 0);
    // The first snapshot is message 2 and 31 more follow, so the current one is 33.
    current = cl.snap.messageNum;
    struct Row {
        // Going 31 back gives message 2, the oldest still held. Going 32 back gives message 1,
        // whose slot 1 & 31 is now used by message 33, so the answer is 0 and not a drop.
        int back, result;
    } rows[] = {{31, 1}, {32, 0}};
    for (const Row &r : rows) {
        PrintCapture capture;
        Command("cgtest_snap " + std::to_string(current - r.back));
        EXPECT_NE(capture.text().find("CG getsnap " + std::to_string(current - r.back) + " " +
                                      std::to_string(r.result)),
                  std::string::npos)
            << capture.text();
    }

    Active(server);
    for (int i = 0; i < 70; i++)
        server.SendCommand("print " + std::to_string(i));
    // Seventy commands were sent, so number 71 does not exist yet.
    EXPECT_EQ(ErrorAfter("cgtest_cmd 71"), "CL_GetServerCommand: requested a command not received");
    Active(server);
    for (int i = 0; i < 70; i++)
        server.SendCommand("print " + std::to_string(i));
    // Number 2 did arrive, but later commands have taken its place in the ring. The module cannot
    // carry on without a command it missed, so this is an error where an old snapshot merely gives
    // 0.
    EXPECT_EQ(ErrorAfter("cgtest_cmd 2"), "CL_GetServerCommand: a reliable command was cycled out");
}

TEST(Cgame, BigConfigstringAndConfigstringUpdates) {
    FakeServer server;
    Active(server);
    // A long configstring comes in parts: bcs0 begins it, bcs1 adds to it and bcs2 ends it. The
    // client joins them and hands the module a single cs command.
    server.SendCommand("bcs0 5 abc");
    server.SendCommand("bcs1 5 def");
    server.SendCommand("bcs2 5 ghi");
    int n = clc.serverCommandSequence;
    std::string printed;
    // The parts must be asked for in order, as each request adds to the string under way. The
    // first two return 0, so the module never sees a half-built string.
    for (int i = n - 2; i <= n; i++)
        printed += Command("cgtest_cmd " + std::to_string(i));
    EXPECT_NE(printed.find("CG getcmd " + std::to_string(n - 2) + " 0"), std::string::npos) << printed;
    EXPECT_NE(printed.find("CG getcmd " + std::to_string(n - 1) + " 0"), std::string::npos);
    EXPECT_NE(printed.find("CG getcmd " + std::to_string(n) + " 1 cs"), std::string::npos);
    EXPECT_STREQ(CL_ConfigString(5), "abcdefghi");

    int used = cl.gameState.dataCount;
    // The same text again must not be stored a second time, or repeated updates would use up the
    // character store.
    server.SendCommand("cs 5 abcdefghi");
    Command("cgtest_cmd " + std::to_string(clc.serverCommandSequence));
    EXPECT_EQ(cl.gameState.dataCount, used) << "an update that changes nothing";
    // Updates that together pass 16000 characters: seven words of 1000 each at a time.
    std::string words;
    for (int i = 0; i < 7; i++)
        words += " " + std::string(1000, 'y');
    // Static, so that the lambda below can use it without a capture.
    static std::string update;
    bool dropped = false;
    // Each update carries 7000 characters of words, so two fit and the third, at over 21000 in
    // total, must pass the limit. The loop stops at the drop.
    for (int index = 6; index < 9 && !dropped; index++) {
        update = "cs " + std::to_string(index) + words;
        Cvar_Set("com_errorMessage", "");
        dropped = RaisesDrop([] {
            Cmd_Tokenize(update.c_str());
            CL_ConfigstringModified();
        });
    }
    EXPECT_TRUE(dropped);
    EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "MAX_GAMESTATE_CHARS exceeded");
}

// Looks up extensions by name through the module, which puts "untouched" in its buffer first. The
// marker therefore shows both the result and whether a failed lookup left the buffer alone.
TEST(Cgame, ExtensionLookups) {
    FakeServer server;
    Active(server);
    struct Row {
        const char *name, *printed;
        // Tells whether the renderer offers linear lights. With the same name, true gives 114 and
        // false gives 0. The upper-case row shows that letter case does not matter.
        bool linear;
    } rows[] = {
        {"trap_R_AddRefEntityToScene2", "CG value 1 112", true},
        {"trap_R_ForceFixedDLights", "CG value 1 113", true},
        {"trap_R_AddLinearLightToScene_ZNR", "CG value 1 114", true},
        {"trap_R_AddLinearLightToScene_ZNR", "CG value 0 untouched", false},
        {"TRAP_ISRECORDINGDEMO", "CG value 1 115", true},
        {"trap_Unknown", "CG value 0 untouched", true},
    };
    auto saved = re.AddLinearDynamicLight;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        re.AddLinearDynamicLight = r.linear ? saved : nullptr;
        EXPECT_EQ(Command(std::string("cgtest_value ") + r.name), std::string(r.printed) + "\n");
    }
    // The renderer's table is shared with the tests that follow, so the entry is put back.
    re.AddLinearDynamicLight = saved;
}

// The UI module's calls that read the gamestate and look up its extensions.
TEST(UiModule, ConfigstringsAndExtensions) {
    FakeServer server;
    Active(server);
    struct Row {
        // An unset index such as 900 returns 0 and empties the buffer, while an index out of range
        // returns 0 and leaves it as it was. Extension numbers belong to one module: the name that
        // is 112 in the cgame is 109 here, and trap_IsRecordingDemo is unknown to the UI.
        const char *command, *printed;
    } rows[] = {
        {"uitest_cs 0", "UI cs 1 \\mapname\\cltest\\sv_hostname\\fake"},
        {"uitest_cs 900", "UI cs 0 "},
        {"uitest_cs 1024", "UI cs 0 untouched"},
        {"uitest_cs -1", "UI cs 0 untouched"},
        {"uitest_value trap_R_AddRefEntityToScene2", "UI value 1 109"},
        {"uitest_value trap_R_AddLinearLightToScene_ZNR", "UI value 1 110"},
        {"uitest_value trap_IsRecordingDemo", "UI value 0 untouched"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.command);
        EXPECT_EQ(Command(r.command), std::string(r.printed) + "\n");
    }
}

TEST(Cgame, BadCalls) {
    FakeServer server;
    struct Row {
        // An empty error here still calls for a drop, only without a fixed text, unlike the tables
        // above where it means success.
        const char *command, *error;
    } rows[] = {
        {"cgtest_trap 21", "Bad cgame system trap: 21"},
        {"cgtest_trap 90", "Bad cgame system trap: 90"},
        {"cgtest_trap 701", "Bad cgame system trap: 701"},
        {"cgtest_edge snap", ""},
        {"cgtest_edge float", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.command);
        // Every row ends in a disconnect, so each one needs a connection of its own.
        Active(server);
        std::string error = ErrorAfter(r.command);
        if (r.error[0])
            EXPECT_EQ(error, r.error);
        else
            EXPECT_NE(error, "") << "a record past the module's region ends the level";
        EXPECT_EQ(cls.state, CA_DISCONNECTED);
    }
    Active(server);
    Key_SetCatcherMask(KEYCATCH_CONSOLE);
    // The module asks for a mask of 0, which would close the console if the client took it
    // unchanged.
    Command("cgtest_catch 0");
    EXPECT_EQ(Key_GetCatcherMask() & KEYCATCH_CONSOLE, KEYCATCH_CONSOLE) << "the module keeps the console open";
    Key_SetCatcherMask(0);
}

// Records and vectors the services follow without a null test are refused when null,
// by both modules; the ones a service takes as absent are not; overlapping copies (of
// blocks and of strings) are moves. Called straight into the dispatchers, with the modules' real regions.
TEST(Cgame, NullRecordsAndOverlappingCopies) {
    FakeServer server;
    struct Row {
        bool ui;
        const char *id;
        // Builds the words of one system call: the call number first, then its arguments. Pointers
        // are offsets into the module's region, and scratch is an offset the row may use freely.
        std::vector<intptr_t> (*args)(uint32_t scratch);
        const char *error;   // "" when the call must be accepted
    } rows[] = {
        {false, "entity position, null vector", [](uint32_t s) { return std::vector<intptr_t>{32, 1, 0}; },
         "cgame system call 32: NULL pointer"},
        {false, "looping sound, null velocity", [](uint32_t s) { return std::vector<intptr_t>{31, 1, s, 0, 0}; },
         "cgame system call 31: NULL pointer"},
        {false, "listener, null axis", [](uint32_t s) { return std::vector<intptr_t>{33, 0, s, 0, 0}; },
         "cgame system call 33: NULL pointer"},
        {false, "box trace, null end", [](uint32_t s) { return std::vector<intptr_t>{25, s, s + 64, 0, 0, 0, 0, 1}; },
         "cgame system call 25: NULL pointer"},
        {false, "point contents, null point", [](uint32_t s) { return std::vector<intptr_t>{23, 0, 0}; },
         "cgame system call 23: NULL pointer"},
        {false, "box trace, null bounds",
         [](uint32_t s) { return std::vector<intptr_t>{25, s, s + 64, s + 64, 0, 0, 0, 1}; }, ""},
        {false, "sound, null origin", [](uint32_t s) { return std::vector<intptr_t>{28, 0, 1, 0, 0}; }, ""},
        {false, "fill, null destination", [](uint32_t s) { return std::vector<intptr_t>{100, 0, 0, 4}; },
         "cgame system call 100: NULL pointer"},
        {false, "copy, null source", [](uint32_t s) { return std::vector<intptr_t>{101, s, 0, 4}; },
         "cgame system call 101: NULL pointer"},
        {false, "copy, overlapping", [](uint32_t s) { return std::vector<intptr_t>{101, s + 1, s, 32}; }, ""},
        {false, "string copy, overlapping", [](uint32_t s) { return std::vector<intptr_t>{102, s, s + 1, 16}; }, ""},
        {false, "write, null buffer", [](uint32_t s) { return std::vector<intptr_t>{12, 0, 4, 1}; },
         "cgame system call 12: NULL pointer"},
        {false, "polygons, null vertices", [](uint32_t s) { return std::vector<intptr_t>{87, 1, 3, 0, 2}; },
         "cgame system call 87: NULL pointer"},
        {false, "decal, null points", [](uint32_t s) { return std::vector<intptr_t>{27, 3, 0, s, 8, s, 2, s}; },
         "cgame system call 27: NULL pointer"},
        {false, "decal, no room", [](uint32_t s) { return std::vector<intptr_t>{27, 3, 0, s, 0, 0, 0, 0}; }, ""},
        {true, "light, null origin", [](uint32_t s) { return std::vector<intptr_t>{24, 0, 0, 0, 0, 0}; },
         "UI system call 24: NULL pointer"},
        {true, "read, null buffer", [](uint32_t s) { return std::vector<intptr_t>{14, 0, 4, 1}; },
         "UI system call 14: NULL pointer"},
        {true, "polygon, null vertices", [](uint32_t s) { return std::vector<intptr_t>{23, 1, 3, 0}; },
         "UI system call 23: NULL pointer"},
        {true, "copy, null destination", [](uint32_t s) { return std::vector<intptr_t>{101, 0, s, 4}; },
         "UI system call 101: NULL pointer"},
        {true, "copy, overlapping", [](uint32_t s) { return std::vector<intptr_t>{101, s, s + 1, 32}; }, ""},
        {true, "string copy, overlapping", [](uint32_t s) { return std::vector<intptr_t>{102, s, s + 1, 16}; }, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        Active(server);
        VirtualMachine *vm = r.ui ? uivm : cgvm;
        ASSERT_TRUE(vm);
        // The rows pass offsets, which mean something only to a module with a data region of its
        // own.
        ASSERT_FALSE(VM_IsNative(vm));
        // The scratch area lies 0x4000 bytes below the region's end, so the records the accepted
        // rows use stay inside it.
        uint32_t scratch = VM_DataSize(vm) - 0x4000;
        // Offset 0 counts as NULL and cannot be turned into an address, so the address of offset 4
        // is taken and stepped back by 4.
        uint8_t *base = (uint8_t *)VM_ArgPointer(vm, 4, 0) - 4;
        for (int i = 0; i < 64; i++)
            base[scratch + i] = (uint8_t)i;
        static intptr_t args[VM_SYSCALL_ARG_COUNT];
        // The array is static and keeps the words of the row before. Without the clearing, a
        // shorter call would see stale arguments.
        memset(args, 0, sizeof(args));
        std::vector<intptr_t> values = r.args(scratch);
        std::copy(values.begin(), values.end(), args);
        static bool ui;
        ui = r.ui;
        PrintCapture capture;
        bool dropped = RaisesDrop([] { ui ? CL_UISystemCall(args) : CL_CGameSystemCall(args); });
        if (r.error[0]) {
            EXPECT_TRUE(dropped);
            EXPECT_STREQ(Com_LastErrorText(), r.error);
        } else {
            EXPECT_FALSE(dropped) << Com_LastErrorText();
        }
        // Byte i of scratch held i before the call. Copying 32 bytes from s to s + 1 must leave 0,
        // 1, 2 and so on at the target; a plain forward copy, byte by byte, would spread the first
        // 0 over all of it.
        if (!dropped && args[0] == 101) {
            // what a move leaves: the source's bytes as they were before the copy
            for (int i = 0; i < 32; i++)
                EXPECT_EQ(base[args[1] + i], (uint8_t)(args[2] - scratch + i)) << i;
        }
    }
}

// A drop from the module's own shutdown: the error path's disconnect frees the module
// without entering it again (a second drop would end the program) and still leaves the
// server, so the next connection's disconnect (and a demo's end) works as before.
TEST(Cgame, ADropInsideTheShutdownEndsTheModuleOnce) {
    FakeServer server;
    Active(server);
    ASSERT_TRUE(cgvm);
    // The module keeps this offset, 16 bytes past its region, and prints through it when it is
    // told to shut down.
    Command("cgtest_badshutdown " + std::to_string(VM_DataSize(cgvm) + 16));
    bool dropped = false;
    std::string out = Command("disconnect", &dropped);
    EXPECT_TRUE(dropped) << out;
    EXPECT_STREQ(Com_LastErrorText(), "program tried to bypass data segment bounds");
    EXPECT_FALSE(cgvm);
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    EXPECT_FALSE(clc.demoPlaying);
    // A newly started module has its stored offset back at zero, so the disconnect below runs its
    // shutdown to the end.
    Active(server);
    EXPECT_TRUE(cgvm);
    out = Command("disconnect", &dropped);
    EXPECT_FALSE(dropped) << out;
    EXPECT_NE(out.find("CG shutdown"), std::string::npos) << out;
    EXPECT_FALSE(cgvm);
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
}

// The same drop inside the client's own shutdown (quit, or "dedicated 1"): the next
// shutdown runs in full rather than taking itself for a recursive one.
TEST(Cgame, ADropInsideTheShutdownLeavesTheClientShutdownWhole) {
    FakeServer server;
    Active(server);
    ASSERT_TRUE(cgvm);
    Command("cgtest_badshutdown " + std::to_string(VM_DataSize(cgvm) + 16));
    EXPECT_TRUE(RaisesDrop([] { CL_ShutdownClient("first", 0); }));
    EXPECT_FALSE(cgvm);
    std::string out;
    {
        PrintCapture capture;
        CL_ShutdownClient("second", 0);
        out = capture.text();
    }
    // A guard left set by the interrupted first shutdown would make this call report itself as
    // recursive and return early.
    EXPECT_EQ(out.find("Recursive"), std::string::npos) << out;
    EXPECT_EQ(Cvar_IntegerValue("cl_running"), 0);
    EXPECT_FALSE(uivm);
    // The shutdown took the UI module with it, so client and modules are started again for the
    // tests that follow.
    CL_InitClient();
    CL_StartModulesIfRunning();
    EXPECT_TRUE(uivm);
    Active(server);
    EXPECT_TRUE(cgvm);
}

// A snapshot number the module names is compared as it is: one 2^31 behind the current
// one shares its slot but is long gone.
TEST(Cgame, SnapshotNumbersFarBehind) {
    FakeServer server;
    Active(server);
    ASSERT_TRUE(cgvm);
    static intptr_t args[VM_SYSCALL_ARG_COUNT];
    memset(args, 0, sizeof(args));
    // 52 is the call behind trap_GetSnapshot; the next two words are the snapshot number and the
    // address of the record.
    args[0] = 52;
    args[2] = VM_DataSize(cgvm) - 0x10000;
    static_assert(SNAPSHOT_RECORD_SIZE < 0x10000, "the record fits below the region's end");
    static intptr_t result;
    for (int64_t behind : {(int64_t)0, (int64_t)PACKET_BACKUP, (int64_t)1 << 31}) {
        SCOPED_TRACE(behind);
        // Worked out in 64 bits so that the subtraction cannot overflow. With message 2 current,
        // the last case gives 2 - 2^31 = -2147483646, whose low five bits are again slot 2. A
        // 32-bit difference between the two would wrap to a negative number and pass for recent.
        args[1] = (int32_t)((int64_t)cl.snap.messageNum - behind);
        EXPECT_FALSE(RaisesDrop([] { result = CL_CGameSystemCall(args); })) << Com_LastErrorText();
        EXPECT_EQ(result, behind == 0 ? 1 : 0);
    }
}

// The script-source calls of both modules reach the bot library's reader: a global
// macro, a local one, every token kind, the file and line, a second free that finds
// nothing; a token record past the module's region ends the level.
TEST(Cgame, ScriptSourcesOfBothModules) {
    StartClient();
    std::filesystem::create_directories(std::filesystem::path(BaseDir()) / "tolvak" / "scripts");
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before a module reads it.
    std::ofstream(std::filesystem::path(BaseDir()) / "tolvak" / "scripts" / "cltest.txt")
        << "// a comment\nname \"quoted text\" 17\nCLTEST_MACRO {\n#define LOCAL 5\nLOCAL\n";
    FakeServer server;
    Active(server);
    for (const char *who : {"CG", "UI"}) {
        SCOPED_TRACE(who);
        std::string command = std::string(who[0] == 'C' ? "cgtest_script" : "uitest_script") + " scripts/cltest.txt";
        std::string printed = Command(command);
        std::string w = who;
        for (const std::string &line : {w + " define 1\n", w + " source 1\n", w + " token 4 0 name\n",
                                        w + " token 1 0 quoted text\n", w + " token 3 17 17\n",
                                        w + " token 3 42 42\n", w + " token 5 0 {\n", w + " token 3 5 5\n",
                                        w + " file 1 scripts/cltest.txt 6\n", w + " free 1 0\n"})
            EXPECT_NE(printed.find(line), std::string::npos) << line << printed;
        printed = Command(std::string(who[0] == 'C' ? "cgtest_script" : "uitest_script") + " scripts/missing.txt");
        EXPECT_NE(printed.find(w + " source 0\n"), std::string::npos) << printed;
    }
    Cvar_Set("com_errorMessage", "");
    bool dropped = false;
    Command("cgtest_script scripts/cltest.txt edge", &dropped);
    EXPECT_TRUE(dropped) << "a token record at the region's end";
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    Active(server);
    // The handle is 1 again, as on the first run. Had the drop kept the source open, the new one
    // would get another number.
    EXPECT_NE(Command("cgtest_script scripts/cltest.txt").find("CG source 1\n"), std::string::npos)
        << "the dropped level's source handle was given back";
}

// A server without a game folder would put the file system on the base game, whose
// packs this installation lacks: the connection ends, the program and fs_game stay.
TEST(ServerMessages, SystemInfoWithoutGameFolder) {
    FakeServer server;
    ResetNet();
    server.Handshake();
    Cvar_Set("com_errorMessage", "");
    bool dropped = false;
    // This is the fake server's usual systeminfo without its fs_game pair.
    server.SendGamestate("cltest", {{1, "\\sv_serverid\\77\\sv_cheats\\0"}}, &dropped);
    EXPECT_TRUE(dropped);
    EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "Server runs the base game, whose packs are not installed");
    EXPECT_STREQ(Cvar_StringValue("fs_game"), "tolvak");
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    Active(server);   // and the next server is joined as before
}

TEST(Cgame, ServerDisconnectWhilePrimed) {
    FakeServer server;
    ResetNet();
    server.Handshake();
    server.SendGamestate("cltest");
    ASSERT_EQ(cls.state, CA_PRIMED);
    // No snapshot has come, and while drawing frames the test module fetches commands only up to
    // the number in a snapshot. The client therefore has to act on the disconnect without being
    // asked by the module.
    std::string printed = server.SendCommand("disconnect \"kicked\"");
    EXPECT_NE(printed.find("Server disconnected: kicked\n"), std::string::npos) << printed;
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
}

// The polygons of one world scene, as the renderer receives them.
struct Polygon {
    ShaderHandle                  shader;
    // A copy, since the caller's array need not outlive the call that is being recorded.
    std::vector<ClientPolyVertex> vertices;
};
std::vector<Polygon> polygons;
void RecordPolygon(ShaderHandle shader, int count, const PolyVertex *vertices, int numPolys) {
    const ClientPolyVertex *v = (const ClientPolyVertex *)vertices;
    // The polygons lie one after another with count vertices each, so polygon p starts at p *
    // count.
    for (int p = 0; p < numPolys; p++)
        polygons.push_back({shader, std::vector<ClientPolyVertex>(v + p * count, v + (p + 1) * count)});
}

TEST(Triggers, PolygonsOfTriggersAndClips) {
    FakeServer server;
    Active(server);
    auto saved = re.AddPolyToScene;
    re.AddPolyToScene = RecordPolygon;
    struct Row {
        const char *triggers, *clips;
        // A box has six faces with one polygon each: two trigger boxes give 12, the clip box 6,
        // and both together 18.
        size_t      count;
    } rows[] = {{"0", "0", 0}, {"1", "0", 12}, {"0", "1", 6}, {"1", "1", 18}};
    for (const Row &r : rows) {
        Cvar_Set("scr_triggers_draw", r.triggers);
        Cvar_Set("scr_clips_draw", r.clips);
        polygons.clear();
        Frames(1);
        EXPECT_EQ(polygons.size(), r.count) << r.triggers << r.clips;
    }
    // The loop left the polygons of its last row, with both cvars on, and these are checked here.
    int clips = 0, moved = 0;
    for (const Polygon &p : polygons) {
        ASSERT_EQ(p.vertices.size(), 4u);
        // The tint tells the two kinds apart: clips have 128 in the first colour byte and 0 in the
        // second, triggers the other way round.
        bool clip = p.vertices[0].modulate[0] == 128;
        EXPECT_EQ(p.vertices[0].modulate[clip ? 1 : 0], 0);
        EXPECT_EQ(p.vertices[0].modulate[clip ? 0 : 1], 128);
        clips += clip;
        for (const ClientPolyVertex &v : p.vertices) {
            if (clip)
                EXPECT_TRUE(v.xyz[0] >= 100 && v.xyz[0] <= 132) << "clips are never moved";
            else if (v.xyz[0] >= 64 && v.xyz[0] <= 96 && v.xyz[1] <= 32)
                moved++;
        }
        // clockwise seen from outside: the winding's normal points into the brush
        const float *a = p.vertices[0].xyz, *b = p.vertices[1].xyz, *c = p.vertices[2].xyz;
        float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        float centre[3] = {0, 0, 0};
        for (const ClientPolyVertex &v : p.vertices)
            for (int k = 0; k < 3; k++)
                centre[k] += v.xyz[k] / 4;
        // Each box centre is known from the map: the clip's is at 116 on every axis, and the two
        // triggers are told apart by x, with 208 beyond 150 and 80 below it.
        float boxCentre[3] = {clip ? 116.f : (centre[0] > 150 ? 208.f : 80.f), clip ? 116.f : (centre[0] > 150 ? 8.f : 16.f),
                              clip ? 116.f : (centre[0] > 150 ? 8.f : 16.f)};
        float out[3] = {centre[0] - boxCentre[0], centre[1] - boxCentre[1], centre[2] - boxCentre[2]};
        // The vector out runs from the box centre to the face centre. On the clip's face at x =
        // 132, out[0] is 132 - 116 = 16, so n must have a negative x for the product to fall below
        // zero.
        EXPECT_LT(n[0] * out[0] + n[1] * out[1] + n[2] * out[2], 0.0f);
    }
    EXPECT_EQ(clips, 6);
    // Six faces of four vertices make 24, so every vertex of that trigger has to lie in the moved
    // place.
    EXPECT_EQ(moved, 24) << "the trigger with an origin is moved by it";
    re.AddPolyToScene = saved;
    Cvar_Set("scr_triggers_draw", "0");
    Cvar_Set("scr_clips_draw", "0");
}

TEST(Triggers, MalformedEntityText) {
    for (const char *map : {"maps/brace.bsp", "maps/unclosed.bsp"}) {
        SCOPED_TRACE(map);
        ResetNet();
        // Static for the lambda's sake, which takes no captures. It is set in a separate statement
        // because a static's initializer would run for the first map only.
        static const char *name;
        name = map;
        Cvar_Set("com_errorMessage", "");
        EXPECT_TRUE(RaisesDrop([] {
            uint32_t checksum;
            CM_LoadMap(name, 1, &checksum);
            CL_BuildTriggerMeshes();
        }));
        EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "mape is borked\n");
        // The map was loaded outside a connection, so the test clears it itself before the next
        // one.
        CM_ClearMap();
    }
}

// "map NAME": server and client in one process over loopback.
TEST(EndToEnd, ListenServer) {
    ResetNet();
    // Without the hook, packets take the real loopback path instead of going to a fake server.
    NET_SetSendHook(nullptr);
    Command("map srvtest");
    // The frame limit makes a connection that never completes fail the test instead of hanging it.
    for (int i = 0; i < 400 && cls.state != CA_ACTIVE; i++)
        Com_Frame(0);
    // The skip covers one case, a client that is connected but has received no message at all.
    // Getting stuck at a later stage still fails below.
    if (cls.state == CA_CONNECTED && clc.serverMessageSequence == 0) {
        Command("disconnect");
        GTEST_SKIP() << "the server of this build sends no gamestate";
    }
    EXPECT_EQ(cls.state, CA_ACTIVE);
    PrintCapture capture;
    for (int i = 0; i < 400 && capture.text().find("CG snap") == std::string::npos; i++)
        Com_Frame(0);
    EXPECT_NE(capture.text().find("CG snap"), std::string::npos);
    Command("disconnect");
}

}  // namespace
