/*
 * Feeds the collision tests their maps from a directory on disk and counts each file handed over
 * with content. LoadTestMap puts that reader in place, runs the load inside RaisesDrop and returns
 * the engine's error text, so a test checks success and failure alike by comparing one string.
 */
#include "cm_fixture.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int testMapReads;

static std::string TestMapPath(const char *name) { return std::string(VORN_COLLISION_MAPS) + "/" + name; }

std::string TestMapBytes(const char *name) {
    std::string data;
    FILE       *f = fopen(TestMapPath(name).c_str(), "rb");
    if (!f) {
        return data;
    }
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) {
        data.append(buffer, n);
    }
    fclose(f);
    return data;
}

static int TestReadFile(const char *name, void **buffer) {
    *buffer = nullptr;
    std::string data = TestMapBytes(name);
    // A file that cannot be opened and one with no bytes look the same here: both answer -1, and
    // neither is counted.
    if (data.empty()) {
        return -1;
    }
    testMapReads++;
    *buffer = malloc(data.size());
    memcpy(*buffer, data.data(), data.size());
    return (int)data.size();
}

static void TestFreeFile(void *buffer) { free(buffer); }

void UseTestMaps() {
    StartEngine();
    // Static storage keeps the reader valid after this function returns, when the load uses it.
    static const CollisionFileReader reader = {TestReadFile, TestFreeFile};
    CM_SetFileReader(&reader);
}

std::string LoadTestMap(const char *file, int clientLoad, uint32_t *checksum) {
    UseTestMaps();
    if (!clientLoad) {
        // As a server spawn does: the previous map goes with the hunk.
        CM_ClearMap();
        Hunk_Clear();
    }
    std::string name = std::string("maps/") + file;
    uint32_t    sum = 0;
    bool        dropped = RaisesDrop([&] { CM_LoadMap(name.c_str(), clientLoad, &sum); });
    if (checksum) {
        *checksum = sum;
    }
    return dropped ? std::string(Com_LastErrorText()) : std::string();
}
