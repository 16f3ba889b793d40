/*
 * Builds a throwaway installation in the system's temporary folder, boots one engine on it and
 * drives that engine for the tests. The installation and the engine are process-wide state: the
 * first StartClient call creates both and later calls return the saved start text. ResetClient
 * makes that call itself, so a test that begins with it needs no other setup. Command and Frames
 * run engine code under RaisesDrop, so a drop comes back to the test as a result. Console text is
 * read back through a dump file inside the installation, which is deleted at exit.
 */
#include "client_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/events.h"
#include "core/sys.h"
#include "filesystem/filesystem.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

std::filesystem::path root;
// The process that created root. A forked child inherits the exit handler too, and this keeps it
// from deleting its parent's folder.
int owner;
std::string startText;

void RemoveInstallation() {
    if (root.empty() || getpid() != owner)
        return;
    // Logs and the file system are closed before the tree is deleted, since some platforms refuse
    // to remove open files.
    Com_CloseLogs();
    if (FS_Initialized())
        FS_Shutdown(true);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

void Copy(const std::string &from, const std::filesystem::path &to) {
    std::error_code ec;
    std::filesystem::create_directories(to.parent_path(), ec);
    if (!std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec)) {
        fprintf(stderr, "cannot install %s as %s\n", from.c_str(), to.string().c_str());
        abort();
    }
}

// The console's own text: Com_Print reaches it only while no redirect is active.
std::string ConsoleDump() {
    Cmd_ExecuteString("condump fixture_dump.txt");
    std::ifstream in(root / "tolvak" / "fixture_dump.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::string BaseDir() { return root.string(); }

const std::string &StartClient() {
    static bool started;
    if (started)
        return startText;
    started = true;
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    // create_directory returns false for a folder that already exists, so a leftover
    // "vorn-client-1234-0" makes the next try "vorn-client-1234-1".
    for (int n = 0;; n++) {
        root = temp / ("vorn-client-" + std::to_string(getpid()) + "-" + std::to_string(n));
        if (std::filesystem::create_directory(root, ec))
            break;
    }
    owner = getpid();
    // Registered once root and owner are set, as the handler reads both.
    atexit(RemoveInstallation);
    std::filesystem::create_directories(root / "basek4", ec);
    std::filesystem::create_directories(root / "tolvak", ec);
    std::ofstream(root / "basek4" / "default.cfg") << "// test installation\n";
    Copy(CLIENT_UI_IMAGE, root / "basek4" / "vm" / "ui.yvm");
#ifdef CLIENT_CGAME_IMAGE
    Copy(CLIENT_CGAME_IMAGE, root / "basek4" / "vm" / "cgame.yvm");
    for (const char *map : {"cltest", "brace", "unclosed"})
        Copy(std::string(CLIENT_MAPS) + "/maps/" + map + ".bsp", root / "basek4" / "maps" / (std::string(map) + ".bsp"));
#endif
#ifdef CLIENT_GAME_IMAGE
    Copy(CLIENT_GAME_IMAGE, root / "basek4" / "vm" / "yagame.yvm");
    for (const char *map : {"srvtest"})
        Copy(std::string(CLIENT_GAME_MAPS) + "/maps/" + map + ".bsp",
             root / "basek4" / "maps" / (std::string(map) + ".bsp"));
#endif
#ifdef CLIENT_NATIVE_UI
    Copy(CLIENT_UI_NATIVE, root / "tolvak" / CLIENT_UI_NATIVE_NAME);
    const char *mode = "0";
#else
    const char *mode = "2";
#endif
    CL_SetRendererEntry(Rec_GetInterface);
    // Static, so the text stays valid after this function returns.
    static char line[2048];
    snprintf(line, sizeof(line),
             "+set fs_basepath \"%s\" +set com_hunkMegs 128 +set com_zoneMegs 16 +set sv_pure 0 +set vm_ui %s "
             "+set con_timestamp 0 +set cgtest_logSnaps 1",   // the tests count the cgame's snapshot lines
             root.string().c_str(), mode);
    Com_Init(line);
    // The test UI's menu would take the keys the tests give the console and the game;
    // its own test turns it on.
    Cvar_Set("uitest_menu", "0");
    startText = ConsoleDump();
    return startText;
}

std::string Command(const std::string &text, bool *dropped) {
    PrintCapture capture;
    // The lambda captures nothing, so it can reach the text only through a static. Frames passes
    // its frame length the same way.
    static std::string line;
    line = text;
    bool d = RaisesDrop([] { Cmd_ExecuteString(line.c_str()); });
    if (dropped)
        *dropped = d;
    return capture.text();
}

void Frames(int count, int msec) {
    static int length;
    length = msec;
    for (int i = 0; i < count; i++) {
        RaisesDrop([] { CL_RunFrame(length); });
        Cbuf_Execute();
    }
}

void Press(int key) {
    Sys_QueEvent(0, SE_KEY, key, 1, 0, nullptr);
    Com_EventLoop();
}

void Release(int key) {
    Sys_QueEvent(0, SE_KEY, key, 0, 0, nullptr);
    Com_EventLoop();
}

void Tap(int key) {
    Press(key);
    Release(key);
}

void Type(const std::string &text) {
    // The cast keeps bytes above 127 positive: 0xE9 arrives as 233, not as -23 where char is
    // signed.
    for (char c : text)
        Sys_QueEvent(0, SE_CHAR, (unsigned char)c, 0, 0, nullptr);
    Com_EventLoop();
}

std::vector<std::string> ConsoleRows() {
    std::vector<std::string> rows;
    std::istringstream in(ConsoleDump());
    std::string row;
    while (std::getline(in, row)) {
        if (!row.empty() && row.back() == '\r')
            row.pop_back();
        rows.push_back(row);
    }
    // The dump's own message is the last row.
    if (!rows.empty() && rows.back().find("Dumped console text to") != std::string::npos)
        rows.pop_back();
    return rows;
}

void ResetClient(int width, int height) {
    StartClient();
    Key_SetCatcherMask(0);
    Con_HideConsole();
    cls.state = CA_DISCONNECTED;
    Cvar_Set("uitest_fullscreen", "0");
    Cvar_Set("r_anaglyphMode", "0");
    if (width != rec.width || height != rec.height) {
        // The new size is stored before the restart, so the restarted renderer can find it there.
        rec.width = width;
        rec.height = height;
        Command("vid_restart");
    }
    Cbuf_Execute();
    Frames(1);   // the console takes the screen's layout when it is drawn
    // Cleared last, so a test's log starts without the draw calls of the reset itself.
    rec.log.clear();
}

int FindLine(const std::vector<std::string> &lines, const std::string &prefix, int from) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test that
    // doesn't scan the rest.
    for (int i = from; i < (int)lines.size(); i++)
        if (lines[i].rfind(prefix, 0) == 0)
            return i;
    return -1;
}
