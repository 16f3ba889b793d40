// The 2D core of the shader registry and the tessellator: shaders made from one
// image (or the default shader), batches of vertexes drawn with the shader's
// texture and the vertex colours. The shader scripts, their stages and the 3D
// surface types are built on these records by the shader system.
#include "renderer/tr_local.h"

#include <stdio.h>

Tessellator tess;
Shader     *tr_defaultShader;

namespace {

constexpr int MAX_SHADERS = 16384;     // shader handles; the sort key keeps 14 bits of the index
constexpr int SHADER_HASH_SIZE = 1024;

Shader *shaders[MAX_SHADERS];
int     numShaders;
Shader *shaderHash[SHADER_HASH_SIZE];

Shader *R_NewShader(const char *name, ImageRecord *image, int defaulted) {
    if (numShaders == MAX_SHADERS) {
        ri.Print(PRINT_WARNING, "WARNING: GeneratePermanentShader - MAX_SHADERS hit\n");
        return tr_defaultShader;
    }
    Shader *shader = (Shader *)ri.Hunk_Alloc(sizeof(Shader), HUNK_PREFER_LOW);
    Y_strncpyz(shader->name, name, sizeof(shader->name));
    shader->index = numShaders;
    shader->defaulted = defaulted;
    shader->entityMergable = 0;
    shader->image = image;
    shader->stateBits = GLS_DEPTHTEST_DISABLE | GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
    shaders[numShaders++] = shader;
    uint32_t hash = Y_HashFileName(shader->name, SHADER_HASH_SIZE);
    shader->next = shaderHash[hash];
    shaderHash[hash] = shader;
    return shader;
}

ShaderHandle R_RegisterShader2DFlags(const char *name, uint32_t imageFlags) {
    if (!name) {
        ri.Print(PRINT_ALL, "NULL shader\n");
        return 0;
    }
    if (strlen(name) >= MAX_QPATH) {
        ri.Print(PRINT_ALL, "Shader name exceeds MAX_QPATH\n");
        return 0;
    }
    char stripped[MAX_QPATH];
    Y_StripExtension(name, stripped, sizeof(stripped));
    for (Shader *s = shaderHash[Y_HashFileName(stripped, SHADER_HASH_SIZE)]; s; s = s->next)
        if (!Y_stricmp(s->name, stripped))
            return s->defaulted ? 0 : s->index;
    ImageRecord *image = R_FindImageFile(name, imageFlags);
    Shader *shader = R_NewShader(stripped, image ? image : tr_defaultImage, image == nullptr);
    return shader->defaulted ? 0 : shader->index;
}

}  // namespace

void R_InitShaders(void) {
    memset(shaders, 0, sizeof(shaders));
    memset(shaderHash, 0, sizeof(shaderHash));
    numShaders = 0;
    tr_defaultShader = nullptr;
    tr_defaultShader = R_NewShader("<default>", tr_defaultImage, 0);
}

Shader *R_GetShaderByHandle(ShaderHandle handle) {
    if (handle < 0 || handle >= numShaders) {
        ri.Print(PRINT_WARNING, "R_GetShaderByHandle: out of range hShader '%d'\n", handle);
        return tr_defaultShader;
    }
    return shaders[handle];
}

ShaderHandle RE_RegisterShader2D(const char *name) { return R_RegisterShader2DFlags(name, IMAGE_MIPMAP | IMAGE_PICMIP); }

ShaderHandle RE_RegisterShader2DNoMip(const char *name) { return R_RegisterShader2DFlags(name, IMAGE_CLAMP_EDGE); }

void R_ShaderListCommand(void) {
    for (int i = 0; i < numShaders; i++)
        ri.Print(PRINT_ALL, "%i %s%s\n", i, shaders[i]->name, shaders[i]->defaulted ? " (DEFAULTED)" : "");
    ri.Print(PRINT_ALL, "%i total shaders\n", numShaders);
}

void RB_BeginSurface(Shader *shader, int fogNum) {
    tess.shader = shader;
    tess.fogNum = fogNum;
    tess.numVertexes = 0;
    tess.numIndexes = 0;
    tess.shaderTime = backEnd.floatTime;
}

void RB_EndSurface(void) {
    if (!tess.numIndexes || !tess.shader) {
        tess.numVertexes = tess.numIndexes = 0;
        return;
    }
    backEnd.pc.shaders++;
    backEnd.pc.vertexes += tess.numVertexes;
    backEnd.pc.indexes += tess.numIndexes;
    backEnd.pc.totalIndexes += tess.numIndexes;
    GL_Bind(tess.shader->image);
    GL_State(tess.shader->stateBits);
    yglEnableClientState(GL_COLOR_ARRAY);
    yglColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.vertexColors);
    yglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    yglTexCoordPointer(2, GL_FLOAT, 0, tess.texCoords);
    yglVertexPointer(3, GL_FLOAT, 16, tess.xyz);
    yglDrawElements(GL_TRIANGLES, tess.numIndexes, GL_UNSIGNED_INT, tess.indexes);
    yglDisableClientState(GL_COLOR_ARRAY);
    yglDisableClientState(GL_TEXTURE_COORD_ARRAY);
    tess.numVertexes = 0;
    tess.numIndexes = 0;
}

void RB_CheckOverflow(int vertexes, int indexes) {
    if (tess.numVertexes + vertexes < SHADER_MAX_VERTEXES && tess.numIndexes + indexes < SHADER_MAX_INDEXES)
        return;
    Shader *shader = tess.shader;
    int fogNum = tess.fogNum;
    RB_EndSurface();
    if (vertexes >= SHADER_MAX_VERTEXES)
        ri.Error(ERROR_DROP, "RB_CheckOverflow: verts > MAX (%d > %d)", vertexes, SHADER_MAX_VERTEXES);
    if (indexes >= SHADER_MAX_INDEXES)
        ri.Error(ERROR_DROP, "RB_CheckOverflow: indices > MAX (%d > %d)", indexes, SHADER_MAX_INDEXES);
    RB_BeginSurface(shader, fogNum);
}
