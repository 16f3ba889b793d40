// Configuration text and file names from outside: names that would not read back,
// loops, a full cvar table, the configuration's size limit, names Windows rewrites
// or opens as devices, and listings of folders outside the game.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/game_records.h"
#include "engine_fixture.h"
#include "filesystem/filesystem.h"

namespace {

std::vector<std::string> recorded;
void Record_f(void) { recorded.push_back(Cmd_ArgumentsFrom(1)); }

// Runs the buffer until it is empty (at most calls times); the printed text.
std::string RunBuffer(int calls = 1) {
    PrintCapture capture;
    for (int i = 0; i < calls && (i == 0 || Cbuf_Wait() || Cbuf_Nesting()); i++)
        Cbuf_Execute();
    return capture.text();
}

std::string Execute(const std::string &text) {
    PrintCapture capture;
    Cmd_ExecuteString(text.c_str());
    return capture.text();
}

void WriteGameFile(const char *name, const std::string &text) {
    FS_WriteFile(name, text.data(), (int)text.size());
}

int GameFileSize(const char *name) {
    void *buffer = nullptr;
    int length = FS_ReadFile(name, &buffer);
    if (buffer)
        FS_FreeFile(buffer);
    return length;
}

void UnsetIfPresent(const std::string &name) {
    if (ConsoleVariable *cv = Cvar_Find(name.c_str()))
        Cvar_Unset(cv);
}

bool Has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(ConfigSafety, NamesThatWouldNotReadBackAreRefused) {
    StartEngine();
    const char *refused[] = {"/**/exec", "!/*", "a//b", "x*/", "*/", "//", "/*", "a/*b", ""};
    for (const char *name : refused) {
        std::string out = Execute(std::string("seta \"") + name + "\" payload.cfg");
        EXPECT_TRUE(Has(out, "invalid cvar name string")) << name << ": " << out;
        if (name[0]) {
            EXPECT_EQ(Cvar_Find(name), nullptr) << name;
        }
        EXPECT_FALSE(Cvar_ReadableName(name)) << name;
    }
    UnsetIfPresent("BADNAME");
    // the engine's own such name stays
    EXPECT_NE(Cvar_Find("//trap_GetValue"), nullptr);
}

// Every name the engine accepts, made of the characters that comments and
// separators are made of, comes back from "writeconfig" and "exec" with its value,
// and the file runs nothing else.
TEST(ConfigSafety, WriteconfigThenExecIsExactForEveryAcceptedName) {
    StartEngine();
    const char alphabet[] = "/*a:!";
    std::vector<std::string> names;
    for (int length = 1; length <= 3; length++) {
        int combinations = 1;
        for (int i = 0; i < length; i++)
            combinations *= 5;
        for (int c = 0; c < combinations; c++) {
            std::string name;
            for (int i = 0, v = c; i < length; i++, v /= 5)
                name += alphabet[v % 5];
            name = "zz" + name;
            if (Cvar_ReadableName(name.c_str()) && !Cvar_Find(name.c_str()))
                names.push_back(name);
            name = name.substr(2);   // and the bare name, where it is one
            if (Cvar_ReadableName(name.c_str()) && !Cvar_Find(name.c_str()) && !Cmd_Find(name.c_str()))
                names.push_back(name);
        }
    }
    ASSERT_GT(names.size(), 150u);
    for (size_t i = 0; i < names.size(); i++)
        Execute("seta \"" + names[i] + "\" \"v" + std::to_string(i) + " /* // ; */\"");
    Execute("writeconfig roundtrip");
    for (const std::string &name : names)
        UnsetIfPresent(name);
    Cmd_AddCommand("payload", Record_f);
    recorded.clear();
    Cmd_ExecuteString("exec roundtrip.cfg");
    RunBuffer();
    Cmd_RemoveCommand("payload");
    EXPECT_TRUE(recorded.empty());
    for (size_t i = 0; i < names.size(); i++) {
        ConsoleVariable *cv = Cvar_Find(names[i].c_str());
        ASSERT_NE(cv, nullptr) << names[i];
        EXPECT_STREQ(cv->string, ("v" + std::to_string(i) + " /* // ; */").c_str()) << names[i];
        Cvar_Unset(cv);
    }
}

TEST(ConfigSafety, ExecAndVstrLoopsEndWithOneWarning) {
    StartEngine();
    Cmd_AddCommand("zzt", Record_f);
    WriteGameFile("self.cfg", "exec self.cfg\n");
    WriteGameFile("ping.cfg", "zzt ping\nexec pong.cfg\n");
    WriteGameFile("pong.cfg", "exec ping.cfg\n");
    WriteGameFile("open.cfg", "zzt open\n/* never closed\nzzt hidden\n");
    Cvar_Set("zz_self", "vstr zz_self");
    Cvar_Set("zz_grow", "vstr zz_grow;vstr zz_grow;zzt leaf");
    for (int level = 1; level <= 4; level++) {
        std::string next = "zz_w" + std::to_string(level + 1);
        std::string text;
        for (int i = 0; i < 10; i++)
            text += "vstr " + next + ";";
        Cvar_Set(("zz_w" + std::to_string(level)).c_str(), text.c_str());
    }
    Cvar_Set("zz_w5", "zzt leaf");
    Cvar_Set("zz_a", "vstr zz_b");
    Cvar_Set("zz_b", "vstr zz_a");
    struct Case {
        const char *text, *warning;
    } cases[] = {
        {"exec self.cfg\nzzt after\n", "exec: exec and vstr nested deeper than 64"},
        {"exec ping.cfg\nzzt after\n", "nested deeper than 64"},
        {"vstr zz_self\nzzt after\n", "vstr: exec and vstr nested deeper than 64"},
        {"vstr zz_a\nzzt after\n", "nested deeper than 64"},
        {"vstr zz_grow\nzzt after\n", "vstr: exec and vstr nested deeper than 64"},
        {"vstr zz_w1\nzzt after\n", "vstr: more than 4096 exec and vstr in one run"},
        {"exec open.cfg\nzzt after\n", nullptr},
    };
    for (const Case &c : cases) {
        recorded.clear();
        Cbuf_AddText(c.text);
        std::string out = RunBuffer();
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Cbuf_Nesting(), 0);
        ASSERT_FALSE(recorded.empty());
        EXPECT_EQ(recorded.back(), "after");   // the text queued behind the loop runs
        EXPECT_EQ(std::count(recorded.begin(), recorded.end(), "hidden"), 0);
        if (c.warning) {
            EXPECT_TRUE(Has(out, c.warning)) << out;
            size_t first = out.find("WARNING");
            EXPECT_EQ(out.find("WARNING", first + 1), std::string::npos) << out;
        } else {
            EXPECT_EQ(recorded, (std::vector<std::string>{"open", "after"}));
        }
    }
    // At the bound and one past it: a chain of 64 vstr runs, 65 does not.
    for (int depth : {64, 65}) {
        for (int i = 1; i < depth; i++)
            Cvar_Set(Com_TempFormat("zz_chain%d", i), Com_TempFormat("vstr zz_chain%d", i + 1));
        Cvar_Set(Com_TempFormat("zz_chain%d", depth), "zzt bottom");
        recorded.clear();
        Cbuf_AddText("vstr zz_chain1\n");
        std::string out = RunBuffer();
        EXPECT_EQ(recorded.size(), depth == 64 ? 1u : 0u) << depth;
        EXPECT_EQ(Has(out, "nested deeper than 64"), depth == 65) << out;
    }
    for (int i = 1; i <= 65; i++)
        UnsetIfPresent(Com_TempFormat("zz_chain%d", i));
    for (const char *n : {"zz_self", "zz_grow", "zz_a", "zz_b", "zz_w1", "zz_w2", "zz_w3", "zz_w4", "zz_w5"})
        UnsetIfPresent(n);
    Cmd_RemoveCommand("zzt");
}

