// The client's lifecycle and frame: its three records of state, start and stop of
// the modules hanging off it (renderer, sound, UI, cgame), the video and sound
// restarts, and the console commands and cvars the client owns. The renderer
// binding is cl_renderer.cpp, the screen cl_scrn.cpp, the console cl_console.cpp.
//
// [SECTION] state and small queries
// [SECTION] modules: CL_StartModules CL_ShutdownModules CL_RestartModules CL_VidRestart
// [SECTION] commands
// [SECTION] start-up and shutdown: CL_InitClient CL_ShutdownClient
// [SECTION] frame: CL_CaptureFrameMsec CL_AutoDemoName CL_RunFrame
#include "client/cl_local.h"

#include "collision/cm_public.h"
#include "core/sys.h"
#include "core/utils.h"
#include "filesystem/filesystem.h"
#include "net/net.h"

#include <string.h>

// The started flags in cls decide what CL_StartModules brings up, so code that stops a module has
// to clear its flag as well. cl holds what belongs to one level and is wiped by CL_ClearLevel,
// while cls lasts until CL_ShutdownClient wipes it. CL_RunFrame works on these records in a fixed
// order: it settles the frame's milliseconds, advances cls.realtime, checks userinfo and timeout,
// sends commands, sets the cgame time and then draws. Restarts stop the modules, clear the hunk
// and start again, in that order.
ClientRuntime       cls;
ClientLevel         cl;
ClientSession       clc;
RendererExportTable re;
VirtualMachine     *uivm;
VirtualMachine     *cgvm;
int                 cl_cgameStartTime;

ConsoleVariable *cl_noprint;
ConsoleVariable *cl_timeout;
ConsoleVariable *cl_conColor;
ConsoleVariable *cl_autoRecordDemo;
ConsoleVariable *cl_aviFrameRate;
ConsoleVariable *cl_forceavidemo;

static ConsoleVariable *cl_paused;
static ConsoleVariable *sv_paused;
static ConsoleVariable *cl_timegraph;

// Kept apart from cl and cls so that wiping those records leaves it alone. Each field has its own
// reset point.
static struct {
    int   shutdownUnderWay;
    int   autoRecordTried;   // one automatic recording attempt per gamestate
    float captureCarry;      // fraction of a millisecond kept between captured frames
} cl_life;

// [SECTION] state and small queries

void CL_ClearLevel(void) {
    memset(&cl, 0, sizeof(cl));
    // Clearing the mark lets CL_AutoRecord make a new attempt in the next level.
    cl_life.autoRecordTried = 0;
}

// A modified flag counts as paused even when the value is already 0, so the answer stays true
// until that flag is cleared. The null test covers calls made before CL_RegisterCvars.
bool CL_IsPaused(void) { return cl_paused && (cl_paused->integer || cl_paused->modified); }

void CL_ForgetSavedGameDir(void) {
    cls.oldGame[0] = '\0';
    cls.oldGameSet = 0;
}

// Video capture wins over the cvar. timedemo counts only while a demo plays, so setting it on a
// live connection does not lift the frame delay.
int CL_WantsNoFrameDelay(void) {
    if (CL_VideoRecording())
        return 1;
    if (Cvar_IntegerValue("timedemo"))
        return clc.demoPlaying ? 1 : 0;
    return 0;
}

void CL_StartModulesIfRunning(void) {
    if (com_cl_running && com_cl_running->integer)
        CL_StartModules();
}

// [SECTION] modules

