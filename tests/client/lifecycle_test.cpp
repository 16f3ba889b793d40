// The client's lifecycle, frame and renderer binding: start-up with the test UI, the
// disconnected frame's draw order, video and sound restarts, the commands, the
// capture timing and the automatic demo names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "client_fixture.h"
#include "core/utils.h"
#include "filesystem/filesystem.h"

namespace {

// Splits captured output at each newline and drops a carriage return before it. Blank lines in the
// middle are kept, but a final newline adds no empty entry: "a\r\n\nb\n" gives "a", "" and "b".
// Tests that index the result rely on this.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace

TEST(ClientStart, PrintsItsLinesAndStartsTheUI) {
    std::vector<std::string> lines = Lines(StartClient());
    // Each search is handed the previous hit as its start, so an equal line printed earlier cannot
    // satisfy a later step. A line that is not found gives -1, so the greater-than checks below
    // fail for a missing line as well as for a wrong order.
    int init = FindLine(lines, "----- Client Initialization -----");
    int renderer = FindLine(lines, "----- Initializing Renderer ----", init);
    int complete = FindLine(lines, "----- Client Initialization Complete -----", renderer);
    int ui = FindLine(lines, "UI init 0", complete);
    int common = FindLine(lines, "--- Common Initialization Complete ---", ui);
    EXPECT_GE(init, 0);
    EXPECT_GT(renderer, init);
    EXPECT_EQ(lines[renderer + 1], "-------------------------------");
    EXPECT_GT(complete, renderer);
    EXPECT_GT(ui, complete);
    EXPECT_GT(common, ui);
    EXPECT_EQ(Cvar_IntegerValue("cl_running"), 1);
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    // No command on the command line: the intro is queued once.
    EXPECT_EQ(Cvar_IntegerValue("com_introplayed"), 1);
    EXPECT_STREQ(Cvar_StringValue("nextmap"), "cinematic intro.RoQ");
}

TEST(ClientStart, TheImportTableHoldsTheEngineServicesInOrder) {
    StartClient();
    // Comparing addresses shows which function really sits behind a member. Members of the same
    // pointer type could be swapped without a compile error, and only a check like this would
    // notice.
    const RendererImportTable &t = rec.import;
    EXPECT_EQ(t.Hunk_Alloc, &Hunk_Alloc);
    EXPECT_EQ(t.Free, &Z_Free);
    EXPECT_EQ(t.Cvar_Set, &Cvar_Set);
    EXPECT_EQ(t.Cmd_AddCommand, &Cmd_AddCommand);
    EXPECT_EQ(t.Cbuf_ExecuteText, &Cbuf_ExecuteText);
    EXPECT_EQ(t.FS_ReadFile, &FS_ReadFile);
    EXPECT_EQ(t.Com_LocalTime, &Com_LocalTime);
    // Slot 37 sets the character sizes the console and screen use.
    t.CL_SetScreenScale(1.5f, 800, 600);
    // At scale 1.5 the 8 pixel small width becomes 12, and heights of 16 become 24.
    EXPECT_EQ(cls.smallCharWidth, 12);
    EXPECT_EQ(cls.smallCharHeight, 24);
    EXPECT_EQ(cls.bigCharWidth, 24);
    EXPECT_EQ(cls.bigCharHeight, 24);
    EXPECT_EQ(cls.captureWidth, 800);
    // The character sizes live in the shared client state, so scale 1 is put back before other
    // tests measure text with them.
    t.CL_SetScreenScale(1.0f, 0, 0);
    EXPECT_EQ(cls.smallCharWidth, 8);
    // Slot 0 prints by level.
    std::string printed;
    {
        PrintCapture capture;
        t.Print(2, "warn %d\n", 1);
        t.Print(3, "bad\n");
        t.Print(0, "plain\n");
        printed = capture.text();
    }
    // Level 2 is prefixed with ^3 and level 3 with ^1, while level 0 passes through unchanged.
    EXPECT_EQ(printed, "^3warn 1\n^1bad\nplain\n");
}

TEST(ClientFrame, DisconnectedDrawOrderOnWideAndNarrowScreens) {
    for (int wide = 0; wide < 2; wide++) {
        SCOPED_TRACE(wide ? "1920x1080" : "640x480");
        // The first pass is 4:3 and the second 16:9. Only the wide one is expected to be filled
        // with black first, right after BeginFrame.
        ResetClient(wide ? 1920 : 640, wide ? 1080 : 480);
        Frames(1);
        std::vector<std::string> frame = Rec_LastFrame();
        ASSERT_FALSE(frame.empty());
        EXPECT_EQ(frame.front(), "BeginFrame 0");
        EXPECT_EQ(frame.back(), "FinishFrame");
        int white = Rec_ShaderHandle("white");
        char fill[128];
        // This differs from the console panel's rectangle below only in its texture coordinates, 0
        // 0 0 0 against 0 0 1 1, so a search for one cannot hit the other.
        snprintf(fill, sizeof(fill), "DrawShaderRect 0 0 %d %d 0 0 0 0 %d", rec.width, rec.height, white);
        int black = FindLine(frame, "SetDrawColor 0.00 0.00 0.00 1.00");
        if (wide) {
            ASSERT_EQ(black, 1);
            EXPECT_EQ(frame[2], fill);
            EXPECT_EQ(frame[3], "SetDrawColor null");
        } else {
            EXPECT_EQ(FindLine(frame, fill), -1);
        }
        // Then the console at full height: its panel in cl_conColor over the whole screen.
        int panel = FindLine(frame, "SetDrawColor 0.24 0.24 0.27 0.86");
        // If no black was set, the index is -1 and this still demands that the panel was found. It
        // must be an assertion that stops the test, because the next check indexes the frame with
        // the result.
        ASSERT_GT(panel, black);
        char rect[128];
        snprintf(rect, sizeof(rect), "DrawShaderRect 0 0 %d %d 0 0 1 1 %d", rec.width, rec.height, white);
        EXPECT_EQ(frame[panel + 1], rect);
        // The version text in cyan at the bottom right.
        EXPECT_NE(Rec_Characters(frame).find("Vorn_mulk2019"), std::string::npos);
    }
    // The UI was asked for the main menu in the frame and in the screen.
    std::vector<std::string> rows = ConsoleRows();
    EXPECT_GE(FindLine(rows, "UI menu 1"), 0);
}

TEST(ClientFrame, TheUIDrawsWhenItCatchesKeys) {
    ResetClient();
    Command("uitest_catch 2");
    Frames(1);
    std::vector<std::string> frame = Rec_LastFrame();
    int color = FindLine(frame, "SetDrawColor 0.25 0.50 0.75 1.00");
    ASSERT_GE(color, 0);
    // A prefix comparison: the shader handle at the end of the line is left out, since its number
    // depends on registration.
    EXPECT_EQ(frame[color + 1].rfind("DrawShaderRect 10 20 30 40 0 0 1 1", 0), 0u);
    // With the UI catching keys and disconnected, no console panel is drawn.
    EXPECT_EQ(FindLine(frame, "SetDrawColor 0.24 0.24 0.27 0.86"), -1);
    Key_SetCatcherMask(0);
}

// The test UI's own menu, which the fixture turns off for the other tests.
TEST(ClientUI, TheMenuTakesKeysAndTheMouseAndTheConsoleOpensOverIt) {
    ResetClient();
    // The menu offers a host entry for this map, which is why "Hostmenutest" is expected in the
    // drawn text. The file is removed again at the end of the test.
    FS_WriteFile("maps/menutest.bsp", "x", 1);
    Cvar_Set("uitest_menu", "1");   // the module's default
    Frames(1);
    EXPECT_EQ(Key_GetCatcherMask(), KEYCATCH_UI);
    std::vector<std::string> frame = Rec_LastFrame();
    std::string text = Rec_Characters(frame);
    for (const char *item : {"VORN", "Hostmenutest", "Quit"})
        EXPECT_NE(text.find(item), std::string::npos) << item << " in " << text;
    // The highlight band of the chosen item: its top on the 480-high screen.
    auto band = [] {
        // Reads the rectangle drawn right after the highlight colour and scales its top to a
        // 480-high screen, so 351 on a 1080-high screen gives 156. If no band was drawn, y stays
        // -1 and the result cannot reach 156 or 184.
        std::vector<std::string> f = Rec_LastFrame();
        int at = FindLine(f, "SetDrawColor 0.16 0.22 0.36 1.00");
        float x = 0, y = -1;
        if (at >= 0)
            sscanf(f[at + 1].c_str(), "DrawShaderRect %f %f", &x, &y);
        return (int)std::lround(y * 480.0f / (float)rec.height);
    };
    EXPECT_EQ(band(), 156);
    Tap(K_DOWNARROW);
    // The band is read from the recorded drawing, so a frame has to run after each input before
    // its effect can be seen.
    Frames(1);
    EXPECT_EQ(band(), 184);
    // The pointer starts at the centre; over the first item it chooses that one.
    CL_HandleMouseMove(0, -60);
    Frames(1);
    EXPECT_EQ(band(), 156);
    // The console key opens the console over the menu, which keeps its bit.
    Tap(K_CONSOLE);
    Frames(20);
    EXPECT_EQ(Key_GetCatcherMask(), KEYCATCH_UI | KEYCATCH_CONSOLE);
    frame = Rec_LastFrame();
    int menu = FindLine(frame, "SetDrawColor 0.06 0.08 0.14 1.00");
    int panel = FindLine(frame, "SetDrawColor 0.24 0.24 0.27 0.86");
    EXPECT_GE(menu, 0);
    // Later draws cover earlier ones, so a panel recorded after the menu's background lies on top
    // of it.
    EXPECT_GT(panel, menu);
    // Connecting closes the menu.
    CL_UIDrawConnectScreen(0);
    // The whole mask is compared: the UI bit must be gone while the console bit, set by the key
    // above, survives.
    EXPECT_EQ(Key_GetCatcherMask(), KEYCATCH_CONSOLE);
    Key_SetCatcherMask(0);
    Cvar_Set("uitest_menu", "0");
    FS_HomeRemove("maps/menutest.bsp");
}

TEST(ClientFrame, AFullScreenMenuIsDrawnOverBlackAndAnaglyphDrawsBothFields) {
    ResetClient(1920, 1080);
    cls.state = CA_CONNECTING;
    Cvar_Set("uitest_fullscreen", "1");
    Frames(1);
    std::vector<std::string> frame = Rec_LastFrame();
    // Index 1 is the entry straight after BeginFrame, so the black is set before the menu draws
    // anything.
    EXPECT_EQ(frame[1], "SetDrawColor 0.00 0.00 0.00 1.00");
    // A covering menu: no connect screen.
    Cvar_Set("uitest_fullscreen", "0");
    Cvar_Set("r_anaglyphMode", "1");
    // Emptying the log makes index 0 below the first call of this frame. The two fields each begin
    // separately but share a single FinishFrame.
    rec.log.clear();
    Frames(1);
    EXPECT_EQ(FindLine(rec.log, "BeginFrame 1"), 0);
    EXPECT_GT(FindLine(rec.log, "BeginFrame 2"), 0);
    EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), std::string("FinishFrame")), 1);
    // Active: nothing is cleared to black by the screen code.
    Cvar_Set("r_anaglyphMode", "0");
    cls.state = CA_ACTIVE, cl.snap.valid = 1;   // as after a first snapshot
    // Without this the black recorded by the frames above would still be in the log.
    rec.log.clear();
    Frames(1);
    EXPECT_EQ(FindLine(Rec_LastFrame(), "SetDrawColor 0.00 0.00 0.00 1.00"), -1);
    ResetClient();
}

