// The library's binding and services: version check, the not-set-up rule,
// set-up and shutdown, library variables, the log, tagged memory, the CRC, the
// random numbers and clock, elementary actions, debug lines and source handles
// through the export table.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "bl_standin.h"
#include "botlib/ai/ai_actions.h"
#include "botlib/bl_local.h"
#include "botlib/navigation/aas_debug.h"
#include "core/engine_fixture.h"

namespace {

class BotLibTest : public ::testing::Test {
  protected:
    BotLibExportTable *bl = nullptr;
    void SetUp() override {
        StartEngine();
        StandIn_Reset();
        bl = StandIn_Bind();
        ASSERT_NE(bl, nullptr);
    }
    void TearDown() override {
        // TearDown also runs when an assertion in SetUp has failed, and bl can then be null.
        if (bl)
            bl->BotLibTerminate();
    }
};

TEST_F(BotLibTest, VersionMismatchIsRefused) {
    // One below and one above the expected version 2: a newer caller is refused just like an older
    // one.
    for (int version : {1, 3}) {
        SCOPED_TRACE(version);
        StandIn_ClearPrints();
        BotLibImportTable imports = StandIn_Imports();
        EXPECT_EQ(BotBuildExportTable(version, &imports), nullptr);
        ASSERT_EQ(standIn.prints.size(), 1u);
        EXPECT_EQ(standIn.prints[0].kind, BOTLIB_PRINT_ERROR);
        EXPECT_EQ(standIn.prints[0].text,
                  "Mismatched BOTLIB_API_VERSION: expected 2, got " + std::to_string(version) + "\n");
    }
    bl = StandIn_Bind();   // rebinding refills the same table
    ASSERT_NE(bl, nullptr);
    // Walks the table as an array of pointers, which works only while it holds nothing but
    // pointers. An entry that is added but not filled in is reported by its slot number.
    for (size_t i = 0; i < sizeof(*bl) / sizeof(void *); i++)
        EXPECT_NE(((void **)bl)[i], nullptr) << "slot " << i;
}

TEST_F(BotLibTest, EntryPointsRefuseWorkBeforeSetUp) {
    BotEntityState state = {};
    // Lambdas without captures convert to plain function pointers, so entry points with different
    // parameters can share one loop. The name must match the prefix of the printed message
    // exactly.
    struct {
        const char *name;
        int (*call)(BotLibExportTable *, BotEntityState *);
    } rows[] = {
        {"BotStartFrame", [](BotLibExportTable *e, BotEntityState *) { return e->BotStartFrame(1.0f); }},
        {"BotLoadMap", [](BotLibExportTable *e, BotEntityState *) { return e->BotLoadMap("q"); }},
        {"BotUpdateEntity", [](BotLibExportTable *e, BotEntityState *s) { return e->BotUpdateEntity(0, s); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        StandIn_ClearPrints();
        EXPECT_EQ(row.call(bl, &state), BOTLIB_ERR_NOT_SETUP);
        ASSERT_EQ(standIn.prints.size(), 1u);
        EXPECT_EQ(standIn.prints[0].kind, BOTLIB_PRINT_ERROR);
        EXPECT_EQ(standIn.prints[0].text, std::string(row.name) + ": bot library used before being setup\n");
    }
    StandIn_ClearPrints();
    // A shutdown without a set-up is not reported as an error: it returns 1 and prints nothing.
    EXPECT_EQ(bl->BotLibTerminate(), 1);
    EXPECT_TRUE(standIn.prints.empty());
    float v[3] = {};
    EXPECT_EQ(bl->BotLibTest(7, nullptr, v, v), 0);
}

TEST_F(BotLibTest, SetUpMapLoadEntitiesAndShutdown) {
    // Must come before the set-up. It makes 0 to 15 the valid entity numbers for the calls below.
    bl->BotLibSetVariable("maxentities", "16");
    StandIn_ClearPrints();
    ASSERT_EQ(bl->BotLibInitialize(), BOTLIB_OK);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "------- BotLib Initialization -------\n"));
    char text[16];
    bl->BotLibGetVariable("maxclients", text, sizeof(text));
    EXPECT_STREQ(text, "64");   // created with its default

    StandIn_ClearPrints();
    // no navigation file: the map load says so and the world stays unloaded
    EXPECT_EQ(bl->BotLoadMap("test"), BOTLIB_ERR_NAVFILE_OPEN);
    // The whole output is compared, so an additional line fails as well.
    EXPECT_EQ(StandIn_PrintText(),
              "------------ Map Loading ------------\ntrying to load maps/test.aas\ncan't open maps/test.aas\n");
    // A failed map load does not undo the set-up: frames are still accepted.
    EXPECT_EQ(bl->BotStartFrame(0.5f), 0);

    BotEntityState state = {};
    // accepted numbers reach the (unloaded) navigation world
    EXPECT_EQ(bl->BotUpdateEntity(0, &state), BOTLIB_ERR_NO_NAVIGATION);
    EXPECT_EQ(bl->BotUpdateEntity(15, &state), BOTLIB_ERR_NO_NAVIGATION);
    // 16 is the first number past the limit, -1 the first below it. Both are refused for the
    // number itself, before the state of the navigation world matters.
    for (int bad : {16, -1}) {
        StandIn_ClearPrints();
        EXPECT_EQ(bl->BotUpdateEntity(bad, &state), BOTLIB_ERR_INVALID_ENTITY) << bad;
        EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "BotUpdateEntity")) << bad;
    }

    int before = standIn.liveBlocks;
    ASSERT_EQ(bl->BotLibInitialize(), BOTLIB_OK);   // again: no blocks left behind
    // One additional block is tolerated; a second copy of everything the set-up allocates would
    // exceed that.
    EXPECT_LE(standIn.liveBlocks, before + 1);
    EXPECT_EQ(bl->BotLibTerminate(), 0);
    EXPECT_EQ(bl->BotLibTerminate(), 1);
    // variables went with the shutdown
    bl->BotLibGetVariable("maxentities", text, sizeof(text));
    // text still held "64" from the earlier read, so the empty string shows that the call cleared
    // the buffer for an unknown name.
    EXPECT_STREQ(text, "");
    EXPECT_EQ(standIn.badFrees, 0);
}

