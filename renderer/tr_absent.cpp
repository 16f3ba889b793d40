// Export slots the world code fills; and what the world code needs of the
// shader, model and view code until those are joined to it.
#include "renderer/tr_model.h"
#include "renderer/tr_world.h"

void R_FillAbsentExports(RendererExportTable *re) {
    re->LoadWorldMap = RE_LoadWorldMap;
    re->SetWorldVisibility = RE_SetWorldVisibility;
    re->ProjectDecalFragments = RE_ProjectDecalFragments;
    re->NextEntityToken = RE_NextEntityToken;
    re->PointsMutuallyVisible = RE_PointsMutuallyVisible;
}

// What the world loader needs of the shader and model code, mapped onto it; the
// inline models are still all accepted.
Shader *R_WorldShaderByName(const char *name, int lightmapIndex) {
    return R_ShaderForName(name, lightmapIndex, true);
}
int  R_WorldShaderIsSky(const Shader *shader) { return shader->isSky; }
void R_WorldShaderFogParms(const Shader *shader, float color[3], float *depthForOpaque) {
    for (int i = 0; i < 3; i++)
        color[i] = shader->fogParms.color[i];
    *depthForOpaque = shader->fogParms.depthForOpaque;
}
void R_WorldShaderSetLightmapOffset(Shader *shader, const float *offset) {
    shader->lightmapOffset[0] = offset[0];
    shader->lightmapOffset[1] = offset[1];
}
void R_WorldRemapShader(const char *oldName, const char *newName) { RE_RemapShader(oldName, newName, nullptr); }
int  R_WorldAllocSubmodel(const char *, WorldSubmodel *) { return 1; }
int  R_WorldShaderCullType(const Shader *shader) { return shader->cullKind; }
// The traversal's record of what it queued stays beside the real queue.
WorldQueuedSurfaces r_worldQueued;
void R_WorldQueueDrawSurface(int *surface, Shader *shader, int fogIndex, int dlightFlag) {
    if (r_worldQueued.count < MAX_WORLD_QUEUED) {
        r_worldQueued.surfaces[r_worldQueued.count] = surface;
        r_worldQueued.dlightFlags[r_worldQueued.count++] = dlightFlag;
    }
    if (tr_scene && shader)
        R_QueueDrawSurface(surface, shader->sortRank, fogIndex, dlightFlag);
}
Shader *R_WorldFlareShader(void) { return tr_shaders.flareShader ? tr_shaders.flareShader : tr_defaultShader; }
int  R_WorldShaderHasLightingStage(const Shader *) { return 1; }
WorldLitSurfaces r_worldLit;
void R_WorldQueueLitSurface(const WorldDlight *light, int *surface, Shader *, int) {
    if (r_worldLit.count < MAX_WORLD_QUEUED) {
        r_worldLit.lights[r_worldLit.count] = light;
        r_worldLit.surfaces[r_worldLit.count++] = surface;
    }
}
