// Collision test support: the engine started once, maps read from the generated
// test maps (tests/collision/maps.py) through a counting stand-in for the file system.
#pragma once

#include <string>

#include "collision/cm_local.h"
#include "core/engine_fixture.h"

// A point written in place: P3{1, 2, 3} where a const Vec3 is wanted.
struct P3 {
    float v[3];
    operator const float *() const { return v; }
};

void UseTestMaps();                        // StartEngine, and CM_LoadMap reads the test maps
extern int testMapReads;                   // files the stand-in has read
std::string TestMapBytes(const char *file);  // "maps/x.bsp" -> the file's bytes
// Loads "maps/<file>"; "" when it loaded, else the error text.
std::string LoadTestMap(const char *file, int clientLoad = 0, uint32_t *checksum = nullptr);
