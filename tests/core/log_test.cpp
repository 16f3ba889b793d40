// "yconsole.log" in each logfile mode. Each case starts the engine, with the file
// system on an installation of its own, in a process of its own.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/common_local.h"
#include "core/sys.h"

namespace {

std::string Base(int mode) {
    const char *dir = getenv("VORN_BINARY_DIR");
    return std::string(dir ? dir : ".") + "/core_log_" + std::to_string(mode);
}

void WriteText(const std::string &path, const char *text) {
    FILE *f = Sys_OpenFile(path.c_str(), "wb");
    if (f) {
        fputs(text, f);
        fclose(f);
    }
}

std::string ReadText(const std::string &path) {
    std::string s;
    FILE *f = Sys_OpenFile(path.c_str(), "rb");
    if (!f)
        return "<missing>";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

// Starts the engine with the log in the given mode over an earlier log holding "old";
// returns the log's text after "hello" was printed (read before closing when synced).
std::string LogAfterStart(int mode) {
    std::string base = Base(mode);
    Sys_MakeDirectory(base.c_str());
    Sys_MakeDirectory((base + "/basek4").c_str());
    Sys_MakeDirectory((base + "/tolvak").c_str());
    WriteText(base + "/basek4/default.cfg", "echo from the defaults\n");
    WriteText(base + "/tolvak/yconsole.log", "old\n");
    static char line[1024];
    snprintf(line, sizeof(line), "+set fs_basepath %s +set logfile %d +set com_hunkMegs 128 +set dedicated 1",
             base.c_str(), mode);
    Com_Init(line);
    Com_Print("hello ^1red\n");
    bool synced = mode == 2 || mode == 4;
    if (!synced)
        Com_CloseLogs();
    return ReadText(base + "/tolvak/yconsole.log");
}

[[noreturn]] void ExitWith(bool ok, const std::string &log) {
    if (!ok)
        fprintf(stderr, "log was: [%s]\n", log.c_str());
    fflush(stdout);
    exit(ok ? 0 : 2);
}

}  // namespace

TEST(LogFile, OffLeavesTheOldLog) {
    EXPECT_EXIT(
        {
            std::string log = LogAfterStart(0);
            ExitWith(log == "old\n", log);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(LogFile, OverwriteModesTruncate) {
    for (int mode : {1, 2}) {
        EXPECT_EXIT(
            {
                std::string log = LogAfterStart(mode);
                // The opening line is logged itself, colour codes stay in the file.
                bool ok = log.rfind("logfile opened on ", 0) == 0 && log.find("old") == std::string::npos &&
                          log.find("hello ^1red\n") != std::string::npos;
                ExitWith(ok, log);
            },
            ::testing::ExitedWithCode(0), "")
            << mode;
    }
}

TEST(LogFile, AppendModesKeepEarlierContent) {
    for (int mode : {3, 4}) {
        EXPECT_EXIT(
            {
                std::string log = LogAfterStart(mode);
                bool ok = log.rfind("old\nlogfile opened on ", 0) == 0 && log.find("hello ^1red\n") != std::string::npos;
                ExitWith(ok, log);
            },
            ::testing::ExitedWithCode(0), "")
            << mode;
    }
}

// The command line creates `logfile`: the log opens at the first print once the file
// system is up, not when start-up gets round to naming the cvar.
TEST(LogFile, OpensAsSoonAsTheFileSystemIsUp) {
    EXPECT_EXIT(
        {
            std::string log = LogAfterStart(1);
            bool ok = log.find(" pk3 files\n") != std::string::npos &&
                      log.find("execing default.cfg\n") != std::string::npos &&
                      log.find("from the defaults\n") != std::string::npos &&
                      log.find("--- Common Initialization Complete ---") != std::string::npos;
            ExitWith(ok, log);
        },
        ::testing::ExitedWithCode(0), "");
}

// Quitting closes the log before the configuration is written: what is printed
// after that must not reopen the log and truncate it.
TEST(LogFile, PrintingAfterCloseKeepsTheLog) {
    EXPECT_EXIT(
        {
            std::string log = LogAfterStart(2);
            Com_CloseLogs();
            Com_Print("after close\n");
            log = ReadText(Base(2) + "/tolvak/yconsole.log");
            bool ok = log.find("hello ^1red\n") != std::string::npos && log.find("after close") == std::string::npos;
            ExitWith(ok, log);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(LogFile, AFileThatCannotOpenTurnsLoggingOff) {
    EXPECT_EXIT(
        {
            std::string base = Base(9);
            Sys_MakeDirectory(base.c_str());
            Sys_MakeDirectory((base + "/basek4").c_str());
            WriteText(base + "/basek4/default.cfg", "// defaults\n");
            WriteText(base + "/tolvak", "a file where the game folder would be\n");
            static char line[1024];
            snprintf(line, sizeof(line), "+set fs_basepath %s +set logfile 1 +set com_hunkMegs 128 +set dedicated 1",
                     base.c_str());
            Com_Init(line);
            Com_Print("still printing\n");
            ExitWith(Cvar_IntegerValue("logfile") == 0, "");
        },
        ::testing::ExitedWithCode(0), "");
}