void CL_StartModules(void) {
    // Safe to repeat: each step is skipped when its flag is set. A flag is set before the call it
    // guards, so a nested call does not start the same module twice. The renderer comes first
    // because the layout below needs the glconfig it fills in, and the UI comes last.
    if (!CL_RendererLoaded())
        CL_InitRenderer();
    if (!cls.rendererStarted) {
        cls.rendererStarted = 1;
        re.StartRegistration(&cls.glconfig);
        cls.charSetShader = re.RegisterShader2D("gfx/2d/bigchars");
        cls.whiteShader = re.RegisterShader2D("white");
        cls.consoleShader = re.RegisterShader2D("console");
        // A tiny custom window still leaves the input line one cell.
        int width = cls.smallCharWidth > 0 ? cls.glconfig.vidWidth / cls.smallCharWidth - 2 : 1;
        // A 1280 pixel window with 8 pixel cells gives 160 - 2 = 158 columns. The test on
        // smallCharWidth avoids a division by zero.
        con_inputWidth = width > 0 ? width : 1;
        con_field.widthInChars = con_inputWidth;
        float w = (float)cls.glconfig.vidWidth, h = (float)cls.glconfig.vidHeight;
        // Fits the 640x480 virtual screen into the window and centres it; the products compare the
        // aspect ratios without dividing. 1280x1024 takes this branch: scale 2, picture height
        // 960, biasY 32. 1920x1080 takes the other: scale 2.25, picture width 1440, biasX 240.
        if (h * 640.0f >= w * 480.0f) {
            cls.screenScale = w / 640.0f;
            cls.biasY = (h - w * 0.75f) * 0.5f;
            cls.biasX = 0.0f;
        } else {
            cls.screenScale = h / 480.0f;
            cls.biasX = (w - h * 4.0f / 3.0f) * 0.5f;
            cls.biasY = 0.0f;
        }
    }
    if (!cls.soundStarted) {
        cls.soundStarted = 1;
        Snd_Init();
    }
    // Registration has its own flag, apart from soundStarted, and has to follow Snd_Init.
    if (!cls.soundRegistered) {
        cls.soundRegistered = 1;
        Snd_BeginRegistration();
    }
    if (!cls.uiStarted) {
        cls.uiStarted = 1;
        CL_StartUI();
    }
}

// The cgame and UI stop before the sound system and renderer they draw and play through.
void CL_ShutdownModules(void) {
    CL_cURL_Cleanup();
    Snd_DisableSounds();
    CL_StopCGame();
    CL_StopUI();
    Snd_Shutdown();
    cls.soundStarted = 0;
    if (CL_RendererLoaded()) {
        // With a game directory change pending the renderer binding itself goes down. Otherwise
        // re.Shutdown leaves it loaded, and CL_StartModules can go straight to registration.
        if (CL_GameDirRestartPending())
            CL_ShutdownRenderer(0);
        else
            re.Shutdown(0);
    }
    // Without these resets CL_StartModules would skip the modules just stopped. It does not start
    // the cgame, which is left to other callers.
    cls.rendererStarted = 0;
    cls.soundRegistered = 0;
    cls.uiStarted = 0;
    cls.cgameStarted = 0;
}

// A server running in the same program shares the hunk, so only the part past the mark is released
// and the collision map stays. Without one the whole hunk goes, and the map is forgotten with it.
void CL_ClearClientHunk(void) {
    if (com_sv_running && com_sv_running->integer) {
        Hunk_ClearToMark();
    } else {
        Hunk_Clear();
        CM_ClearMap();
    }
}

// A client that is not running (a dedicated program) has no modules and no memory
// of its own to flush: the error path's call leaves the hunk to its owners then.
void CL_RestartModules(void) {
    if (!com_cl_running || !com_cl_running->integer)
        return;
    // The modules must be down before the hunk is cleared, or they would run on released memory.
    // Unlike CL_VidRestart, this does not bring the cgame back.
    CL_ShutdownModules();
    CL_ClearClientHunk();
    CL_StartModulesIfRunning();
}