TEST(ConfigSafety, WaitLoopsLetTypedLinesRun) {
    StartEngine();
    Cmd_AddCommand("zzt", Record_f);
    recorded.clear();
    Cvar_Set("zz_spin", "wait 1000000;vstr zz_spin");
    Cbuf_AddText("vstr zz_spin\n");
    Cbuf_AddText("zzt queued\n");
    RunBuffer();
    EXPECT_GT(Cbuf_Wait(), 0);
    Cbuf_AddConsoleText("zzt typed; zzt twice");
    RunBuffer();
    EXPECT_EQ(recorded, (std::vector<std::string>{"typed", "twice"}));
    EXPECT_GT(Cbuf_Wait(), 0);   // the script still waits

    // A loop of short waits nests one level per turn and ends at the bound.
    Cmd_ExecuteString("wait 0");
    Cbuf_Init();
    recorded.clear();
    Cvar_Set("zz_spin", "wait;vstr zz_spin");
    Cbuf_AddText("vstr zz_spin\nzzt queued\n");
    std::string out = RunBuffer(400);
    EXPECT_TRUE(Has(out, "nested deeper than 64")) << out;
    EXPECT_EQ(recorded, std::vector<std::string>{"queued"});
    EXPECT_EQ(Cbuf_Wait(), 0);
    UnsetIfPresent("zz_spin");
    Cmd_RemoveCommand("zzt");
}

