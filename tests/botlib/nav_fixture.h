// Test support for the navigation tests: a bound, set-up library over the
// stand-in, with the generated worlds (tests/botlib/navworlds.py) copied into
// its game folder on demand.
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "bl_standin.h"
#include "botlib/navigation/aas_local.h"
#include "core/engine_fixture.h"

inline std::string NavWorldPath(const std::string &file) {
    return std::string(VORN_NAV_WORLDS) + "/" + file;
}

// The checksum a generated navigation file was written with.
inline int NavFileChecksum(const std::string &hostPath) {
    std::string bytes;
    if (FILE *f = fopen(hostPath.c_str(), "rb")) {
        char head[16];
        size_t n = fread(head, 1, sizeof(head), f);
        bytes.assign(head, n);
        fclose(f);
    }
    return StandIn_NavChecksum(bytes);
}

class NavTest : public ::testing::Test {
  protected:
    BotLibExportTable *bl = nullptr;
    void SetUp() override {
        StartEngine();
        StandIn_Reset();
        bl = StandIn_Bind();
        ASSERT_NE(bl, nullptr);
        ASSERT_EQ(bl->BotLibInitialize(), BOTLIB_OK);
    }
    void TearDown() override {
        if (bl)
            bl->BotLibTerminate();
        StandIn_ClearHunk();
    }
    // Copies maps/NAME.aas (and its boxes) in and sets the checksum the game would.
    void Install(const std::string &name, const std::string &as = "") {
        std::string target = as.empty() ? name : as;
        ASSERT_TRUE(StandIn_CopyIn(NavWorldPath("maps/" + name + ".aas"), "maps/" + target + ".aas")) << name;
        StandIn_LoadBoxes(NavWorldPath("maps/" + name + ".boxes"));
        bl->BotLibSetVariable("sv_mapChecksum",
                              std::to_string(NavFileChecksum(NavWorldPath("maps/" + name + ".aas"))).c_str());
    }
    // Installs, loads and runs the first frame: the world is initialized after it.
    void LoadWorld(const std::string &name) {
        Install(name);
        ASSERT_EQ(bl->BotLoadMap(name.c_str()), BOTLIB_OK) << StandIn_PrintText();
        ASSERT_EQ(bl->BotStartFrame(1.0f), BOTLIB_OK);
        ASSERT_TRUE(bl->AAS_IsInitialized()) << StandIn_PrintText();
    }
    int Area(float x, float y, float z) {
        Vec3 p = {x, y, z};
        return bl->AAS_PointAreaNum(p);
    }
};