// Both restart commands take the same full path, renderer included. A nonzero soundRestart skips
// the half-second guard and shuts the sound system down first.
void CL_VidRestart(int soundRestart) {
    if (!soundRestart) {
        // Only once a cgame start has stamped the time: before that the stamp is 0,
        // and a restart in the program's first half second would be lost.
        int since = Sys_ElapsedMilliseconds() - cl_cgameStartTime;
        // The absolute value also covers a clock that reads earlier than the stamp. A request 300
        // ms after a cgame start is dropped; one at 500 ms goes ahead.
        if (cl_cgameStartTime && (since < 0 ? -since : since) < 500)
            return;
    } else {
        Snd_StopAllSounds();
        Snd_Shutdown();
        cls.soundStarted = 0;
    }
    // Both kinds of recording are closed while the modules still run, and this function does not
    // resume them.
    if (CL_VideoRecording())
        CL_CloseAVI();
    if (clc.demoRecording)
        CL_StopRecording();

    Snd_StopAllSounds();
    CL_StopCGame();
    CL_StopUI();
    Snd_Shutdown();
    CL_ShutdownRenderer(0);

    CL_QueueReliableCommand("vdr");

    FS_ClearPakReferences(6);
    // Demo playback keeps the file system as it is. Otherwise it may restart here, at a point
    // where no module is running.
    if (!clc.demoPlaying)
        FS_ConditionalRestart(clc.checksumFeed, false);

    cls.rendererStarted = 0;
    cls.soundStarted = 0;
    cls.soundRegistered = 0;
    cls.uiStarted = 0;
    cls.cgameStarted = 0;
    Cvar_Set("cl_paused", "0");
    // The hunk has to be cleared between the old renderer's shutdown and the new one's start;
    // later, it would wipe what the new renderer had allocated.
    CL_ClearClientHunk();
    CL_InitRenderer();
    CL_StartModulesIfRunning();

    // The cgame returns only if the client had got past CA_CONNECTED, cinematics excepted, or if a
    // finished download asked for the restart.
    if ((cls.state > CA_CONNECTED && cls.state != CA_CINEMATIC) || clc.downloadRestart) {
        cls.cgameStarted = 1;
        CL_InitCGame();
        // The pak references were cleared above, so a pure server gets checksums again, after the
        // cgame has loaded.
        if (clc.pure && !clc.demoPlaying)
            CL_SendPureChecksums();
    }
    clc.downloadRestart = 0;
}

// [SECTION] commands

static void CL_Vid_Restart_f(void) { CL_VidRestart(0); }
static void CL_Snd_Restart_f(void) { CL_VidRestart(1); }

static void CL_Configstrings_f(void) {
    if (cls.state != CA_ACTIVE) {
        Com_Print("Not connected to a server.\n");
        return;
    }
    // Empty slots are skipped, but the printed number is still the real index.
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
        const char *text = CL_ConfigString(i);
        if (text[0])
            Com_Print("%4i: %s\n", i, text);
    }
}

static void CL_Clientinfo_f(void) {
    Com_Print("--------- Client Information ---------\n");
    Com_Print("state: %i\n", (int)cls.state);
    Com_Print("Server: %s\n", cls.servername);
    Com_Print("User info settings:\n");
    Info_PrintPairs(Cvar_InfoString(CVAR_USERINFO, nullptr));
    Com_Print("--------------------------------------\n");
}

// Sets the head along with the body; without an argument it only reports the current model.
static void CL_Model_f(void) {
    if (Cmd_ArgumentCount() < 2) {
        Com_Print("model is set to %s\n", Cvar_StringValue("model"));
        return;
    }
    Cvar_UserSet("model", Cmd_Argument(1));
    Cvar_UserSet("headmodel", Cmd_Argument(1));
}

static void CL_OpenedPK3List_f(void) { Com_Print("Opened PK3 Names: %s\n", FS_LoadedPakNames()); }
static void CL_ReferencedPK3List_f(void) { Com_Print("Referenced PK3 Names: %s\n", FS_ReferencedPakNames()); }
static void CL_ShowIP_f(void) { NET_ShowIP(); }
void CL_ModeList_f(void);

// CL_InitClient and CL_ShutdownClient both walk the table of these, so a command added there is
// registered and removed without further changes.
struct ClientCommand {
    const char     *name;
    CommandFunction function;
};
// The commands of this file and the renderer binding; the others of the client
// register with the parts that own them.
static const ClientCommand cl_commands[] = {
    {"configstrings", CL_Configstrings_f},
    {"clientinfo", CL_Clientinfo_f},
    {"snd_restart", CL_Snd_Restart_f},
    {"vid_restart", CL_Vid_Restart_f},
    {"showip", CL_ShowIP_f},
    {"fs_openedList", CL_OpenedPK3List_f},
    {"fs_referencedList", CL_ReferencedPK3List_f},
    {"model", CL_Model_f},
    {"modelist", CL_ModeList_f},
};

