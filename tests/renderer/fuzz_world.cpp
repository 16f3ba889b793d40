// Fuzz target of the world loader: the input is a map file, served from memory
// to a fresh registration. A refusal is a drop; anything else must load cleanly
// and leave a tree whose walks end.
#include <stdint.h>
#include <string.h>

#include "renderer/tr_world.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

const uint8_t *input;
size_t inputSize;

int (*realReadFile)(const char *, void **);
void (*realFreeFile)(void *);
byte *inputCopy;

// The input is the map; every other file (images of the map's shaders) comes
// from the file system.
int ReadInput(const char *name, void **buffer) {
    if (strcmp(name, "maps/fuzz.bsp") != 0)
        return realReadFile(name, buffer);
    if (!buffer)
        return (int)inputSize;
    byte *copy = (byte *)ri.Hunk_AllocateTempMemory((int)inputSize + 1);
    memcpy(copy, input, inputSize);
    copy[inputSize] = 0;
    *buffer = inputCopy = copy;
    return (int)inputSize;
}

void FreeInput(void *buffer) {
    if (buffer != inputCopy) {
        realFreeFile(buffer);
        return;
    }
    inputCopy = nullptr;
    ri.Hunk_FreeTempMemory(buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const RendererExportTable *re = [] {
        const RendererExportTable *table = TestRenderer();
        // No lightmap images: the image table would fill across inputs.
        Cvar_Set("r_vertexLight", "1");
        return table;
    }();
    if (size > (4 << 20))
        return 0;
    input = data;
    inputSize = size;
    HunkPosition position;
    Hunk_GetPosition(&position);
    StartTestRenderer();
    re->AllowVertexLighting(1);
    // The next start-up reads its images through the real file system again.
    realReadFile = ri.FS_ReadFile;
    realFreeFile = ri.FS_FreeFile;
    ri.FS_ReadFile = ReadInput;
    ri.FS_FreeFile = FreeInput;
    bool dropped = RaisesDrop([] { re->LoadWorldMap("maps/fuzz.bsp"); });
    if (!dropped) {
        const float origin[3] = {0, 0, 0};
        R_PointInLeaf(origin);
        R_MarkVisibleLeaves(origin, nullptr, 1);
        float points[64 * 3];
        DecalFragment fragments[8];
        const float quad[12] = {-64, -64, 8, -64, 64, 8, 64, 64, 8, 64, -64, 8}, down[3] = {0, 0, -32};
        re->ProjectDecalFragments(4, quad, down, 64, points, 8, fragments);
        char token[32];
        for (int i = 0; i < 4096 && re->NextEntityToken(token, sizeof(token)); i++) {
        }
    }
    re->Shutdown(0);
    ri.FS_ReadFile = realReadFile;
    ri.FS_FreeFile = realFreeFile;
    Hunk_RestorePosition(&position);
    ClearTranscript();
    return 0;
}
