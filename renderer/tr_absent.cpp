// Export slots owned by the scene, model and skin code, which this build does not
// have yet: each does nothing and answers "none"; and what the world code needs of
// the shader, model and view code until those arrive.
#include "renderer/tr_world.h"

namespace {

ModelHandle RegisterModel(const char *) { return 0; }
SkinHandle RegisterSkin(const char *) { return 0; }
void ResetScene(void) {}
void AddRefEntityToScene(const refEntity *, int) {}
void AddPolyToScene(ShaderHandle, int, const PolyVertex *, int) {}
int LightAtPoint(const float *, float *, float *, float *) { return 0; }
void AddDynamicLight(const float *, float, float, float, float) {}
void AddLinearDynamicLight(const float *, const float *, float, float, float, float) {}
void RenderScene(const SceneDefinition *) {}
int InterpolateTag(TagOrientation *, ModelHandle, int, int, float, const char *) { return 0; }
void ModelExtents(ModelHandle, float *mins, float *maxs) {
    for (int i = 0; i < 3; i++)
        mins[i] = maxs[i] = 0;
}
void RemapShader(const char *, const char *, const char *) {}

}  // namespace

void R_FillAbsentExports(RendererExportTable *re) {
    re->LoadWorldMap = RE_LoadWorldMap;
    re->SetWorldVisibility = RE_SetWorldVisibility;
    re->ProjectDecalFragments = RE_ProjectDecalFragments;
    re->NextEntityToken = RE_NextEntityToken;
    re->PointsMutuallyVisible = RE_PointsMutuallyVisible;
    re->RegisterModel = RegisterModel;
    re->RegisterSkin = RegisterSkin;
    re->ResetScene = ResetScene;
    re->AddRefEntityToScene = AddRefEntityToScene;
    re->AddPolyToScene = AddPolyToScene;
    re->LightAtPoint = LightAtPoint;
    re->AddDynamicLight = AddDynamicLight;
    re->AddAdditiveDynamicLight = AddDynamicLight;
    re->AddLinearDynamicLight = AddLinearDynamicLight;
    re->RenderScene = RenderScene;
    re->InterpolateTag = InterpolateTag;
    re->ModelExtents = ModelExtents;
    re->RemapShader = RemapShader;
}

void R_SkinListCommand(void) { ri.Print(PRINT_ALL, "0 skins\n"); }
void R_ModelListCommand(void) { ri.Print(PRINT_ALL, "0 total models\n"); }

// What the world loader needs of the shader and model code until that code is in:
// 2D shaders by name, no sky, no fog colour, no remapping, and
// every inline model accepted.
Shader *R_WorldShaderByName(const char *name, int) {
    return R_GetShaderByHandle(RE_RegisterShader2D(name));
}
int  R_WorldShaderIsSky(const Shader *) { return 0; }
void R_WorldShaderFogParms(const Shader *, float color[3], float *depthForOpaque) {
    color[0] = color[1] = color[2] = 1.0f;
    *depthForOpaque = 1.0f;
}
void R_WorldShaderSetLightmapOffset(Shader *, const float *) {}
void R_WorldRemapShader(const char *, const char *) {}
int  R_WorldAllocSubmodel(const char *, WorldSubmodel *) { return 1; }
int  R_WorldShaderCullType(const Shader *) { return CT_FRONT_SIDED; }
WorldQueuedSurfaces r_worldQueued;
void R_WorldQueueDrawSurface(int *surface, Shader *, int, int dlightFlag) {
    if (r_worldQueued.count < MAX_WORLD_QUEUED) {
        r_worldQueued.surfaces[r_worldQueued.count] = surface;
        r_worldQueued.dlightFlags[r_worldQueued.count++] = dlightFlag;
    }
}
Shader *R_WorldFlareShader(void) { return tr_defaultShader; }
int  R_WorldShaderHasLightingStage(const Shader *) { return 1; }
WorldLitSurfaces r_worldLit;
void R_WorldQueueLitSurface(const WorldDlight *light, int *surface, Shader *, int) {
    if (r_worldLit.count < MAX_WORLD_QUEUED) {
        r_worldLit.lights[r_worldLit.count] = light;
        r_worldLit.surfaces[r_worldLit.count++] = surface;
    }
}