// [SECTION] start-up and shutdown

static ConsoleVariable *ClientCvar(const char *name, const char *value, uint32_t flags) {
    return Cvar_Get(name, value, flags);
}

// Must run before the first full frame, because the frame code reads these pointers without null
// tests. A change to a cvar flagged U raises the CVAR_USERINFO bit that CL_CheckUserinfo waits
// for.
static void CL_RegisterCvars(void) {
    const uint32_t A = CVAR_ARCHIVE, N = CVAR_ARCHIVE_ND, U = CVAR_USERINFO, T = CVAR_TEMP;
    cl_noprint = ClientCvar("cl_noprint", "0", 0);
    ClientCvar("cl_motd", "0", 0);
    cl_timeout = ClientCvar("cl_timeout", "200", 0);
    // The value is in seconds, at least 5, with no upper bound.
    Cvar_SetValidation(cl_timeout, "5", nullptr, CV_INTEGER);
    Cvar_SetValidation(ClientCvar("cl_autoNudge", "0", T), "0", "1", CV_FLOAT);
    Cvar_SetValidation(ClientCvar("cl_timeNudge", "0", T), "-250", "250", CV_INTEGER);
    ClientCvar("cl_shownet", "0", T);
    ClientCvar("cl_showTimeDelta", "0", T);
    ClientCvar("rconPassword", "", T);
    ClientCvar("activeAction", "", T);
    cl_autoRecordDemo = ClientCvar("cl_autoRecordDemo", "0", A);
    cl_aviFrameRate = ClientCvar("cl_aviFrameRate", "25", A);
    // The minimum of 1 keeps CL_CaptureFrameMsec from dividing by a zero rate.
    Cvar_SetValidation(cl_aviFrameRate, "1", "1000", CV_INTEGER);
    ClientCvar("cl_aviMotionJpeg", "1", A);
    cl_forceavidemo = ClientCvar("cl_forceavidemo", "0", 0);
    ClientCvar("cl_aviPipeFormat",
               "-preset medium -crf 23 -vcodec libx264 -flags +cgop -pix_fmt yuv420p -bf 2 -codec:a aac "
               "-strict -2 -b:a 160k -r:a 22050 -movflags faststart",
               A);
    ClientCvar("rconAddress", "", 0);
    ClientCvar("cl_allowDownload", "0", N | A);
    ClientCvar("sv_noReferencedPaks", "1", N | A);
    ClientCvar("cl_mapAutoDownload", "1", A);
    cl_conColor = ClientCvar("cl_conColor", "60 60 70 220", 0);
    Cvar_SetDescription(ClientCvar("r_inGameVideo", "1", N | A), "Controls whether in game video should be draw");
    ClientCvar("cl_serverStatusResendTime", "750", 0);
    ClientCvar("cg_autoswitch", "1", A);
    ClientCvar("cl_motdString", "", CVAR_ROM);
    ClientCvar("cl_maxPing", "800", N | A);
    ClientCvar("cl_lanForcePackets", "1", N | A);
    ClientCvar("dl_source", "http://maps.example.org/maps/download/%m", A);
    ConsoleVariable *usebase = ClientCvar("dl_usebasek4", "0", N | A);
    Cvar_SetValidation(usebase, "0", "1", CV_INTEGER);
    Cvar_SetDescription(usebase, Com_TempFormat("Save downloads initiated by \\dlmap and \\download commands in:\n"
                                                " 0 - current game directory\n 1 - fs_basegame (%s) directory\n",
                                                Cvar_StringValue("fs_basegame")));
    ClientCvar("cl_AutoDemoRuleset", "1", N | A);
    ClientCvar("name", "UnnamedPlayer", N | U | A);
    ClientCvar("rate", "25000", U | A);
    ClientCvar("snaps", "125", U | A);
    ClientCvar("model", "sarge", N | U | A);
    ClientCvar("headmodel", "sarge", N | U | A);
    ClientCvar("team_model", "sarge", N | U | A);
    ClientCvar("team_headmodel", "sarge", N | U | A);
    ClientCvar("color1", "4", U | A);
    ClientCvar("color2", "5", U | A);
    ClientCvar("handicap", "100", N | U | A);
    ClientCvar("sex", "male", N | U | A);
    ClientCvar("cl_anonymous", "0", N | U | A);
    ClientCvar("password", "", U);
    ClientCvar("cg_predictItems", "1", U | A);
    ClientCvar("cg_viewsize", "100", N | A);
    ClientCvar("cg_stereoSeparation", "0", CVAR_ROM);
    // Read-only for the user; code changes it through Cvar_Set, as CL_VidRestart does.
    cl_paused = Cvar_Get("cl_paused", "0", CVAR_ROM);
    sv_paused = Cvar_Get("sv_paused", "0", CVAR_ROM);
}

