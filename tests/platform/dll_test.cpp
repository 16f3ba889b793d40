// Game-module libraries: where they are looked for, what is printed, and what a
// module without its entry points gives.
#include "core/sys.h"

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <string>

#include "platform_fixture.h"

namespace {

intptr_t TestSystemCall(intptr_t callNumber, ...) {
    va_list args;
    va_start(args, callNumber);
    intptr_t arg = va_arg(args, intptr_t);
    va_end(args);
    return callNumber * 100 + arg;
}

typedef intptr_t (*ModuleMain)(int, int, int, int, int, int, int, int, int, int, int, int, int);

// The path as the loader builds and prints it.
std::string EnginePath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string ModuleFile(const char *module) {
    char name[64];
    snprintf(name, sizeof(name), SYS_DLL_FORMAT, module);
    return name;
}

class SysLoadDll : public ::testing::Test {
protected:
    const std::string modules = VORN_TEST_MODULES;  // holds tolvak/<module files>
    void SetUp() override {
        BringUpCore();
        Cvar_Set("fs_game", "");
        Cvar_Set("fs_basegame", "tolvak");
    }
    void Paths(const std::string &home, const std::string &base) {
        Cvar_Set("fs_homepath", home.c_str());
        Cvar_Set("fs_basepath", base.c_str());
    }
    // Loads and returns what was printed.
    std::string Load(const char *module, void **library, void **entry) {
        ::testing::internal::CaptureStdout();
        *library = Sys_LoadDll(module, entry, TestSystemCall);
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(SysLoadDll, LoadsFromTheBasePathAndWiresBothEntryPoints) {
    Paths("", modules);
    void *library = nullptr, *entry = nullptr;
    std::string out = Load("cgame", &library, &entry);
    ASSERT_NE(library, nullptr) << out;
    ASSERT_NE(entry, nullptr);
    std::string path = EnginePath(modules + "/tolvak/" + ModuleFile("cgame"));
    EXPECT_NE(out.find("LoadLibrary '" + path + "' ok\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Sys_LoadDll(cgame) found **vmMain** at "), std::string::npos) << out;
    EXPECT_NE(out.find("Sys_LoadDll(cgame) succeeded!\n"), std::string::npos) << out;
    // vmMain answers through the system-call entry handed to dllEntry.
    ModuleMain vmMain = reinterpret_cast<ModuleMain>(entry);
    EXPECT_EQ(vmMain(5, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 508);
    Sys_UnloadDll(library);
}

TEST_F(SysLoadDll, FallsBackFromTheHomePathToTheBasePath) {
    TempFolder home;
    Paths(home.path, modules);
    void *library = nullptr, *entry = nullptr;
    std::string out = Load("cgame", &library, &entry);
    EXPECT_NE(library, nullptr) << out;
    Sys_UnloadDll(library);
}

TEST_F(SysLoadDll, SameHomeAndBasePathIsTriedOnce) {
    // Equal without case: only the home path is tried, so the failure names it.
    std::string home = modules;
    std::transform(home.begin(), home.end(), home.begin(), ::toupper);
    Paths(home, modules);
    void *library = nullptr, *entry = nullptr;
    std::string out = Load("game", &library, &entry);
    EXPECT_EQ(library, nullptr);
    EXPECT_EQ(out, "LoadLibrary '" + EnginePath(home + "/tolvak/" + ModuleFile("game")) + "' failed\n");

    Paths("", "");  // nothing to try: the bare file name is reported
    out = Load("game", &library, &entry);
    EXPECT_EQ(out, "LoadLibrary '" + ModuleFile("game") + "' failed\n");
}

TEST_F(SysLoadDll, ModuleWithoutVmMainIsRefusedQuietly) {
    Paths("", modules);
    void *library = nullptr, *entry = (void *)1;
    std::string out = Load("ui", &library, &entry);
    EXPECT_EQ(library, nullptr);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(out.find("failed"), std::string::npos) << out;
    EXPECT_EQ(out.find("succeeded"), std::string::npos) << out;
}

}  // namespace
