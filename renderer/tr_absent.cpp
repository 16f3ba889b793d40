// Export slots owned by the scene, world, model, skin and decal code, which this
// build does not have yet: each does nothing and answers "none". Their own files
// replace these as they arrive.
#include "renderer/tr_local.h"

namespace {

SkinHandle RegisterSkin(const char *) { return 0; }
void LoadWorldMap(const char *name) {
    ri.Print(PRINT_WARNING, "RE_LoadWorldMap: %s: world drawing is not available\n", name ? name : "");
}
void SetWorldVisibility(const uint8_t *) {}
int ProjectDecalFragments(int, const float *, const float *, int, float *, int, DecalFragment *) { return 0; }
void RemapShader(const char *, const char *, const char *) {}
int NextEntityToken(char *buffer, int size) {
    if (buffer && size > 0)
        buffer[0] = '\0';
    return 0;
}
int PointsMutuallyVisible(const float *, const float *) { return 1; }

}  // namespace

void R_FillAbsentExports(RendererExportTable *re) {
    re->RegisterSkin = RegisterSkin;
    re->LoadWorldMap = LoadWorldMap;
    re->SetWorldVisibility = SetWorldVisibility;
    re->ProjectDecalFragments = ProjectDecalFragments;
    re->RemapShader = RemapShader;
    re->NextEntityToken = NextEntityToken;
    re->PointsMutuallyVisible = PointsMutuallyVisible;
}

void R_SkinListCommand(void) { ri.Print(PRINT_ALL, "0 skins\n"); }