TEST_F(BotLibTest, LibraryVariablesParseAndRoundTrip) {
    // Only digits with at most one point are accepted. A sign, an exponent, a letter or a second
    // point makes the whole value 0 and not the part read so far: "12.5.1" gives 0, not 12.5.
    // Leading zeros do not mean octal.
    static const struct {
        const char *text;
        float value;
    } rows[] = {
        {"0.7", 0.7f}, {"1024", 1024}, {"-1", 0}, {"1e3", 0}, {"", 0},
        {"12.5.1", 0}, {"007", 7},     {"5.", 5}, {"3.25", 3.25f}, {"x", 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_FLOAT_EQ(BotLibVarParseValue(row.text), row.value);
    }
    // Taken before the first variable exists, so that freeing all variables at the end must lead
    // back to this count.
    int blocks = standIn.liveBlocks;
    // Reading an unknown name gives 0 without creating the variable; only the form with a default
    // creates it.
    EXPECT_EQ(BotLibVarFloat("unknown_var"), 0);
    EXPECT_EQ(BotLibVarFind("unknown_var"), nullptr);
    EXPECT_FLOAT_EQ(BotLibVarFloatDefault("made_var", "2.5"), 2.5f);
    ASSERT_NE(BotLibVarFind("made_var"), nullptr);

    bl->BotLibSetVariable("Speed", "3.25");
    BotLibVar *v = BotLibVarFind("SPEED");   // one variable whatever the case
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->string, "3.25");
    EXPECT_FLOAT_EQ(v->value, 3.25f);
    EXPECT_EQ(v->modified, 1);
    // Setting a variable again under another spelling updates the existing record, so v stays
    // usable and shows the new text.
    bl->BotLibSetVariable("speed", "12");
    EXPECT_EQ(BotLibVarFind("Speed"), v);
    EXPECT_STREQ(v->string, "12");

    char buffer[8];
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(bl->BotLibGetVariable("nothing", buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "");
    bl->BotLibSetVariable("long", "0123456789");
    bl->BotLibGetVariable("long", buffer, sizeof(buffer));
    // Eight bytes hold seven characters and the terminator, so "0123456789" is cut after the 6.
    EXPECT_STREQ(buffer, "0123456");
    // a size below 1 from a module writes nothing (and does not end the engine)
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(bl->BotLibGetVariable("long", buffer, 0), 0);
    EXPECT_EQ(bl->BotLibGetVariable("long", buffer, -5), 0);
    EXPECT_EQ(buffer[0], 'x');

    BotLibVarDeAllocAll();
    EXPECT_EQ(standIn.liveBlocks, blocks);
}

TEST_F(BotLibTest, LogOpensOnlyWhenAllowed) {
    Cvar_Set("fs_homepath", standIn.root.c_str());
    std::string game = FS_GetCurrentGameDir();
    StandIn_WriteFile(game + "/placeholder", "");
    BotLogOpen("botlib.log");   // log is 0
    EXPECT_TRUE(standIn.prints.empty());
    EXPECT_EQ(BotLogFile(), nullptr);

    BotLibVarAssign("log", "1");
    // With the log allowed, an empty name prints the usage line and opens nothing.
    BotLogOpen("");
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "openlog <filename>\n"));
    StandIn_ClearPrints();
    BotLogOpen("..\\escape.log");   // either separator; no way out of the game folder
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "can't open the log file ..\\escape.log\n"));
    EXPECT_EQ(BotLogFile(), nullptr);

    StandIn_ClearPrints();
    BotLogOpen("botlib.log");
    ASSERT_NE(BotLogFile(), nullptr);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "Opened log botlib.log\n"));
    // A second open is refused while a log is open, and the message names the open file, not the
    // requested one.
    BotLogOpen("other.log");
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "log file botlib.log is already opened\n"));
    BotLogPrintf("line %d\n", 1);
    BotLogShutdown();
    EXPECT_EQ(BotLogFile(), nullptr);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "Closed log botlib.log\n"));
    // Read only after the shutdown, when the text has been flushed to disk. The single line also
    // shows that the refused open did not disturb the first log.
    EXPECT_EQ(StandIn_ReadFile(game + "/botlib.log"), "line 1\n");
    BotLogPrintf("dropped\n");   // closed: nothing happens
    BotLibVarDeAllocAll();
}

