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

// What the world loader needs of the shader code, mapped onto it.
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
int  R_WorldShaderCullType(const Shader *shader) { return shader->cullKind; }
Shader *R_WorldFlareShader(void) { return tr_shaders.flareShader ? tr_shaders.flareShader : tr_defaultShader; }
int  R_WorldShaderHasLightingStage(const Shader *shader) { return shader->dlightStage >= 0; }
