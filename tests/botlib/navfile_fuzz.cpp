// Fuzz entry for navigation files: the bytes are "maps/fuzz.aas", loaded with
// the checksum its header names (so the lumps are reached), initialised in one
// frame (clustering, routing set-up) and queried. A refused file must leave the
// world unloaded; a loaded one must answer every query inside its arrays.
#include <stdint.h>
#include <string.h>

#include <string>

#include "bl_standin.h"
#include "botlib/navigation/aas_local.h"
#include "core/engine_fixture.h"

constexpr size_t FUZZ_MAX_INPUT = 1 << 16;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static BotLibExportTable *bl;
    if (!bl) {
        StartEngine();
        StandIn_Reset();
        bl = StandIn_Bind();
    }
    if (size > FUZZ_MAX_INPUT)
        return 0;
    StandIn_WriteFile("maps/fuzz.aas", std::string((const char *)data, size));
    std::string bytes((const char *)data, size);
    bl->BotLibSetVariable("sv_mapChecksum", std::to_string(StandIn_NavChecksum(bytes)).c_str());
    bl->BotLibSetVariable("forceclustering", size > 200 && (data[200] & 1) ? "1" : "0");
    bl->BotLibInitialize();
    int code = bl->BotLoadMap("fuzz");
    if (code == BOTLIB_OK) {
        bl->BotStartFrame(1);
        int areas = aasworld.numAreas;
        Vec3 p = {0, 0, 0}, q = {512, 300, 40};
        int list[16];
        Vec3 points[16];
        bl->AAS_PointAreaNum(p);
        bl->AAS_TraceAreas(p, q, list, points, 16);
        bl->AAS_AreasInBox(p, q, list, 16);
        AAS_TraceBoundingBox(p, q, NAV_PRESENCE_NORMAL, 0);
        bl->AAS_ReachableAreaIndexOfPoint(q);
        for (int a = 1; a < areas && a < 12; a++) {
            for (int b = 1; b < areas && b < 12; b++)
                bl->AAS_TravelTimeToGoal(a, p, b, TFLAG_WALK | TFLAG_AIR);
            AAS_PointWithinFaceNum(a, p, 0.1f);
        }
        if (areas > 2) {
            AasAlternativeGoal goals[4];
            AasPredictRoute route;
            bl->AAS_FindAlternativeRouteGoals(p, 1, q, areas - 1, TFLAG_WALK | TFLAG_AIR, goals, 4, 7);
            bl->AAS_PredictRouteToGoal(&route, 1, p, areas - 1, TFLAG_WALK | TFLAG_AIR, 0, 0, 15, 1, 2, 2);
        }
        AAS_OptimizeNavData();
        AAS_WriteNavFile("maps/fuzzcopy.aas");
    } else if (AAS_IsLoaded()) {
        __builtin_trap();
    }
    bl->BotLibTerminate();
    StandIn_ClearHunk();
    return 0;
}