void CL_InitClient(void) {
    Com_Print("----- Client Initialization -----\n");
    Con_Start();

    CL_ClearLevel();
    CL_ForgetSavedGameDir();
    cls.state = CA_DISCONNECTED;
    cls.realtime = 0;
    // CL_ShutdownClient zeroes cls, so a client started again comes through here and gets a usable
    // character size.
    if (!cls.smallCharWidth)
        CL_SetScreenScale(1.0f, 0, 0);

    CL_InitInputCommands();
    CL_InitNetCommands();
    CL_RegisterCvars();
    for (const ClientCommand &c : cl_commands)
        Cmd_AddCommand(c.name, c.function);
    CL_InitBrowser();
    CL_InitUrlDownload();

    // Only the renderer is loaded at this point; registration, sound and UI wait for
    // CL_StartModules.
    CL_InitRenderer();
    SCR_Init();
    SCR_HudInit();
    CIN_InitCommands();
    CL_InitVideoCommands();
    CL_InitDemoCommands();
    cl_timegraph = Cvar_Get("timegraph", "0", CVAR_CHEAT);

    // Set last, because CL_RunFrame and CL_StartModulesIfRunning hold back until the client counts
    // as running.
    Cvar_Set("cl_running", "1");
    Com_Print("----- Client Initialization Complete -----\n");
}

// Runs when a drop unwinds out of CL_ShutdownClient; the argument is unused.
static void CL_AbandonShutdown(void *) { cl_life.shutdownUnderWay = 0; }

// Does nothing unless the client is running. final is kept in cl_noGameRestart and also handed to
// the renderer shutdown.
void CL_ShutdownClient(const char *reason, int final) {
    if (!com_cl_running || !com_cl_running->integer)
        return;
    Com_Print("----- Client Shutdown (%s) -----\n", reason);
    if (cl_life.shutdownUnderWay) {
        Com_Print("WARNING: Recursive CL_Shutdown()\n");
        return;
    }
    cl_noGameRestart = final;
    cl_life.shutdownUnderWay = 1;
    // A drop on the way (a module's shutdown) never comes back here: the next
    // shutdown then runs in full instead of taking itself for a recursive one.
    const int cleanupDepth = Com_PushDropCleanup(CL_AbandonShutdown, nullptr);

    // The disconnect goes first, while the modules are still up; the renderer goes after the
    // cgame, UI and sound.
    CL_DisconnectFromServer(0);
    CL_StopCGame();
    CL_StopUI();
    Snd_Shutdown();
    CL_ShutdownRenderer(final);
    Con_Stop();

    for (const ClientCommand &c : cl_commands)
        Cmd_RemoveCommand(c.name);
    Com_DL_Cleanup();
    CL_ShutdownBrowser();
    CL_ShutdownUrlDownload();
    CL_ShutdownInputCommands();
    CL_ShutdownNetCommands();
    CL_FreeTriggerMeshes();

    Cvar_Set("cl_running", "0");
    // Popped once the teardown is through, so a later drop does not call the handler.
    Com_PopDropCleanup(cleanupDepth);
    cl_life.shutdownUnderWay = 0;
    // Also clears the started flags and the connection state, leaving nothing stale for the next
    // CL_InitClient.
    memset(&cls, 0, sizeof(cls));
    Key_SetCatcherMask(0);
    Com_Print("-----------------------\n");
}

// [SECTION] frame