// Sets from outside stop short of the table's end with a warning each; the engine
// still registers its own cvars afterwards.
TEST(ConfigSafety, FullTableRefusesOutsideSetsOnly) {
    StartEngine();
    std::string text;
    for (int i = 0; i < 2100; i++)
        text += "set zz_fill" + std::to_string(i) + " 1\n";
    WriteGameFile("fill.cfg", text);
    Cmd_ExecuteString("exec fill.cfg");
    std::string out = RunBuffer();
    int created = 0;
    while (Cvar_Find(("zz_fill" + std::to_string(created)).c_str()))
        created++;
    EXPECT_LT(created, 2100);
    ASSERT_NE(Cvar_Find(("zz_fill" + std::to_string(created - 1)).c_str()), nullptr);
    EXPECT_TRUE(Has(out, ("WARNING: too many cvars, \"zz_fill" + std::to_string(created) + "\" not created").c_str()));
    EXPECT_FALSE(Has(out, "zz_fill" "0\" not created"));
    // At the limit: one more from outside is refused, the engine's own is not.
    EXPECT_EQ(Cvar_Get("zz_fill_user", "1", CVAR_USER_CREATED), nullptr);
    VmCvar view;
    view.handle = 7;
    Cvar_RegisterForVM(&view, "zz_fill_module", "1", 0);
    EXPECT_EQ(view.handle, 7);
    Cvar_SetRestricted("zz_fill_restricted", "1");
    EXPECT_EQ(Cvar_Find("zz_fill_restricted"), nullptr);
    std::vector<std::string> engine;
    for (int i = 0; i < MAX_CVARS - MAX_OUTSIDE_CVARS; i++) {
        engine.push_back("zz_engine" + std::to_string(i));
        ASSERT_NE(Cvar_Get(engine.back().c_str(), "1", 0), nullptr) << i;
    }
    for (const std::string &n : engine)
        UnsetIfPresent(n);
    for (int i = 0; i < created; i++)
        UnsetIfPresent("zz_fill" + std::to_string(i));
}

// The writer refuses a configuration that "exec" would not take, at the limit and
// one byte past it, and keeps the file it wrote before.
TEST(ConfigSafety, ConfigurationSizeAgreesWithExec) {
    StartEngine();
    std::vector<std::string> names;
    std::string value(60, 'v');
    auto add = [&](int count) {
        for (int i = 0; i < count; i++) {
            names.push_back(Com_TempFormat("zz_size%04d", (int)names.size()));
            Cvar_Get(names.back().c_str(), value.c_str(), CVAR_ARCHIVE);
        }
    };
    add(600);
    Execute("writeconfig size");
    int size = GameFileSize("size.cfg");
    ASSERT_GT(size, 0);
    while (MAX_CONFIG_FILE_SIZE - size > 900) {
        add(10);
        Execute("writeconfig size");
        size = GameFileSize("size.cfg");
    }
    // "seta zz_sizepad \"...\"\r\n" is 20 bytes and the value
    Cvar_Get("zz_sizepad", "", CVAR_ARCHIVE);
    Cvar_Set("zz_sizepad", std::string(MAX_CONFIG_FILE_SIZE - size - 20, 'p').c_str());
    std::string written = Execute("writeconfig size");
    EXPECT_TRUE(Has(written, "Writing size.cfg.\n")) << written;
    EXPECT_FALSE(Has(written, "WARNING")) << written;
    ASSERT_EQ(GameFileSize("size.cfg"), MAX_CONFIG_FILE_SIZE);
    std::string out = Execute("exec size.cfg");
    EXPECT_FALSE(Has(out, "overflow")) << out;
    RunBuffer();

    Cvar_Set("zz_sizepad", (std::string(Cvar_StringValue("zz_sizepad")) + "p").c_str());
    out = Execute("writeconfig size");
    EXPECT_TRUE(Has(out, "WARNING: size.cfg would be 65536 bytes, more than the 65535 a configuration may hold; "
                         "not written"))
        << out;
    EXPECT_EQ(GameFileSize("size.cfg"), MAX_CONFIG_FILE_SIZE);
    EXPECT_FALSE(FS_FileExists("size.cfg.tmp"));

    std::string big(MAX_CONFIG_FILE_SIZE + 1, '\n');
    WriteGameFile("big.cfg", big);
    EXPECT_TRUE(Has(Execute("exec big.cfg"), "couldn't exec big.cfg: larger than 65535 bytes"));
    for (const std::string &n : names)
        UnsetIfPresent(n);
    UnsetIfPresent("zz_sizepad");
}

