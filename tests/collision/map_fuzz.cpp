// Loads arbitrary bytes as a map; a map that loads is then walked and traced, so
// any record number the loader let through is used at once.
#include <stdint.h>
#include <string.h>

#include "collision/cm_local.h"
#include "core/engine_fixture.h"

namespace {

// Feeds each fuzz input to the map loader through a file reader that serves memory instead of
// disk. The entry point stores the input in these two globals, which the read callback copies from
// when CM_LoadMap asks for the file, so they must be set before the load. Only a load that
// finishes without a drop leads on to the queries.
const uint8_t *fuzzData;
size_t         fuzzSize;

// The extra byte keeps the request above zero for empty input; the returned length leaves it out.
int FuzzReadFile(const char *name, void **buffer) {
    *buffer = Z_MallocGeneral((int)fuzzSize + 1);
    memcpy(*buffer, fuzzData, fuzzSize);
    return (int)fuzzSize;
}

void FuzzFreeFile(void *buffer) { Z_Free(buffer); }

void Exercise() {
    Vec3 a = {-40, 10, 90}, b = {120, -30, -70}, mins = {-15, -15, -24}, maxs = {15, 15, 32};
    TraceResult tr;
    int list[64], last;
    CM_PointLeafnum(a);
    CM_PointContents(b, 0);
    CM_BoxLeafnums(mins, maxs, list, 64, &last);
    CM_BoxTrace(&tr, a, b, nullptr, nullptr, 0, -1, 0);
    CM_BoxTrace(&tr, a, b, mins, maxs, 0, -1, 0);
    CM_BoxTrace(&tr, a, b, mins, maxs, 0, -1, 1);
    // Start equals end, which makes this a position test rather than a sweep.
    CM_BoxTrace(&tr, a, a, mins, maxs, 0, -1, 0);
    // a sphere: a capsule as wide as it is tall
    Vec3 ballMins = {-20, -20, -20}, ballMaxs = {20, 20, 20};
    CM_BoxTrace(&tr, a, b, ballMins, ballMaxs, 0, -1, 1);
    CM_BoxTrace(&tr, b, b, ballMins, ballMaxs, 0, -1, 1);
    // Model 0 is the world, traced above, so this covers models 1 to 3 at most.
    for (int m = 1; m < CM_NumInlineModels() && m < 4; m++) {
        Vec3 angles = {10, 45, 0}, none = {0, 0, 0};
        CM_TransformedBoxTrace(&tr, a, b, mins, maxs, m, -1, b, angles, 0);
        CM_TransformedBoxTrace(&tr, a, b, mins, maxs, m, -1, b, angles, 1);
        CM_TransformedBoxTrace(&tr, a, b, ballMins, ballMaxs, m, -1, a, none, 1);
        CM_TransformedBoxTrace(&tr, a, a, mins, maxs, m, -1, b, angles, 1);
    }
    // against temporary box and capsule models, moved and turned
    for (int capsule = 0; capsule < 2; capsule++) {
        ClipHandle temp = CM_TempBoxModel(mins, maxs, capsule);
        Vec3 origin = {30, 0, 0}, angles = {0, 90, 30};
        CM_TransformedBoxTrace(&tr, a, b, ballMins, ballMaxs, temp, -1, origin, angles, 1);
        CM_TransformedBoxTrace(&tr, a, b, mins, maxs, temp, -1, origin, angles, 0);
        CM_BoxTrace(&tr, a, b, nullptr, nullptr, temp, -1, capsule);
    }
    // Starts at -1, so the no-cluster case runs even when the map has no clusters.
    for (int c = -1; c < CM_NumClusters() && c < 4; c++) {
        CM_ClusterPVS(c);
    }
    uint8_t bits[32] = {};
    CM_WriteAreaBits(bits, 0 < cm.numAreas ? 0 : -1);
    if (cm.numAreas > 1) {
        CM_AdjustAreaPortalState(0, 1, true);
        CM_AreasConnected(0, 1);
    }
    // The volatile result keeps the compiler from dropping the read through to the terminator.
    volatile size_t n = strlen(CM_EntityString());
    (void)n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Accepts up to 1048576 bytes, which also keeps the int casts in FuzzReadFile in range.
    if (size > (1 << 20)) {
        return 0;
    }
    StartEngine();
    static const CollisionFileReader reader = {FuzzReadFile, FuzzFreeFile};
    CM_SetFileReader(&reader);
    fuzzData = data;
    fuzzSize = size;
    uint32_t checksum;
    if (!RaisesDrop([&] { CM_LoadMap("maps/fuzz.bsp", 0, &checksum); })) {
        // A drop here is caught and its result ignored: it is an accepted outcome, unlike a crash.
        RaisesDrop([] { Exercise(); });
    }
    // Reached after a failed load too, so the next input in this process doesn't inherit a
    // half-loaded map.
    CM_ClearMap();
    Hunk_Clear();
    return 0;
}
