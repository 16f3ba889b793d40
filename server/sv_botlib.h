// The seam between the server and the bot library: the server hands the library
// its 23 engine services and keeps the 134 entry points the library answers with
// (both tables are the library's own, botlib/botlib.h). Records the library keeps
// to itself pass through as module memory of a known size.
#pragma once

#include <stdint.h>

#include "botlib/botlib.h"

constexpr int BOTLIB_EXPORT_COUNT = 134;

// The library's binding: BotBuildExportTable unless a test binds a stand-in.
typedef BotLibExportTable *(*BotBuildExportTableFunction)(int apiVersion, const BotLibImportTable *import);

// Sizes of the library's records that cross the game module's system calls, so the
// server can range-test them in module memory.
constexpr int BOTLIB_AAS_ENTITY_INFO_SIZE = 140;    // export slot 0 copies this much out
constexpr int BOTLIB_AAS_AREA_INFO_SIZE = 52;
constexpr int BOTLIB_PREDICT_ROUTE_SIZE = 36;
constexpr int BOTLIB_ALTERNATIVE_GOAL_SIZE = 24;
constexpr int BOTLIB_CLIENT_MOVE_SIZE = 84;
constexpr int BOTLIB_CONSOLE_MESSAGE_SIZE = 268;    // the four fields a module receives
constexpr int BOTLIB_MATCH_SIZE = 328;
constexpr int BOTLIB_GOAL_SIZE = 56;
constexpr int BOTLIB_MOVE_RESULT_SIZE = 52;
constexpr int BOTLIB_MOVE_INIT_SIZE = 68;
constexpr int BOTLIB_WEAPON_INFO_SIZE = 552;
constexpr int BOTLIB_HANDLE_TOKEN_SIZE = 1040;      // PrecompilerHandleToken
constexpr int BOTLIB_SOURCE_NAME_SIZE = 1024;       // the file name slot 129 writes
constexpr int BOTLIB_INPUT_SIZE = 40;               // BotInput, filled by export slot 44
constexpr int BOTLIB_ENTITY_STATE_SIZE = 112;       // BotEntityState, read by export slot 132
static_assert(BOTLIB_AAS_ENTITY_INFO_SIZE == sizeof(AasEntityInfo) && BOTLIB_AAS_AREA_INFO_SIZE == sizeof(AasAreaInfo) &&
                  BOTLIB_PREDICT_ROUTE_SIZE == sizeof(AasPredictRoute) &&
                  BOTLIB_ALTERNATIVE_GOAL_SIZE == sizeof(AasAlternativeGoal) &&
                  BOTLIB_CLIENT_MOVE_SIZE == sizeof(AasClientMove) &&
                  BOTLIB_HANDLE_TOKEN_SIZE == sizeof(PrecompilerHandleToken) && BOTLIB_INPUT_SIZE == sizeof(BotInput) &&
                  BOTLIB_ENTITY_STATE_SIZE == sizeof(BotEntityState),
              "the records the library defines");

// The server's binding of the library; none leaves the server without an export table.
extern BotBuildExportTableFunction sv_botLibBinder;