// Names Windows would write elsewhere (a trailing dot or blank is dropped) or open
// as a device are refused on every system, for writes, renames and reads alike.
TEST(ConfigSafety, WindowsRewrittenAndDeviceNamesAreRefused) {
    StartEngine();
    struct Case {
        const char *written, *landsAs;
    } cases[] = {
        {"yagamex86.dll ", "yagamex86.dll"}, {"yagamex86_64.dll.", "yagamex86_64.dll"}, {"x.exe . ", "x.exe"},
        {"pak9.pk3 ", "pak9.pk3"}, {"vm/ui.yvm..", "vm/ui.yvm"}, {"sub./x.cfg", "sub/x.cfg"},
        {"aux", nullptr}, {"AUX.cfg", nullptr}, {"com1.cfg", nullptr}, {"sub/aux", nullptr},
        {"Lpt9.txt.cfg", nullptr}, {"nul .cfg", nullptr}, {"CONOUT$", nullptr}, {"conin$.cfg", nullptr},
        {"prn", nullptr}, {"com\xb9.cfg", nullptr}, {"con", nullptr},
    };
    WriteGameFile("source.txt", "source");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written);
        std::string out = Execute(std::string("writeconfig \"") + c.written + "\"");
        // A name ending in a dot gets ".cfg" ("x.dll..cfg"); every other one is refused.
        if (c.written[strlen(c.written) - 1] != '.') {
            EXPECT_TRUE(Has(out, "Com_WriteConfig_f: Invalid filename '")) << out;
            EXPECT_FALSE(Has(out, "Writing"));
        }
        EXPECT_EQ(FS_FOpenFileWrite(c.written), 0);
        EXPECT_EQ(FS_FOpenFileAppend(c.written), 0);
        EXPECT_EQ(FS_SV_FOpenFileWrite((std::string("tolvak/") + c.written).c_str()), 0);
        FS_Rename("source.txt", c.written);
        EXPECT_EQ(FS_FOpenFileRead(c.written, nullptr, false), -1);
        if (c.landsAs) {
            EXPECT_FALSE(FS_FileExists(c.landsAs));
        }
    }
    EXPECT_EQ(GameFileSize("source.txt"), 6);
    // Names that only look alike are files.
    for (const char *fine : {"auxiliary", "com10.cfg", "console.cfg", "x.cfg.bak", "my.conf"}) {
        EXPECT_TRUE(Has(Execute(std::string("writeconfig ") + fine), "Writing")) << fine;
        EXPECT_GT(GameFileSize(strchr(fine, '.') ? fine : (std::string(fine) + ".cfg").c_str()), 0) << fine;
    }
}

TEST(ConfigSafety, ListingsOfFoldersOutsideTheGameAreEmpty) {
    StartEngine();
    for (const char *path : {"..", "../..", "../../..", "/..", "\\..\\..", "sub/../..", "..\\", "//server/share",
                             "C:/", "c:", ". .", "aux"}) {
        int n = -1;
        char **list = FS_ListFiles(path, "", &n);
        EXPECT_EQ(list, nullptr) << path;
        EXPECT_EQ(n, 0) << path;
        FS_FreeFileList(list);
        char buffer[256];
        EXPECT_EQ(FS_GetFileList(path, "", buffer, sizeof(buffer)), 0) << path;
        std::string out = Execute(std::string("dir \"") + path + "\"");
        EXPECT_EQ(out.find("basek4"), std::string::npos) << path << ": " << out;
    }
    int n = 0;
    char **list = FS_ListFiles("", "cfg", &n);
    EXPECT_GT(n, 0);   // the game folder itself still lists
    FS_FreeFileList(list);
}
