// Test support: a stand-in for the server's side of the bot library seam. The
// 23 import slots run in-process: prints are captured, traces and point
// contents run against a list of boxes, files live in a temporary game folder,
// the clock is driven by the test, zone memory counts its live blocks and the
// debug-line pool is bounded like the server's.
#pragma once

#include <string>
#include <vector>

#include "botlib/botlib.h"

struct StandInPrint {
    int         kind;
    std::string text;
};

struct StandInBox {
    Vec3 mins;
    Vec3 maxs;
    int  contents;
    int  entity;     // 1022 for the world
};

struct StandInModel {
    Vec3 mins;
    Vec3 maxs;
};

struct StandInState {
    std::vector<StandInPrint>                 prints;
    std::vector<std::pair<int, std::string>>  commands;
    std::vector<StandInBox>                   boxes;
    std::vector<StandInModel>                 models;   // inline model n is models[n]
    std::string                               entityText;
    int                                       clock = 0;
    int                                       liveBlocks = 0;
    int                                       badFrees = 0;
    int                                       hunkBlocks = 0;
    std::string                               root;       // the game folder
    int                                       debugCapacity = 2048;   // line/polygon slots from 1
    int                                       debugCreates = 0;
    int                                       debugShows = 0;
    int                                       debugDeletes = 0;
    std::vector<int>                          debugInUse;
};

extern StandInState standIn;

// The table as the server glue would fill it.
BotLibImportTable StandIn_Imports(void);
// Fresh state: a new temporary game folder holding a copy of tests/botlib/botfiles
// under "botfiles", no prints, no boxes. Memory accounting carries on (blocks the
// library still holds stay counted).
void StandIn_Reset(void);
// Binds the library to the stand-in (version 2) and returns the export table.
BotLibExportTable *StandIn_Bind(void);
// Writes a file under the game folder (either separator in the name).
void StandIn_WriteFile(const std::string &qpath, const std::string &text);
std::string StandIn_ReadFile(const std::string &qpath);
// All captured prints joined, and a check for one containing the text.
// Frees every hunk block, as the engine's hunk clear does between maps (call
// only when the library holds no hunk pointers: after BotLibTerminate).
void StandIn_ClearHunk(void);
// Copies a generated file into the game folder (qpath relative to it).
bool StandIn_CopyIn(const std::string &hostPath, const std::string &qpath);
// Adds the boxes of a generated ".boxes" list (min, max, contents, entity per line).
void StandIn_LoadBoxes(const std::string &hostPath);
// The map checksum a navigation file's header names (unscrambled for version 5),
// the value the game would have set sv_mapChecksum to.
int StandIn_NavChecksum(const std::string &bytes);
std::string StandIn_PrintText(void);
bool StandIn_Printed(int kind, const std::string &part);
void StandIn_ClearPrints(void);