TEST_F(BotLibTest, TaggedMemory) {
    int blocks = standIn.liveBlocks;
    unsigned char *zone = (unsigned char *)BotMemAllocCleared(24);
    unsigned char *hunk = (unsigned char *)BotMemHunkAllocCleared(24);
    ASSERT_TRUE(zone && hunk);
    uint32_t tag;
    // The four bytes in front of a block tell which allocator it came from. They are copied out
    // with memcpy, which needs no alignment and breaks no aliasing rule.
    memcpy(&tag, zone - 4, 4);
    EXPECT_EQ(tag, BOTMEM_ZONE_TAG);
    memcpy(&tag, hunk - 4, 4);
    EXPECT_EQ(tag, BOTMEM_HUNK_TAG);
    // blocks keep 8-byte alignment: records in them hold pointers
    EXPECT_EQ((uintptr_t)zone % 8, 0u);
    EXPECT_EQ((uintptr_t)hunk % 8, 0u);
    // The OR of the two bytes is 0 only if both are 0, so one test covers both blocks.
    for (int i = 0; i < 24; i++)
        ASSERT_EQ(zone[i] | hunk[i], 0);
    // Two allocations but only one more live block: hunk memory is not counted there.
    EXPECT_EQ(standIn.liveBlocks, blocks + 1);
    BotMemFree(zone);
    BotMemFree(hunk);   // left alone: still usable
    hunk[23] = 7;
    EXPECT_EQ(hunk[23], 7);
    EXPECT_EQ(standIn.liveBlocks, blocks);
    EXPECT_EQ(standIn.badFrees, 0);
    // A negative size is refused with null instead of turning into a huge unsigned one.
    EXPECT_EQ(BotMemAlloc(-1), nullptr);
}