TEST(ClientRestart, VideoAndSoundRestartsCycleRendererAndUI) {
    for (const char *command : {"vid_restart", "snd_restart"}) {
        SCOPED_TRACE(command);
        ResetClient();
        std::vector<std::string> rows = Lines(Command(command));
        // A reference to the live recorder log, not a copy. The indices found in it stay valid
        // only while nothing clears the log.
        std::vector<std::string> &log = rec.log;
        int shutdown = FindLine(log, "Shutdown 1");
        int start = FindLine(log, "StartRegistration", shutdown);
        int lighting = FindLine(log, "AllowVertexLighting 0", start);
        ASSERT_GE(shutdown, 0);
        // The renderer is not just started again: its interface is fetched anew directly after the
        // shutdown.
        EXPECT_EQ(log[shutdown + 1], "GetInterface");
        EXPECT_GT(start, shutdown);
        // The three shaders must be registered in this order directly after registration starts.
        // Only the beginning of each line is compared, which leaves the rest of the entry open.
        EXPECT_EQ(log[start + 1].rfind("RegisterShader2D gfx/2d/bigchars", 0), 0u);
        EXPECT_EQ(log[start + 2].rfind("RegisterShader2D white", 0), 0u);
        EXPECT_EQ(log[start + 3].rfind("RegisterShader2D console", 0), 0u);
        EXPECT_GT(lighting, start);
        int stop = -1, init = -1;
        // There is no early exit, so the last shutdown and the last init are kept. An init after
        // the last shutdown means that a module is running when the command ends.
        for (int i = 0; i < (int)rows.size(); i++) {
            if (rows[i] == "UI shutdown")
                stop = i;
            if (rows[i] == "UI init 0")
                init = i;
        }
        EXPECT_GE(stop, 0);
        EXPECT_GT(init, stop);
        EXPECT_EQ(cls.rendererStarted, 1);
        EXPECT_EQ(cls.uiStarted, 1);
        EXPECT_NE(uivm, nullptr);
    }
}