int CL_CaptureFrameMsec(float aviFrameRate, float timescale, float *carry) {
    // Returns the game time one captured frame covers, at least 1 ms; a timescale near zero keeps
    // this default and avoids the division. 25 frames per second at timescale 2 gives a rate of
    // 12.5 and 80 ms.
    float frameTime = 1.0f;
    if (timescale > 0.0001f) {
        float rate = aviFrameRate / timescale;
        if (rate > 1000.0f)
            rate = 1000.0f;
        frameTime = 1000.0f / rate;
        if (frameTime < 1.0f)
            frameTime = 1.0f;
    }
    // The fraction is carried so that whole milliseconds do not drift from the video rate. At 80
    // frames per second and timescale 1 each frame is due 12.5 ms, so the results alternate
    // between 12 and 13.
    float total = frameTime + *carry;
    int msec = (int)total;
    *carry = total - (float)msec;
    return msec;
}

// Keeps a new capture from inheriting the fraction left by the last one.
void CL_ResetCaptureCarry(void) { cl_life.captureCarry = 0; }

// A name a file system on any platform accepts as one argument: the server text
// may be an IPv6 literal or carry blanks and path characters from the server.
static void CL_SafeNamePart(char *out, int size, const char *text, int limit) {
    // limit caps the characters taken and size the buffer, with one byte held for the terminator.
    // Each input byte yields one output byte, so a multi-byte character becomes several
    // underscores.
    int n = 0;
    for (const char *s = text; *s && n < limit && n < size - 1; s++) {
        unsigned char c = (unsigned char)*s;
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
        out[n++] = keep ? (char)c : '_';
    }
    out[n] = '\0';
}

// Joins time, server and map with dashes. Server "myhost:27960" and map "maps/arena1.bsp" end up
// as "myhost.27960" and "arena1".
void CL_AutoDemoName(char *out, int size, const char *timeText, const char *server, const char *map) {
    char serverText[MAX_SERVER_NAME], mapName[MAX_QPATH], mapText[MAX_QPATH], timePart[32];
    Y_strncpyz(serverText, server, sizeof(serverText));
    // Only the first colon becomes a dot; later ones turn into underscores in CL_SafeNamePart, so
    // "a:b:c" gives "a.b_c".
    if (char *colon = strchr(serverText, ':'))
        *colon = '.';
    Y_StripExtension(Y_SkipPath(map), mapName, sizeof(mapName));
    // 14 characters hold the full digits of year, month, day, hour, minute and second that
    // CL_AutoRecord passes.
    CL_SafeNamePart(timePart, sizeof(timePart), timeText, 14);
    char safeServer[MAX_SERVER_NAME];
    CL_SafeNamePart(safeServer, sizeof(safeServer), serverText, MAX_SERVER_NAME - 1);
    CL_SafeNamePart(mapText, sizeof(mapText), mapName, MAX_QPATH - 1);
    Com_sprintf(out, size, "%s-%s-%s", timePart, safeServer, mapText);
}

void CL_RecordDemo(const char *name);
const char *CL_CurrentMapName(void);

// Starts a recording on reaching CA_ACTIVE and stops it on leaving. With the cvar on, a recording
// begun by hand is stopped the same way; with it off, neither happens here.
static void CL_AutoRecord(void) {
    if (!cl_autoRecordDemo->integer || clc.demoPlaying)
        return;
    if (cls.state == CA_ACTIVE && !clc.demoRecording) {
        // One attempt per gamestate: a name the file system refuses must not be
        // tried again on every frame.
        if (cl_life.autoRecordTried)
            return;
        cl_life.autoRecordTried = 1;
        BrokenDownTime t;
        Com_LocalTime(&t);
        char timeText[32], name[MAX_QPATH];
        // Years count from 1900 and months from 0, so month 0 prints as 01.
        Com_sprintf(timeText, sizeof(timeText), "%04d%02d%02d%02d%02d%02d", t.year + 1900, t.month + 1, t.dayOfMonth,
                    t.hours, t.minutes, t.seconds);
        CL_AutoDemoName(name, sizeof(name), timeText, cls.servername, CL_CurrentMapName());
        CL_RecordDemo(name);
    } else if (cls.state != CA_ACTIVE && clc.demoRecording) {
        CL_StopRecording();
    }
}

