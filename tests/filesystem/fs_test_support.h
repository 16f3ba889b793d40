// Test support for the file system: temporary install trees, packs made by
// tools/mkpack.py, and a started core with captured console output.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utime.h>
#include <vector>

#include "core/engine_fixture.h"
#include "filesystem/fs_local.h"

namespace fstest {

inline std::string SourceDir() {
    const char *s = getenv("VORN_SOURCE_DIR");
    return s ? s : ".";
}

inline void WriteFile(const std::string &path, const std::string &data) {
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/') {
            std::string dir = path.substr(0, i);
            mkdir(dir.c_str(), 0777);
        }
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f) << path;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

inline std::string ReadFile(const std::string &path) {
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

// Runs a command and returns its status.
inline int Shell(const std::string &cmd) { return system(cmd.c_str()); }

// Writes a pack with tools/mkpack.py from a JSON description (see the tool's help).
inline void MakePack(const std::string &path, const std::string &json) {
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0777);
    std::string cmd = "python3 '" + SourceDir() + "/tools/mkpack.py' '" + path + "' --json -";
    FILE *p = popen(cmd.c_str(), "w");
    ASSERT_TRUE(p);
    fwrite(json.data(), 1, json.size(), p);
    ASSERT_EQ(pclose(p), 0) << json;
}

// One text member per pair, deflated.
inline std::string Members(const std::vector<std::pair<std::string, std::string>> &m, int method = 8) {
    std::string j = "{\"members\":[";
    for (size_t i = 0; i < m.size(); i++) {
        std::string hex;
        for (unsigned char c : m[i].second) {
            static const char *d = "0123456789abcdef";
            hex += d[c >> 4];
            hex += d[c & 15];
        }
        j += (i ? "," : "") + std::string("{\"name\":\"") + m[i].first + "\",\"hex\":\"" + hex +
             "\",\"method\":" + std::to_string(method) + "}";
    }
    return j + "]}";
}

inline std::string MakeTempDir() {
    char tmpl[] = "/tmp/vorn-fs-XXXXXX";
    char *d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}

inline void RemoveTree(const std::string &dir) {
    if (dir.size() > 12 && dir.compare(0, 12, "/tmp/vorn-fs") == 0)
        Shell("rm -rf '" + dir + "'");
}

inline void StartCore() { StartEngine(); }

inline std::string Fmt(const char *format, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    return buf;
}

inline void Touch(const std::string &path, long mtime) {
    struct utimbuf t = {mtime, mtime};
    utime(path.c_str(), &t);
}

inline std::string Capture(const std::function<void()> &fn) {
    PrintCapture capture;
    fn();
    return capture.text();
}

inline std::string CaptureCommand(const std::string &command) {
    return Capture([&] { Cmd_ExecuteString(command.c_str()); });
}

// True when fn raised a drop-kind error; *message gets its text.
inline bool RaisesDropWith(const std::function<void()> &fn, std::string *message = nullptr) {
    bool raised = RaisesDrop([&] { fn(); });
    if (message)
        *message = raised ? Com_LastErrorText() : "";
    return raised;
}

// The death-test matcher takes a regular expression; escape everything else.
inline std::string RegexEscape(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (strchr(".^$|()[]{}*+?\\", c))
            out += '\\';
        out += c;
    }
    return out;
}

// A fatal error ends the process: checked in a child.
#define EXPECT_FATAL(statement, text) \
    EXPECT_EXIT({ statement; }, ::testing::ExitedWithCode(1), fstest::RegexEscape(text))

// Packs, folders and state of a new process, so each test starts clean.
inline void ResetFileSystem() {
    if (FS_Initialized())
        FS_Shutdown(true);
    for (int i = 0; i < FS_PAK_CACHE_BUCKETS; i++) {
        PackFile *p = fs.cache[i];
        while (p) {
            PackFile *next = p->cacheNext;
            FS_FreePak(p);
            p = next;
        }
        fs.cache[i] = nullptr;
    }
    FS_SetPureList("", "");
    FS_SetReferencedPaks("", "");
    fs.cacheRead = fs.cacheWritten = false;
    fs.paksReaded = fs.paksReleased = fs.paksSkipped = fs.paksRestored = 0;
    fs.lastValidBase[0] = fs.lastValidGame[0] = 0;
    fs.fallback = false;
    fs.reordered = false;
    fs.numLocalPure = 0;
}

struct FsFixture : ::testing::Test {
    std::string base;
    void SetUp() override {
        StartCore();
        ResetFileSystem();
        base = MakeTempDir();
        WriteFile(base + "/basek4/default.cfg", "// defaults\n");
    }
    void TearDown() override {
        // Leave a started file system for the next test (the core's log uses it).
        ResetFileSystem();
        Cvar_Set("fs_game", "tolvak");
        FS_Startup(0);
        RemoveTree(base);
    }
    // Starts the file system on base with the given fs_game; the printed text.
    std::string Start(const std::string &game) {
        Cvar_Set("fs_basepath", base.c_str());
        Cvar_Set("fs_homepath", base.c_str());
        Cvar_Set("fs_game", game.c_str());
        return Capture([] { FS_Startup(0); });
    }
    // The OS path the file system forms for a name below base.
    std::string B(const std::string &rel) const {
        std::string r = rel;
        for (char &c : r)
            if (c == '/')
                c = '\\';
        return base + r;
    }
    static std::string ReadText(const char *qpath) {
        void *buf = nullptr;
        int len = FS_ReadFile(qpath, &buf);
        if (len < 0)
            return "<missing>";
        std::string s((const char *)buf, (size_t)len);
        FS_FreeFile(buf);
        return s;
    }
    static PackFile *FindPack(const char *basename) {
        for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
            if (sp->pack && !strcmp(sp->pack->pakBasename, basename))
                return sp->pack;
        return nullptr;
    }
};

}  // namespace fstest