TEST(ClientRestart, AWidthChangeGivesTheInputLineItsWidth) {
    ResetClient(640, 480);
    // 640 pixels hold 80 cells of 8, and two are taken off, which leaves 78.
    EXPECT_EQ(con_inputWidth, 640 / 8 - 2);
    // A custom window of 4 pixels still leaves the line one cell.
    ResetClient(4, 4);
    // The same formula would give 4 / 8 - 2 = -2 here, so the width has to be held at a minimum of
    // 1.
    EXPECT_EQ(con_inputWidth, 1);
    // Drawing and printing at this size exercise the line wrapping with one cell per row, where a
    // width of zero or less would do harm.
    Frames(2);
    Com_Print("text on a tiny screen\n");
    Frames(1);
    EXPECT_EQ(Con_LineWidth(), 1);
    ResetClient();
}

TEST(ClientCommands, PrintAsTheySay) {
    StartClient();
    std::string info = Command("clientinfo");
    std::vector<std::string> lines = Lines(info);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "--------- Client Information ---------");
    EXPECT_EQ(lines[1], "state: 1");
    EXPECT_EQ(lines[2], "Server: ");
    EXPECT_EQ(lines[3], "User info settings:");
    EXPECT_NE(info.find("UnnamedPlayer"), std::string::npos);
    EXPECT_EQ(lines.back(), "--------------------------------------");

    EXPECT_EQ(Command("configstrings"), "Not connected to a server.\n");
    EXPECT_EQ(Command("model"), "model is set to sarge\n");
    Command("model visor");
    // The command sets the head model along with the model. Setting sarge again afterwards
    // restores the value that other tests start from.
    EXPECT_STREQ(Cvar_StringValue("headmodel"), "visor");
    Command("model sarge");
    EXPECT_EQ(Command("fs_openedList").rfind("Opened PK3 Names: ", 0), 0u);
    EXPECT_EQ(Command("fs_referencedList").rfind("Referenced PK3 Names: ", 0), 0u);

    std::vector<std::string> modes = Lines(Command("modelist"));
    // One blank line, the 25 modes 0 to 24 and a closing blank line make 27, so mode n stands at
    // index n + 1.
    ASSERT_EQ(modes.size(), 27u);
    EXPECT_EQ(modes[0], "");
    EXPECT_EQ(modes[1], "Mode  0: 320x240");
    EXPECT_EQ(modes[9], "Mode  8: 1280x1024 (5:4)");
    EXPECT_EQ(modes[25], "Mode 24: 4096x2160 (4K)");
    EXPECT_EQ(modes[26], "");
}