static void CL_CheckUserinfo(void) {
    // A change made while disconnected or paused is not lost: the bit stays set until a frame can
    // send it.
    if (cls.state < CA_CONNECTED || CL_IsPaused() || !(Cvar_ModifiedFlags & CVAR_USERINFO))
        return;
    Cvar_ModifiedFlags &= ~CVAR_USERINFO;
    int truncated = 0;
    const char *info = Cvar_InfoString(CVAR_USERINFO, &truncated);
    // This only warns; the string is still sent.
    if ((int)strlen(info) > MAX_INFO_STRING - 13 || truncated)
        Com_Print("^3WARNING: oversize userinfo, you might be not able to play on remote server!\n");
    CL_QueueReliableCommand(Com_TempFormat("userinfo \"%s\"", info));
}

static void CL_CheckTimeout(void) {
    if (clc.demoPlaying)
        return;
    // Needs both sides paused, since a paused server may rightly stay silent.
    if (CL_IsPaused() && sv_paused->integer) {
        cl.timeoutCount = 0;
        return;
    }
    if (cls.state < CA_CONNECTED || cls.state == CA_CINEMATIC) {
        cl.timeoutCount = 0;
        return;
    }
    if (cls.realtime - clc.lastPacketTime > cl_timeout->integer * 1000) {
        // The limit must be exceeded on six frames in a row, so one long stall does not end the
        // connection; a frame within the limit resets the count.
        if (++cl.timeoutCount > 5) {
            Com_Print("\nServer connection timed out.\n");
            Cvar_Set("com_errorMessage", "Server connection timed out.");
            // Read before the disconnect so that call cannot change the answer. If a directory
            // restart was pending, the module restart here is skipped.
            int restarted = CL_GameDirRestartPending();
            CL_DisconnectFromServer(0);
            if (!restarted)
                CL_RestartModules();
            CL_UISetActiveMenu(UIMENU_MAIN);
        }
    } else {
        cl.timeoutCount = 0;
    }
}

void CL_RunFrame(int msec) {
    // Downloads advance before the running test, so they progress even without a running client.
    CL_DriveUrlDownload();
    CL_cURL_PerformDownload();
    if (!com_cl_running || !com_cl_running->integer)
        return;

    // While disconnected for a download, only time, screen, sound and console move on; timeout
    // checks and user commands are skipped.
    if (clc.downloadDisconnected) {
        cls.realtime += msec;
        cls.frameCount++;
        cls.frametime = cls.realFrametime = msec;
        SCR_UpdateScreen();
        Snd_Update();
        Con_Slide();
        return;
    }

    // A client with no connection, no local server and no menu open would have nothing to show, so
    // it returns to the main menu.
    if (cls.state == CA_DISCONNECTED && !(Key_GetCatcherMask() & KEYCATCH_UI) && !com_sv_running->integer &&
        uivm) {
        Snd_StopAllSounds();
        CL_UISetActiveMenu(UIMENU_MAIN);
    }

    // Replaces the measured time with the fixed capture step, so the video stays even however
    // slowly frames are produced. It must precede the clock update below. cl_forceavidemo allows
    // capture outside CA_ACTIVE too.
    if (CL_VideoRecording() && msec && (cls.state == CA_ACTIVE || cl_forceavidemo->integer)) {
        CL_RequestVideoFrame();
        msec = CL_CaptureFrameMsec(cl_aviFrameRate->value, com_timescale->value, &cl_life.captureCarry);
    }

    CL_AutoRecord();

    cls.realtime += msec;
    cls.frametime = cls.realFrametime = msec;
    if (cl_timegraph->integer)
        SCR_DebugGraph((float)msec * 0.25f);

    CL_CheckUserinfo();
    CL_CheckTimeout();

    CL_SendUserCommands();
    CL_CheckConnectResend();
    // The cgame time is set before SCR_UpdateScreen, so the picture drawn belongs to this frame.
    CL_SetCGameTime();

    cls.frameCount++;
    SCR_UpdateScreen();
    Snd_Update();
    SCR_RunCinematic();
    Con_Slide();
}
