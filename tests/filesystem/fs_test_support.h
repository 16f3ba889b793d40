// Test support for the file system: temporary install trees, packs made by
// tools/mkpack.py, and a started core with captured console output.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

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
inline int Run(const std::string &cmd) { return system(cmd.c_str()); }

// Writes a pack with tools/mkpack.py from a JSON spec (see the tool's help).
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
        Run("rm -rf '" + dir + "'");
}

}  // namespace fstest
