// Export slots owned by the scene, world, model and decal code, which this
// build does not have yet: each does nothing and answers "none". Their own files
// replace these as they arrive.
#include "renderer/tr_local.h"

namespace {

ModelHandle RegisterModel(const char *) { return 0; }
void LoadWorldMap(const char *name) {
    ri.Print(PRINT_WARNING, "RE_LoadWorldMap: %s: world drawing is not available\n", name ? name : "");
}
void SetWorldVisibility(const uint8_t *) {}
void ResetScene(void) {}
void AddRefEntityToScene(const refEntity *, int) {}
void AddPolyToScene(ShaderHandle, int, const PolyVertex *, int) {}
int LightAtPoint(const float *, float *, float *, float *) { return 0; }
void AddDynamicLight(const float *, float, float, float, float) {}
void AddLinearDynamicLight(const float *, const float *, float, float, float, float) {}
void RenderScene(const SceneDefinition *) {}
int ProjectDecalFragments(int, const float *, const float *, int, float *, int, DecalFragment *) { return 0; }
int InterpolateTag(TagOrientation *, ModelHandle, int, int, float, const char *) { return 0; }
void ModelExtents(ModelHandle, float *mins, float *maxs) {
    for (int i = 0; i < 3; i++)
        mins[i] = maxs[i] = 0;
}
int NextEntityToken(char *buffer, int size) {
    if (buffer && size > 0)
        buffer[0] = '\0';
    return 0;
}
int PointsMutuallyVisible(const float *, const float *) { return 1; }

}  // namespace

void R_FillAbsentExports(RendererExportTable *re) {
    re->RegisterModel = RegisterModel;
    re->LoadWorldMap = LoadWorldMap;
    re->SetWorldVisibility = SetWorldVisibility;
    re->ResetScene = ResetScene;
    re->AddRefEntityToScene = AddRefEntityToScene;
    re->AddPolyToScene = AddPolyToScene;
    re->LightAtPoint = LightAtPoint;
    re->AddDynamicLight = AddDynamicLight;
    re->AddAdditiveDynamicLight = AddDynamicLight;
    re->AddLinearDynamicLight = AddLinearDynamicLight;
    re->RenderScene = RenderScene;
    re->ProjectDecalFragments = ProjectDecalFragments;
    re->InterpolateTag = InterpolateTag;
    re->ModelExtents = ModelExtents;
    re->NextEntityToken = NextEntityToken;
    re->PointsMutuallyVisible = PointsMutuallyVisible;
}

void R_ModelListCommand(void) { ri.Print(PRINT_ALL, "0 total models\n"); }