TEST_F(BotLibTest, CrcRandomAndClock) {
    EXPECT_EQ(BotCrc16Buffer("123456789", 9), 0x29B1);
    // Zero length is valid input and gives 0xFFFF, not 0.
    EXPECT_EQ(BotCrc16Buffer("", 0), 0xFFFF);
    srand(12345);
    for (int i = 0; i < 10000; i++) {
        int r = BotLibRandom();
        ASSERT_TRUE(r >= 0 && r <= 32767) << r;
        float f = BotLibRandomFraction();
        // Both ends are allowed, so callers must expect a fraction of exactly 1.
        ASSERT_TRUE(f >= 0 && f <= 1) << f;
    }
    // 1000 ticks a second whatever the runtime's CLOCKS_PER_SEC, without overflow
    // in the conversion.
    static clock_t now;
    // The clock hook is a plain function pointer, so the lambda cannot capture; it can read now
    // because now is static.
    bl_processClock = [] { return now; };
    now = CLOCKS_PER_SEC / 50;
    EXPECT_EQ(BotLibClock(), 20);
    now = CLOCKS_PER_SEC * 3 + CLOCKS_PER_SEC / 2;
    EXPECT_EQ(BotLibClock(), 3500);
    // With a million clocks a second this is 2000000000, just under the 32-bit limit of
    // 2147483647. Multiplying it by 1000 before dividing would overflow. The cast makes the
    // product itself a clock_t.
    now = (clock_t)CLOCKS_PER_SEC * 2000;   // as far as a 32-bit clock_t of microseconds goes
    EXPECT_EQ(BotLibClock(), 2000000);
    // The hook is global, so later tests would see a frozen clock without this.
    bl_processClock = clock;
}

TEST_F(BotLibTest, ElementaryActions) {
    // Leaves 0 to 3 as valid client numbers.
    bl->BotLibSetVariable("maxclients", "4");
    ASSERT_EQ(bl->BotLibInitialize(), BOTLIB_OK);
    BotInput in;
    float dir[3] = {1, 0, 0}, angles[3] = {10, 20, 30};

    // Speed is clamped to 400 in both directions, so 1000 becomes 400 and -1000 becomes -400.
    bl->BotActionMove(2, dir, 1000);
    bl->BotActionGetInput(2, 0.1f, &in);
    EXPECT_EQ(in.speed, 400);
    bl->BotActionMove(2, dir, -1000);
    bl->BotActionGetInput(2, 0.1f, &in);
    EXPECT_EQ(in.speed, -400);
    EXPECT_FLOAT_EQ(in.thinkTime, 0.1f);

    // a held jump fires every other frame
    int jumps[4];
    for (int frame = 0; frame < 4; frame++) {
        // The reset clears the jump but has to remember that the last frame jumped, because that
        // suppresses the next one. A suppressed frame does not count as a jump, which gives 1, 0,
        // 1, 0.
        bl->BotActionResetInput(1);
        bl->BotActionJump(1);
        bl->BotActionGetInput(1, 0, &in);
        jumps[frame] = (in.actionFlags & ACTION_JUMP) != 0;
    }
    EXPECT_EQ(jumps[0], 1);
    EXPECT_EQ(jumps[1], 0);
    EXPECT_EQ(jumps[2], 1);
    EXPECT_EQ(jumps[3], 0);

    bl->BotActionView(3, angles);
    bl->BotActionSelectWeapon(3, 5);
    bl->BotActionAttack(3);
    bl->BotActionSetFlags(3, ACTION_WALK);
    bl->BotActionMove(3, dir, 200);
    // A reset drops the flags, the speed and the direction but keeps the view angles and the
    // weapon, so a bot goes on looking and holding what it last chose.
    bl->BotActionResetInput(3);
    bl->BotActionGetInput(3, 0, &in);
    EXPECT_EQ(in.viewAngles[1], 20);
    EXPECT_EQ(in.weapon, 5);
    EXPECT_EQ(in.actionFlags, 0);
    EXPECT_EQ(in.speed, 0);
    EXPECT_EQ(in.moveDirection[0], 0);

    // Chat goes out as a client command with "say" or "say_team" in front, while a plain command
    // is passed on unchanged.
    bl->BotActionSay(0, "hi");
    bl->BotActionSayTeam(1, "go");
    bl->BotActionCommand(2, "kill");
    ASSERT_EQ(standIn.commands.size(), 3u);
    EXPECT_EQ(standIn.commands[0], std::make_pair(0, std::string("say hi")));
    EXPECT_EQ(standIn.commands[1], std::make_pair(1, std::string("say_team go")));
    EXPECT_EQ(standIn.commands[2], std::make_pair(2, std::string("kill")));

    // client numbers are checked at both ends
    for (int bad : {4, -1, 1 << 30}) {
        SCOPED_TRACE(bad);
        StandIn_ClearPrints();
        bl->BotActionAttack(bad);
        bl->BotActionSay(bad, "x");
        // The fill pattern shows that even a refused call hands back a cleared input rather than
        // leaving old data for the caller to act on.
        memset(&in, 0x55, sizeof(in));
        bl->BotActionGetInput(bad, 1, &in);
        EXPECT_EQ(in.actionFlags, 0);
        EXPECT_EQ(in.thinkTime, 0);
        // One message from each of the three calls.
        EXPECT_EQ(standIn.prints.size(), 3u);
        EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "invalid client number"));
    }
    EXPECT_EQ(standIn.commands.size(), 3u);
}

