// Fuzz entry for route cache files: the bytes are "maps/three.rcd" next to the
// generated three-room world; routing set-up reads them, and every route is
// then asked for. Whatever the file holds, answers stay inside the world.
#include <stdint.h>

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
        StandIn_CopyIn(std::string(VORN_NAV_WORLDS) + "/maps/three.aas", "maps/three.aas");
    }
    if (size > FUZZ_MAX_INPUT)
        return 0;
    StandIn_WriteFile("maps/three.rcd", std::string((const char *)data, size));
    // Library variables go with every shutdown: set again each time.
    bl->BotLibSetVariable("sv_mapChecksum",
                          std::to_string(StandIn_NavChecksum(StandIn_ReadFile("maps/three.aas"))).c_str());
    bl->BotLibInitialize();
    if (bl->BotLoadMap("three") == BOTLIB_OK) {
        bl->BotStartFrame(1);
        for (int a = 1; a < aasworld.numAreas; a++)
            for (int b = 1; b < aasworld.numAreas; b++) {
                int reach = AAS_FirstReachabilityToGoal(a, nullptr, b, TFLAG_WALK | TFLAG_AIR);
                const AasAreaSettings &s = aasworld.areaSettings[a];
                if (reach && (reach < s.firstReachableArea || reach >= s.firstReachableArea + s.numReachableAreas))
                    __builtin_trap();
            }
    }
    bl->BotLibTerminate();
    StandIn_ClearHunk();
    return 0;
}
