// Start-up from a command line. Each case starts the engine in a process of its own.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/common_local.h"

namespace {

// Starts the engine on a fresh installation (the file system needs "default.cfg"),
// dedicated: a client needs a renderer and a UI module (tests/client starts one).
void StartWith(const char *arguments) {
    // With an error code passed in, these file system calls report failure through it instead of
    // throwing.
    std::error_code ec;
    // The time in seconds alone would give processes started within one second the same directory;
    // the seeded random part makes that unlikely.
    srand((unsigned)clock() ^ (unsigned)time(nullptr));
    std::filesystem::path root = std::filesystem::temp_directory_path(ec) /
                                 ("vorn-startup-" + std::to_string((unsigned long)time(nullptr)) + "-" +
                                  std::to_string(rand()));
    std::filesystem::create_directories(root / "basek4", ec);
    if (FILE *f = fopen((root / "basek4" / "default.cfg").string().c_str(), "wb")) {
        fputs("// test installation\n", f);
        fclose(f);
    }
    // Must hold the nearly 70000 characters that the last test passes, plus the base path; static
    // keeps it off the stack.
    static char line[80000];
    // The quotes keep a path with blanks in one value. These two settings come before the
    // caller's, so they use up the first two command lines.
    snprintf(line, sizeof(line), "+set fs_basepath \"%s\" +set dedicated 1 %s", root.string().c_str(), arguments);
    Com_Init(line);
}

// Failures are counted rather than ending the process, so one run reports every failed check. Test
// assertions made in the child would not reach the parent; the exit code does.
int failures;
void Check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "check failed: %s\n", what);
        failures++;
    }
}
#define CHECK(x) Check((x), #x)

[[noreturn]] void Finish() {
    fflush(stdout);
    // Code 2 keeps a failed check apart from code 1, with which the engine ends on a fatal memory
    // error.
    exit(failures ? 2 : 0);
}

}  // namespace

TEST(Startup, CommandLineValuesAndQueuedCommands) {
    // Settings already hold when StartWith returns, even the one after +echo, while the echo
    // itself waits in the queue. pmove_fixed is given as 0 and must still read 1, and the quotes
    // around "a b" are not part of the value.
    EXPECT_EXIT(
        {
            StartWith("+set com_hunkMegs 128 +set developer 1 +set pmove_fixed 0 +set cl_mine \"a b\" "
                                 "+echo first command +set com_zoneMegs 2");
            CHECK(Cvar_IntegerValue("developer") == 1);
            CHECK(Cmd_Find("error") != nullptr);   // developer commands exist from creation on
            CHECK(!strcmp(Cvar_StringValue("pmove_fixed"), "1"));
            CHECK(!strcmp(Cvar_StringValue("cl_mine"), "a b"));
            CHECK(!strcmp(Cvar_StringValue("fs_game"), "tolvak"));
            CHECK(Cvar_IntegerValue("com_zoneMegs") == 2);
            CHECK(!strcmp(Cvar_StringValue("com_maxfps"), "125"));
            CHECK(!strncmp(Cvar_StringValue("version"), "Vorn_mulk2019 ", 14));
            CHECK(strcmp(Cvar_StringValue("sys_cpustring"), "detect") != 0);
            CHECK(Cvar_IntegerValue("com_introplayed") == 0);   // a command was given: no intro
            CHECK(com_fullyInitialized == 1);
            CHECK(!com_recoveryPoint.valid);
            Finish();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Startup, FirstFrameRunsTheCommandLine) {
    // The loop has no way out of its own: only the queued +quit, run from within a frame, ends the
    // process with code 0.
    EXPECT_EXIT(
        {
            StartWith("+set com_hunkMegs 128 +set dedicated 1 +echo hello from the command line +quit");
            for (;;)
                Com_Frame(1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Startup, MemoryFailuresAreFatal) {
    // Com_Init has to end the process itself. If it returned, the statement would finish without
    // an exit and the test would fail.
    EXPECT_EXIT(
        {
            StartWith("+set com_hunkMegs 4000");
        },
        ::testing::ExitedWithCode(1), "Hunk data failed to allocate 4000 megs");
    EXPECT_EXIT(
        {
            StartWith("+set com_zoneMegs 5000");
        },
        ::testing::ExitedWithCode(1), "Zone data failed to allocate 5000 megs");
}

TEST(Startup, BadCommandLinesDoNotCrash) {
    // 40 settings exceed the 32 lines that are split off. After the two from StartWith, cl_v0 is
    // the 3rd and cl_v29 the 32nd. The copied 32 characters have no terminator, so the filler
    // continues the open quote to the end of the buffer.
    EXPECT_EXIT(
        {
            static char line[70000];
            size_t n = 0;
            for (int i = 0; i < 40 && n < sizeof(line) - 64; i++)
                n += (size_t)snprintf(line + n, sizeof(line) - n, "+set cl_v%d %d ", i, i);
            memcpy(line + n, "+set cl_q \"unterminated +echo x ", 32);
            n += 32;
            for (; n < sizeof(line) - 1; n++)
                line[n] = (n % 7) ? 'x' : ' ';
            line[n] = '\0';
            StartWith(line);
            // fs_basepath and dedicated come first: cl_v29 is the 32nd line
            CHECK(Cvar_IntegerValue("cl_v29") == 29);
            CHECK(Cvar_Find("cl_v31") == nullptr);   // past the 32nd line: part of it, not a line
            for (int i = 0; i < 3; i++)
                Com_Frame(1);
            Finish();
        },
        ::testing::ExitedWithCode(0), "");
}