TEST_F(BotLibTest, DebugLinePool) {
    float a[3] = {0, 0, 0}, b[3] = {0, 0, 64};
    // One line more than the pool holds.
    for (int i = 0; i < MAX_DEBUG_LINES + 1; i++)
        AAS_DebugLine(a, b, 1);
    EXPECT_EQ(standIn.debugShows, MAX_DEBUG_LINES);   // the last is not drawn
    EXPECT_EQ(standIn.debugCreates, MAX_DEBUG_LINES);
    AAS_ClearShownDebugLines();
    EXPECT_EQ(standIn.debugDeletes, MAX_DEBUG_LINES);
    EXPECT_EQ(AAS_DebugLineCount(), 0);
    AAS_DebugLine(a, b, 3);
    EXPECT_EQ(standIn.debugCreates, MAX_DEBUG_LINES + 1);   // a new handle from slot 0
    AAS_PermanentLine(a, b, 1);
    EXPECT_EQ(AAS_DebugLineCount(), 1);                     // permanent lines are not kept
    // MAX_DEBUG_LINES from the loop, one pooled line and one permanent line.
    EXPECT_EQ(standIn.debugShows, MAX_DEBUG_LINES + 2);
    AAS_ClearShownDebugLines();

    // a full server pool gives handle 0: nothing is shown for it
    standIn.debugCapacity = 2;   // one usable slot, as with bot_maxdebugpolys 2
    // The permanent line is not in the pool that the clear above empties, so the server's used
    // slots are reset by hand.
    standIn.debugInUse.clear();
    standIn.debugShows = 0;
    AAS_DebugLine(a, b, 1);
    AAS_PermanentLine(a, b, 1);
    AAS_DebugLine(a, b, 1);
    // The first line takes the only slot; the permanent line and the third line get handle 0.
    EXPECT_EQ(standIn.debugShows, 1);
    AAS_ClearShownDebugLines();
}