TEST(ClientRenderer, VideoModeLookup) {
    StartClient();
    // These sizes are used only by the rows with mode -1; the other rows must ignore them.
    Cvar_Set("r_customWidth", "1600");
    Cvar_Set("r_customHeight", "1024");
    // Each row gives the arguments and the expected result. Mode 25 is the first past the table
    // and -3 lies below the special values -2 (desktop) and -1 (custom). The pixel aspect divides
    // only the custom ratio: 1600 / (1024 x 2) = 0.78125, while mode 19 keeps 1920 / 1080 with the
    // same setting. The text picks the mode only when useText is set, so "6" turns mode 3 into
    // 1024x768 in one row and is ignored in the next.
    struct Case {
        const char *id;
        int         mode;
        const char *text;
        int         desktopW, desktopH, useText;
        const char *pixelAspect;
        int         ok, width, height;
        float       aspect;
    } cases[] = {
        {"mode 25", 25, "", 0, 0, 0, "1", 0, 0, 0, 0},
        {"mode -3", -3, "", 0, 0, 0, "1", 0, 0, 0, 0},
        {"desktop unknown", -2, "", 0, 0, 0, "1", 1, 640, 480, 640.0f / 480.0f},
        {"desktop", -2, "", 2560, 1440, 0, "1", 1, 2560, 1440, 2560.0f / 1440.0f},
        {"custom, aspect 2", -1, "", 0, 0, 0, "2", 1, 1600, 1024, 1600.0f / 2048.0f},
        {"table", 19, "", 0, 0, 0, "2", 1, 1920, 1080, 1920.0f / 1080.0f},
        {"text replaces mode", 3, "6", 0, 0, 1, "1", 1, 1024, 768, 1024.0f / 768.0f},
        {"text unused", 3, "6", 0, 0, 0, "1", 1, 640, 480, 640.0f / 480.0f},
        {"bad text", 3, "99", 0, 0, 1, "1", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        Cvar_Set("r_customPixelAspect", c.pixelAspect);
        int w = 0, h = 0;
        float aspect = 0;
        EXPECT_EQ(CL_LookupVideoMode(&w, &h, &aspect, c.mode, c.text, c.desktopW, c.desktopH, c.useText), c.ok);
        // A refused mode is judged by its return value alone; what it leaves in the outputs is not
        // part of the check.
        if (c.ok) {
            EXPECT_EQ(w, c.width);
            EXPECT_EQ(h, c.height);
            EXPECT_FLOAT_EQ(aspect, c.aspect);
        }
    }
    Cvar_Set("r_customPixelAspect", "1");
}

TEST(ClientFrame, CaptureTiming) {
    // The expected step is 1000 / rate x timescale in whole milliseconds and at least 1: 1000 / 25
    // x 2 = 80. At 3 fps each frame is 333.33 ms long; the dropped thirds add up to a whole
    // millisecond on the third frame, which gets 334, and the fourth is back at 333.
    struct Case {
        const char *id;
        float       rate, timescale;
        int         frames[4];
    } cases[] = {
        {"25 fps", 25, 1, {40, 40, 40, 40}},
        {"timescale 2", 25, 2, {80, 80, 80, 80}},
        {"timescale 0", 25, 0, {1, 1, 1, 1}},
        {"timescale below 0.0001", 25, 0.00005f, {1, 1, 1, 1}},
        {"3 fps carries the fraction", 3, 1, {333, 333, 334, 333}},
        {"rate capped at 1000", 1000, 0.5f, {1, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // The carry passes from call to call within a row and starts at zero for each row, so the
        // rows do not affect one another.
        float carry = 0;
        for (int expected : c.frames)
            EXPECT_EQ(CL_CaptureFrameMsec(c.rate, c.timescale, &carry), expected);
    }
}

TEST(ClientFrame, AutomaticDemoNamesAreSafeFileNames) {
    // In the server part the first colon becomes a dot and later colons, brackets and slashes
    // become underscores: "[fe80::1]:27960" turns into "_fe80._1__27960". The map loses its
    // directory and its .bsp ending, and a blank or colon in it becomes an underscore.
    struct Case {
        const char *id, *server, *map, *expected;
    } cases[] = {
        {"address", "10.0.0.1:27960", "maps/dm6.bsp", "20190102030405-10.0.0.1.27960-dm6"},
        {"ipv6", "[fe80::1]:27960", "dm6", "20190102030405-_fe80._1__27960-dm6"},
        {"blank in map", "localhost", "maps/my map.bsp", "20190102030405-localhost-my_map"},
        {"path characters", "a/b\\c", "x:y", "20190102030405-a_b_c-x_y"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        char name[MAX_QPATH];
        CL_AutoDemoName(name, sizeof(name), "20190102030405", c.server, c.map);
        EXPECT_STREQ(name, c.expected);
    }
}

// Running such a command at once would free the module while its own call is still on the stack.
// The rows show that case and leading blanks do not matter, and that only the first word counts:
// "echo vid_restart" is not held back.
TEST(ClientUI, CommandTextThatStopsTheModuleWaitsUntilItReturns) {
    ResetClient();
    struct Case {
        const char *text;
        bool        deferred;
    } cases[] = {
        {"vid_restart", true},
        {"Vid_Restart", true},
        {"  snd_restart", true},
        {"disconnect", true},
        {"quit", true},
        {"echo vid_restart", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string out = Command(std::string("uitest_exec ") + c.text);
        bool warned = out.find("^3turning EXEC_NOW '") != std::string::npos;
        EXPECT_EQ(warned, c.deferred) << out;
        EXPECT_NE(out.find("UI exec returned"), std::string::npos);
        // Deferred text waits in the buffer; drop it so "quit" does not run.
        Cbuf_Init();
    }
    // A deferred restart runs once the module has returned.
    Command("uitest_exec vid_restart");
    // The log is emptied after the module has returned, so the shutdown found below can only come
    // from the buffer being executed.
    rec.log.clear();
    Cbuf_Execute();
    EXPECT_GE(FindLine(rec.log, "Shutdown 1"), 0);
    EXPECT_NE(uivm, nullptr);
}

#ifndef CLIENT_NATIVE_UI
// A drop from the UI module's own shutdown (only bytecode has bounds to break): the
// error path frees it without entering it again and starts a new one, and the next
// restart runs as before.
TEST(ClientUI, ADropInsideTheShutdownEndsTheModuleOnce) {
    ResetClient();
    ASSERT_NE(uivm, nullptr);
    // The address handed over lies 16 bytes past the module's data size, so using it during
    // shutdown breaks the bounds check.
    Command("uitest_badshutdown " + std::to_string(VM_DataSize(uivm) + 16));
    bool dropped = false;
    std::string out = Command("vid_restart", &dropped);
    EXPECT_TRUE(dropped) << out;
    EXPECT_STREQ(Com_LastErrorText(), "program tried to bypass data segment bounds");
    // The first and the last occurrence are at the same position only when the text does not
    // repeat.
    EXPECT_EQ(out.find("UI shutdown"), out.rfind("UI shutdown")) << out;   // entered once
    EXPECT_NE(uivm, nullptr);
    EXPECT_EQ(cls.uiStarted, 1);
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    // The second restart shows that no trace of the failed shutdown is left: the new module shuts
    // down normally and another one starts.
    out = Command("vid_restart", &dropped);
    EXPECT_FALSE(dropped) << out;
    EXPECT_NE(out.find("UI shutdown"), std::string::npos) << out;
    EXPECT_NE(out.find("UI init"), std::string::npos) << out;
    EXPECT_NE(uivm, nullptr);
}
#endif

TEST(ClientUI, TheClientStateRecordReachesTheModule) {
    ResetClient();
    std::string out = Command("uitest_state");
    // The module prints values from the record it was given, so a match shows that both sides
    // agree on where these fields lie.
    EXPECT_NE(out.find("UI state 1 packets 0"), std::string::npos) << out;
}

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
// EXPECT_EXIT runs its block in a child process, so neither the refusing recorder nor the exit
// reaches the other tests. The message is matched against what the child writes to standard error.
TEST(ClientRendererDeathTest, ARefusingRendererIsFatal) {
    StartClient();
    EXPECT_EXIT(
        {
            rec.refuse = true;
            Cmd_ExecuteString("vid_restart");
        },
        ::testing::ExitedWithCode(1), "Couldn't initialize refresh");
}

// The version is changed only inside the child, so the module in the parent keeps its own. Both
// numbers appear in the expected text: the 5 set here and the 6 the client requires.
TEST(ClientUIDeathTest, AModuleOfAnotherVersionIsRefused) {
    StartClient();
    // The drop during the restart's own module start ends in a recursive error.
    EXPECT_EXIT(
        {
            Cvar_Set("uitest_version", "5");
            Cmd_ExecuteString("vid_restart");
        },
        ::testing::ExitedWithCode(1), "User Interface is version 5, expected 6");
}
#endif
