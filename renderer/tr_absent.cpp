// Export slots owned by the skin and shader code, which this build does not have
// yet: each does nothing and answers "none"; and what the world code needs of the
// shader, model and view code until those arrive.
#include "renderer/tr_world.h"

namespace {

SkinHandle RegisterSkin(const char *) { return 0; }
void RemapShader(const char *, const char *, const char *) {}

}  // namespace

void R_FillAbsentExports(RendererExportTable *re) {
    re->LoadWorldMap = RE_LoadWorldMap;
    re->SetWorldVisibility = RE_SetWorldVisibility;
    re->ProjectDecalFragments = RE_ProjectDecalFragments;
    re->NextEntityToken = RE_NextEntityToken;
    re->PointsMutuallyVisible = RE_PointsMutuallyVisible;
    re->RegisterSkin = RegisterSkin;
    re->RemapShader = RemapShader;
}

void R_SkinListCommand(void) { ri.Print(PRINT_ALL, "0 skins\n"); }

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