TEST_F(BotLibTest, SourceHandlesThroughTheExportTable) {
    StandIn_WriteFile("scripts/menu.txt", "menu { name \"main\" size 3.5 }\n");
    int blocks = standIn.liveBlocks;
    // Valid handles run from 1 to 63, and 0 reports a failed open.
    int handles[63];
    for (int i = 0; i < 63; i++) {
        handles[i] = bl->PC_OpenSourceHandle("scripts/menu.txt");
        ASSERT_EQ(handles[i], i + 1);
    }
    EXPECT_EQ(bl->PC_OpenSourceHandle("scripts/menu.txt"), 0);   // all 63 in use
    EXPECT_EQ(bl->PC_CloseSourceHandle(17), 1);
    EXPECT_EQ(bl->PC_CloseSourceHandle(17), 0);
    // Slot 17 is the only free one, so the new source must get exactly that handle.
    EXPECT_EQ(bl->PC_OpenSourceHandle("scripts/menu.txt"), 17);  // the slot comes back
    EXPECT_EQ(bl->PC_OpenSourceHandle("scripts/none.txt"), 0);
    EXPECT_EQ(bl->PC_OpenSourceHandle("../menu.txt"), 0);

    PrecompilerHandleToken t;
    static const struct {
        int type;
        const char *text;
    } expected[] = {{4, "menu"}, {5, "{"}, {4, "name"}, {1, "main"}, {4, "size"}, {3, "3.5"}, {5, "}"}};
    for (const auto &e : expected) {
        // Handle 5 starts at the first token although the other handles have the same file open:
        // each keeps its own position.
        ASSERT_EQ(bl->PC_ReadHandleToken(5, &t), 1);
        EXPECT_EQ(t.type, e.type);
        EXPECT_STREQ(t.text, e.text);   // strings arrive without quotes
    }
    // The last token is the closing brace. Its value is 0 and not the 3.5 left over from the
    // number before it.
    EXPECT_FLOAT_EQ(t.floatValue, 0);
    char file[1024];
    int line = -1;
    EXPECT_EQ(bl->PC_HandleFileAndLine(5, file, &line), 1);
    EXPECT_STREQ(file, "scripts/menu.txt");
    EXPECT_EQ(line, 1);
    // At the end of the source the token is cleared, unlike with a bad handle, where it is left as
    // it was.
    ASSERT_EQ(bl->PC_ReadHandleToken(5, &t), 0);
    EXPECT_EQ(t.type, 0);
    EXPECT_STREQ(t.text, "");
    for (int bad : {0, 64, -1, 100}) {
        memset(&t, 0x33, sizeof(t));
        EXPECT_EQ(bl->PC_ReadHandleToken(bad, &t), 0);
        EXPECT_EQ(t.type, 0x33333333);   // untouched
        EXPECT_EQ(bl->PC_CloseSourceHandle(bad), 0);
        EXPECT_EQ(bl->PC_HandleFileAndLine(bad, file, &line), 0);
    }

    // shutdown names every source still open, and does not close it
    bl->BotLibInitialize();
    // Removes the set-up messages, so only the shutdown's reports are counted.
    StandIn_ClearPrints();
    bl->BotLibTerminate();
    int reported = 0;
    for (const StandInPrint &p : standIn.prints)
        reported += p.kind == BOTLIB_PRINT_ERROR && p.text == "file scripts/menu.txt still open in precompiler\n";
    EXPECT_EQ(reported, 63);
    // The handles outlive the shutdown. Closing all of them brings the block count back to where
    // it was before the first open.
    for (int i = 1; i <= 63; i++)
        EXPECT_EQ(bl->PC_CloseSourceHandle(i), 1);
    EXPECT_EQ(standIn.liveBlocks, blocks);
}

TEST_F(BotLibTest, ExitPrintDropsTheGame) {
    EXPECT_TRUE(RaisesDrop([] { botImport.Print(BOTLIB_PRINT_EXIT, "stop\n"); }));
    // The drop leaves the call early, so the text has to be recorded before it is raised.
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_EXIT, "stop"));
}

TEST(BotLibStandIn, TracesAndContentsAgainstBoxes) {
    StandIn_Reset();
    // A wall from x = 100 to 200 with contents 1, then a block of contents 0x20 whose top is at z
    // = 0. The second does not match the trace mask 1, so the traces along x ignore it.
    standIn.boxes.push_back({{100, -50, -50}, {200, 50, 50}, 1, 1022});
    standIn.boxes.push_back({{-20, -20, -20}, {20, 20, 0}, 0x20, 5});
    BotLibImportTable t = StandIn_Imports();
    BspTraceResult tr;
    float start[3] = {0, 0, 10}, end[3] = {300, 0, 10}, mins[3] = {-10, -10, -10}, maxs[3] = {10, 10, 10};
    t.Trace(&tr, start, mins, maxs, end, -1, 1);
    // The moving box reaches 10 ahead of its centre, so it meets the wall at x = 90, which is 90 /
    // 300 = 0.3 of the way. The normal points back towards the start.
    EXPECT_NEAR(tr.fraction, 90.0f / 300.0f, 1e-5);
    EXPECT_EQ(tr.plane.normal[0], -1);
    EXPECT_EQ(tr.entityNumber, 1022);
    EXPECT_NEAR(tr.endPosition[0], 90, 1e-3);
    t.Trace(&tr, start, nullptr, nullptr, end, 1022, 1);   // skipping the world
    EXPECT_EQ(tr.fraction, 1);
    float water[3] = {0, 0, -5};
    EXPECT_EQ(t.PointContents(water), 0x20);
    EXPECT_EQ(t.PointContents(start), 0);
    // Tests against entity 5 alone. The start at z = -5 is already inside its box.
    t.EntityTrace(&tr, water, nullptr, nullptr, end, 5, 0x20);
    EXPECT_EQ(tr.startSolid, 1);
}

}  // namespace
