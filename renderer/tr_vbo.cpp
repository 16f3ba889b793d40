// Static world vertex buffer: surfaces baked at map load into one vertex and one
// index buffer, and how they are drawn. A view marks the baked surfaces it sees in
// a row of bits per shader and fog instead of queuing each; the row is drawn by
// one call from an index list that is built again only when the row changes.
// Baked surfaces queued one by one (inline models) are drawn by the plan of runs:
// ranges of the index buffer for long runs of consecutive items, one gathered
// client-memory draw for the short ones.
//
// [SECTION] program texts and the plan of runs
// [SECTION] building the buffer at map load: R_ShaderFitsWorldBuffer R_BuildWorldVBO R_FreeWorldVertexBuffer
// [SECTION] groups marked by a view: R_MarkWorldBufferSurface R_EndWorldBufferCollection RB_SurfaceWorldBuffer
// [SECTION] drawing: R_QueueWorldBufferSurface R_DrawWorldBufferBatch R_UnbindWorldBuffers
#include "renderer/tr_model.h"
#include "renderer/tr_world.h"

#include <stdlib.h>

#include <algorithm>
#include <bit>

namespace {
constexpr GLenum GL_ARRAY_BUFFER_ARB = 0x8892, GL_ELEMENT_ARRAY_BUFFER_ARB = 0x8893, GL_STATIC_DRAW_ARB = 0x88E4,
                 GL_DYNAMIC_DRAW_ARB = 0x88E8;
// Beyond this many vertexes (32 bytes each) the world is drawn as usual.
constexpr int MAX_WORLD_BUFFER_VERTEXES = 1 << 22;
// A slice of the queue of at most 256 runs never overflows the plan: each run is
// one range or fewer than 256 gathered indexes.
constexpr int WORLD_QUEUE_SLICE = 256;
static_assert(WORLD_QUEUE_SLICE * 255 <= MAX_WORLD_SMALL_INDEXES && WORLD_QUEUE_SLICE <= MAX_WORLD_RANGES,
              "a slice fits the plan");
}  // namespace

WorldVertexBuffer wvb;

// [SECTION] program texts and the plan of runs

const char *R_WorldBufferVertexProgram(int env, int outsideFog) {
    static char text[2048];
    text[0] = '\0';
    Y_strcat(text, sizeof(text), "!!ARBvp1.0 \nOPTION ARB_position_invariant; \n");
    Y_strcat(text, sizeof(text),
             "PARAM fogDistanceVector = program.local[2]; \nPARAM fogDepthVector = program.local[3]; \n"
             "PARAM eyeT = program.local[4]; \nPARAM _01_32 = 0.03125; \nPARAM _30_32 = 0.93750; \nTEMP st; \n"
             "DP3 st.x, fogDistanceVector, vertex.position; \nADD st.x, st.x, fogDistanceVector.w; \n"
             "DP3 st.y, fogDepthVector, vertex.position; \nADD st.y, st.y, fogDepthVector.w; \n");
    if (!outsideFog)
        Y_strcat(text, sizeof(text), "SGE st.w, st.y, 0.0; \nMAD st.y, st.w, _30_32, _01_32; \n");
    else
        Y_strcat(text, sizeof(text),
                 "SGE st.w, st.y, 1.0; \nSUB st.z, st.y, eyeT.x; \nRCP st.z, st.z; \nMUL st.z, st.z, st.y; \n"
                 "MUL st.z, st.z, _30_32; \nMAD st.y, st.z, st.w, _01_32; \n");
    Y_strcat(text, sizeof(text), "MOV st.w, {1.0}; \nMOV result.texcoord[4], st; \n");
    if (env == GL_REPLACE)
        Y_strcat(text, sizeof(text), "MOV result.texcoord[1], vertex.texcoord[1]; \n");
    else if (env == GL_MODULATE || env == GL_ADD)
        Y_strcat(text, sizeof(text),
                 "MOV result.texcoord[0], vertex.texcoord[0]; \nMOV result.texcoord[1], vertex.texcoord[1]; \n");
    else
        Y_strcat(text, sizeof(text), "MOV result.texcoord[0], vertex.texcoord[0]; \n");
    Y_strcat(text, sizeof(text), "MOV result.color, vertex.color; \nEND \n");
    return text;
}

const char *R_WorldBufferFragmentProgram(int env, uint32_t alphaTest) {
    static char text[2048];
    const char *test = "";
    switch (alphaTest & GLS_ATEST_BITS) {
    case GLS_ATEST_GT_0:
        test = "MOV t.x, -base.a; \nSLT t.x, t.x, 0.0; \nSUB t.x, t.x, 0.5; \nKIL t.x;\n ";
        break;
    case GLS_ATEST_LT_80:
        test = "SGE t.x, base.a, 0.5; \nMOV t.x, -t.x; \nKIL t.x;\n ";
        break;
    case GLS_ATEST_GE_80:
        test = "SGE t.x, base.a, 0.5; \nSUB t.x, t.x, {0.5}; \nKIL t.x;\n";
        break;
    default:
        break;
    }
    text[0] = '\0';
    Y_strcat(text, sizeof(text), "!!ARBfp1.0 \nOPTION ARB_precision_hint_fastest; \nTEMP base, t; \n");
    switch (env) {
    case 0:
    case GL_ADD:
    case GL_MODULATE:
        Y_strcat(text, sizeof(text), "TEX base, fragment.texcoord[0], texture[0], 2D; \n");
        Y_strcat(text, sizeof(text), test);
        if (env == GL_ADD)
            Y_strcat(text, sizeof(text), "TEX t,    fragment.texcoord[1], texture[1], 2D; \nADD base, base, t; \n");
        else if (env == GL_MODULATE)
            Y_strcat(text, sizeof(text), "TEX t,    fragment.texcoord[1], texture[1], 2D; \nMUL base, base, t; \n");
        break;
    case GL_REPLACE:
        Y_strcat(text, sizeof(text), "TEX base, fragment.texcoord[1], texture[1], 2D; \n");
        break;
    default:
        ri.Error(ERROR_DROP, "Invalid multitexture mode %04x", env);
    }
    Y_strcat(text, sizeof(text),
             "MUL base, base, fragment.color; \nTEMP fog; \nTEX fog, fragment.texcoord[4], texture[2], 2D; \n"
             "MUL fog, fog, program.local[0]; \nLRP_SAT result.color, fog.a, fog, base; \nEND \n");
    return text;
}

// The queue is sorted in place. Runs of consecutive item numbers whose indexes
// add up to 256 or more become ranges of the index buffer; the items of shorter
// runs have their indexes gathered for one draw from client memory.
void R_PlanWorldBufferRuns(int *queue, int count, const WorldBufferItem *items, WorldBufferRuns *plan) {
    plan->numRanges = 0;
    plan->numSmallIndexes = 0;
    if (!std::is_sorted(queue, queue + count))
        std::sort(queue, queue + count);
    for (int start = 0; start < count;) {
        int end = start + 1;
        while (end < count && queue[end] == queue[end - 1] + 1)
            end++;
        int total = 0;
        for (int i = start; i < end; i++)
            total += items[queue[i]].numIndexes;
        if (total < 256) {
            for (int i = start; i < end; i++) {
                const WorldBufferItem &item = items[queue[i]];
                for (int k = 0; k < item.numIndexes && plan->numSmallIndexes < MAX_WORLD_SMALL_INDEXES; k++)
                    plan->smallIndexes[plan->numSmallIndexes++] = plan->indexData[item.indexOffset / 4 + k];
            }
        } else if (plan->numRanges < MAX_WORLD_RANGES) {
            const WorldBufferItem &first = items[queue[start]], &last = items[queue[end - 1]];
            plan->ranges[plan->numRanges].offset = first.indexOffset;
            plan->ranges[plan->numRanges].count = (last.indexOffset - first.indexOffset) / 4 + last.numIndexes;
            plan->numRanges++;
        }
        start = end;
    }
}

// [SECTION] building the buffer at map load

namespace {

bool R_BufferObjectsUsable(void) {
    return yglGenBuffersARB && yglBindBufferARB && yglBufferDataARB && yglDeleteBuffersARB;
}

int *R_SurfaceItemField(int *data) {
    switch (*data) {
    case SF_FACE: return &((FaceSurface *)data)->vboItemIndex;
    case SF_TRIANGLES: return &((TriangleSurface *)data)->vboItemIndex;
    case SF_GRID: return &((GridSurface *)data)->vboItemIndex;
    default: return nullptr;
    }
}

// Counts of a surface as baked; false for a surface that is never baked (one that
// would not fit a single batch is drawn as usual).
bool R_SurfaceBufferCounts(int *data, int *vertexes, int *indexes) {
    switch (*data) {
    case SF_FACE:
        *vertexes = ((FaceSurface *)data)->numPoints;
        *indexes = ((FaceSurface *)data)->numIndices;
        break;
    case SF_TRIANGLES:
        *vertexes = ((TriangleSurface *)data)->numVerts;
        *indexes = ((TriangleSurface *)data)->numIndexes;
        break;
    case SF_GRID: {
        GridSurface *grid = (GridSurface *)data;
        R_GridBufferCounts(grid, vertexes, indexes);
        grid->vboExpectVertices = *vertexes;
        grid->vboExpectIndices = *indexes;
        break;
    }
    default:
        return false;
    }
    return *vertexes > 0 && *indexes > 0 && *vertexes < SHADER_MAX_VERTEXES && *indexes < SHADER_MAX_INDEXES;
}

// By shader, then fog: the items of one shader and fog form one group.
int R_CompareSurfaceShaders(const void *a, const void *b) {
    const WorldSurface *x = *(WorldSurface *const *)a, *y = *(WorldSurface *const *)b;
    if (x->shader->sortRank != y->shader->sortRank)
        return x->shader->sortRank - y->shader->sortRank;
    if (x->shader != y->shader)
        return x->shader < y->shader ? -1 : 1;
    if (x->fogIndex != y->fogIndex)
        return x->fogIndex - y->fogIndex;
    return x < y ? -1 : x > y;
}

// The groups of the sorted surfaces and the rows a frame's views mark them in.
// A frame of up to four world views keeps every group marked; views beyond that
// queue their surfaces one by one.
void R_BuildWorldBufferGroups(WorldSurface **sorted, int count) {
    int groups = 0;
    for (int n = 0; n < count; n++)
        groups += n == 0 || sorted[n]->shader != sorted[n - 1]->shader || sorted[n]->fogIndex != sorted[n - 1]->fogIndex;
    wvb.groups = (WorldBufferGroup *)ri.Hunk_Alloc((int)sizeof(WorldBufferGroup) * groups, HUNK_PREFER_LOW);
    wvb.itemGroup = (int *)ri.Hunk_Alloc((int)sizeof(int) * (count + 1), HUNK_PREFER_LOW);
    wvb.itemSurfaces = (int **)ri.Hunk_Alloc((int)sizeof(int *) * (count + 1), HUNK_PREFER_LOW);
    wvb.touched = (int *)ri.Hunk_Alloc((int)sizeof(int) * groups, HUNK_PREFER_LOW);
    int words = 0, g = -1;
    for (int n = 0; n < count; n++) {
        WorldSurface *surf = sorted[n];
        if (g < 0 || surf->shader != wvb.groups[g].shader || surf->fogIndex != wvb.groups[g].fogIndex) {
            WorldBufferGroup *group = &wvb.groups[++g];
            group->shader = surf->shader;
            group->fogIndex = surf->fogIndex;
            // Portal views are found from the surfaces themselves.
            group->marked = surf->shader->sort > SS_PORTAL;
            group->firstItem = n + 1;
        }
        WorldBufferGroup *group = &wvb.groups[g];
        group->numItems++;
        wvb.itemGroup[n + 1] = g;
        wvb.itemSurfaces[n + 1] = surf->data;
    }
    for (int i = 0; i < groups; i++) {
        wvb.groups[i].firstWord = words;
        wvb.groups[i].numWords = (wvb.groups[i].numItems + 63) / 64;
        words += wvb.groups[i].numWords;
    }
    wvb.numGroups = groups;
    wvb.numMarkWords = words;
    wvb.marks = (uint64_t *)ri.Hunk_Alloc((int)sizeof(uint64_t) * words, HUNK_PREFER_LOW);
    wvb.cacheBits = (uint64_t *)ri.Hunk_Alloc((int)sizeof(uint64_t) * words, HUNK_PREFER_LOW);
    wvb.maxViews = 4 * groups;
    wvb.views = (WorldBufferView *)ri.Hunk_Alloc((int)sizeof(WorldBufferView) * wvb.maxViews, HUNK_PREFER_LOW);
    wvb.maxViewWords = 4 * words;
    wvb.viewBits = (uint64_t *)ri.Hunk_Alloc((int)sizeof(uint64_t) * wvb.maxViewWords, HUNK_PREFER_LOW);
}

// The stage evaluation of the bake sees the world entity at full colour.
void R_PrepareBakeShading(void) {
    memset(&tr_shading, 0, sizeof(tr_shading));
    Axis_Clear(tr_shading.axis);
    Axis_Clear(tr_shading.viewAxis);
    tr_shading.hasEntity = 1;
    tr_shading.isWorld = 1;
    memset(tr_shading.shaderRGBA, 255, 4);
    memset(tr_shading.ambientLightBytes, 255, 4);
}

}  // namespace

bool R_ShaderFitsWorldBuffer(Shader *shader) {
    if (shader->numDeforms || shader->numStages != 1 || !shader->stages[0])
        return false;
    const ShaderStage *stage = shader->stages[0];
    bool second = stage->bundles[1].images[0] != nullptr;
    int rgb = stage->rgbGen, alpha = stage->alphaGen;
    int tc0 = stage->bundles[0].tcGen, tc1 = stage->bundles[1].tcGen;
    if (!stage->active || stage->depthFragment || stage->fogAdjust || stage->bundles[0].tcModCount ||
        (second && stage->bundles[1].tcModCount))
        return false;
    if (!((rgb >= 0 && rgb <= 7) || rgb == CGEN_LIGHTING_DIFFUSE || rgb == CGEN_CONST))
        return false;
    if (!(tc0 < 4 || tc0 == TCGEN_VECTOR) || (second && !(tc1 <= 3 || tc1 == TCGEN_VECTOR)))
        return false;
    if (!(alpha < 6 || alpha == AGEN_CONST))
        return false;
    shader->inWorldBuffer = 1;
    int env = second ? stage->unit1Env : 0;
    shader->worldVertexProgram = (int16_t)(env == GL_REPLACE ? 6 : env == GL_MODULATE ? 4 : env == GL_ADD ? 2 : 0);
    int test = (stage->drawState & GLS_ATEST_BITS) == GLS_ATEST_GT_0    ? 1
               : (stage->drawState & GLS_ATEST_BITS) == GLS_ATEST_LT_80 ? 2
               : (stage->drawState & GLS_ATEST_BITS) == GLS_ATEST_GE_80 ? 3
                                                                         : 0;
    shader->worldFragmentProgram =
        (int16_t)((env == GL_REPLACE ? 12 : env == GL_MODULATE ? 8 : env == GL_ADD ? 4 : 0) + test);
    R_WorldBufferFogReady(shader);
    return true;
}

// The fog programs of a baked shader's slots, compiled the first time a slot is
// asked for (a slot that failed is not tried again until the buffer is freed).
// Without them fogged baked surfaces are tessellated as usual.
bool R_WorldBufferFogReady(const Shader *shader) {
    int vp = shader->worldVertexProgram, fp = shader->worldFragmentProgram;
    if (vp < 0 || vp > 6 || fp < 0 || fp > 15 || !shader->stages[0])
        return false;
    if (wvb.vertexPrograms[vp] && wvb.fragmentPrograms[fp])
        return true;
    // The fog image goes on unit 2.
    if (!yglGenProgramsARB || !yglActiveTextureARB || glConfig.numTextureUnits < 3)
        return false;
    const ShaderStage *stage = shader->stages[0];
    int env = stage->bundles[1].images[0] ? stage->unit1Env : 0;
    if (env != GL_REPLACE && env != GL_MODULATE && env != GL_ADD)
        env = 0;   // the slot chosen for it
    if (!wvb.vertexPrograms[vp] && !(wvb.programsTried & (1u << vp))) {
        wvb.programsTried |= 1u << vp;
        GLuint names[2];
        yglGenProgramsARB(2, names);
        if (R_LoadProgram(PROGRAM_VERTEX, R_WorldBufferVertexProgram(env, 0), names[0]) &&
            R_LoadProgram(PROGRAM_VERTEX, R_WorldBufferVertexProgram(env, 1), names[1])) {
            wvb.vertexPrograms[vp] = names[0];
            wvb.vertexPrograms[vp + 1] = names[1];
        } else {
            yglDeleteProgramsARB(2, names);
        }
    }
    if (!wvb.fragmentPrograms[fp] && !(wvb.programsTried & (1u << (8 + fp)))) {
        wvb.programsTried |= 1u << (8 + fp);
        GLuint name;
        yglGenProgramsARB(1, &name);
        if (R_LoadProgram(PROGRAM_FRAGMENT, R_WorldBufferFragmentProgram(env, stage->drawState), name))
            wvb.fragmentPrograms[fp] = name;
        else
            yglDeleteProgramsARB(1, &name);
    }
    return wvb.vertexPrograms[vp] && wvb.fragmentPrograms[fp];
}

void R_FreeWorldVertexBuffer(void) {
    if (R_BufferObjectsUsable()) {
        if (wvb.vertexBound)
            yglBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        if (wvb.indexBound)
            yglBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
        if (wvb.vertexBuffer)
            yglDeleteBuffersARB(1, &wvb.vertexBuffer);
        if (wvb.indexBuffer)
            yglDeleteBuffersARB(1, &wvb.indexBuffer);
    }
    if (wvb.groupIndexBuffers) {
        for (int i = 0; i < wvb.numGroups; i++)
            if (wvb.groupIndexBuffers[i] && yglDeleteBuffersARB)
                yglDeleteBuffersARB(1, &wvb.groupIndexBuffers[i]);
        ri.Free(wvb.groupIndexBuffers);
    }
    if (yglDeleteProgramsARB) {
        R_BindProgramNames(0, 0);
        for (GLuint &name : wvb.vertexPrograms)
            if (name)
                yglDeleteProgramsARB(1, &name);
        for (GLuint &name : wvb.fragmentPrograms)
            if (name)
                yglDeleteProgramsARB(1, &name);
    }
    memset(&wvb, 0, sizeof(wvb));
}

void R_BuildWorldVBO(WorldSurface *surfaces, int count) {
    if (!r_vbo->integer || !R_BufferObjectsUsable())
        return;
    if (glConfig.numTextureUnits <= 2) {
        ri.Print(PRINT_WARNING, "... not enough texture units for VBO\n");
        return;
    }
    R_FreeWorldVertexBuffer();
    int numSurfaces = 0;
    int64_t numVertexes = 0, numIndexes = 0;
    for (int i = 0; i < count; i++) {
        WorldSurface *surf = &surfaces[i];
        int *item = R_SurfaceItemField(surf->data);
        int v, n;
        if (!item || !surf->shader)
            continue;
        *item = 0;
        if (!surf->shader->inWorldBuffer && (surf->shader->isSky || !R_ShaderFitsWorldBuffer(surf->shader)))
            continue;
        if (!R_SurfaceBufferCounts(surf->data, &v, &n))
            continue;
        *item = ++numSurfaces;
        numVertexes += v;
        numIndexes += n;
    }
    if (!numSurfaces) {
        ri.Print(PRINT_ALL, "...no static surfaces for VBO\n");
        return;
    }
    if (numVertexes > MAX_WORLD_BUFFER_VERTEXES || numIndexes > 6 * (int64_t)MAX_WORLD_BUFFER_VERTEXES) {
        ri.Print(PRINT_WARNING, "...too many VBO vertexes (%i)\n", (int)numVertexes);
        for (int i = 0; i < count; i++)
            if (int *item = R_SurfaceItemField(surfaces[i].data))
                *item = 0;
        return;
    }
    ri.Print(PRINT_ALL, "...found %i VBO surfaces (%i vertexes, %i indexes)\n", numSurfaces, (int)numVertexes,
             (int)numIndexes);
    wvb.bakedLodError = r_lodCurveError->value < 0 ? 0 : r_lodCurveError->value;
    const int V = (int)numVertexes;
    wvb.numItems = numSurfaces;
    wvb.items = (WorldBufferItem *)ri.Hunk_Alloc((int)sizeof(WorldBufferItem) * (numSurfaces + 1), HUNK_PREFER_LOW);
    wvb.indexData = (uint32_t *)ri.Hunk_Alloc((int)(4 * numIndexes), HUNK_PREFER_LOW);
    wvb.queue = (int *)ri.Hunk_Alloc((int)sizeof(int) * (numSurfaces + 1), HUNK_PREFER_LOW);
    wvb.queueMarks = (uint64_t *)ri.Hunk_Alloc((int)sizeof(uint64_t) * (numSurfaces / 64 + 1), HUNK_PREFER_LOW);
    wvb.numVertexes = V;
    wvb.numIndexes = (int)numIndexes;
    // The vertex data goes back right after the upload (or with an abandoned load).
    byte *data = (byte *)ri.Hunk_AllocateTempMemory(32 * V);
    r_worldLoadTemp = data;
    WorldSurface **sorted = (WorldSurface **)ri.Hunk_Alloc((int)sizeof(WorldSurface *) * numSurfaces, HUNK_PREFER_LOW);
    int collected = 0;
    for (int i = 0; i < count; i++) {
        int *item = R_SurfaceItemField(surfaces[i].data);
        if (item && *item && collected < numSurfaces)
            sorted[collected++] = &surfaces[i];
    }
    if (collected != numSurfaces)
        ri.Error(ERROR_DROP, "Invalid VBO surface count");
    qsort(sorted, numSurfaces, sizeof(*sorted), R_CompareSurfaceShaders);
    R_BuildWorldBufferGroups(sorted, numSurfaces);

    float(*xyz)[3] = (float(*)[3])data;
    byte(*colors)[4] = (byte(*)[4])(data + 12 * (size_t)V);
    float(*st0)[2] = (float(*)[2])(data + 16 * (size_t)V);
    float(*st1)[2] = (float(*)[2])(data + 24 * (size_t)V);
    // The bake borrows the tessellator and the shading inputs of the back end.
    R_FlushCommandList();
    static ShadingInputs savedShading;
    savedShading = tr_shading;
    R_PrepareBakeShading();
    int vertexes = 0, indexes = 0;
    for (int n = 1; n <= numSurfaces; n++) {
        WorldSurface *surf = sorted[n - 1];
        *R_SurfaceItemField(surf->data) = n;
        WorldBufferItem *item = &wvb.items[n];
        item->indexOffset = 4 * indexes;
        RB_BeginBatch(surf->shader, 0);
        tess.allowWorldBuffer = 0;
        rb_surfaceTable[*surf->data](surf->data);
        if (*surf->data == SF_GRID) {
            const GridSurface *grid = (const GridSurface *)surf->data;
            if (tess.numVertexes != grid->vboExpectVertices || tess.numIndexes != grid->vboExpectIndices)
                ri.Error(ERROR_DROP, "Unexpected grid vertexes/indexes count");
        }
        if (vertexes + tess.numVertexes > V || indexes + tess.numIndexes > wvb.numIndexes)
            ri.Error(ERROR_DROP, "Invalid VBO surface count");
        for (int k = 0; k < tess.numIndexes; k++)
            wvb.indexData[indexes + k] = tess.indexes[k] + (uint32_t)vertexes;
        const ShaderStage *stage = tess.shader->stages[0];
        R_ComputeStageColors(stage);
        R_ComputeStageTexCoords(stage);
        for (int k = 0; k < tess.numVertexes; k++) {
            memcpy(xyz[vertexes + k], tess.xyz[k], 12);
            memcpy(colors[vertexes + k], tess.colors[k], 4);
            memcpy(st0[vertexes + k], tess.stageTexCoords[0][k], 8);
            memcpy(st1[vertexes + k], tess.stageTexCoords[1][k], 8);
        }
        item->numIndexes = tess.numIndexes;
        item->numVertexes = tess.numVertexes;
        vertexes += tess.numVertexes;
        indexes += tess.numIndexes;
        tess.numIndexes = tess.numVertexes = 0;
    }
    tr_shading = savedShading;
    // Room for the largest group's indexes, to build its kept list in.
    int largest = 0;
    for (int g = 0; g < wvb.numGroups; g++) {
        const WorldBufferGroup *group = &wvb.groups[g];
        int total = 0;
        for (int n = group->firstItem; n < group->firstItem + group->numItems; n++)
            total += wvb.items[n].numIndexes;
        largest = total > largest ? total : largest;
    }
    wvb.gather = (uint32_t *)ri.Hunk_Alloc((int)sizeof(uint32_t) * largest, HUNK_PREFER_LOW);

    for (int i = 0; i < 32 && yglGetError() != GL_NO_ERROR; i++) {
    }
    yglGenBuffersARB(1, &wvb.vertexBuffer);
    yglBindBufferARB(GL_ARRAY_BUFFER_ARB, wvb.vertexBuffer);
    yglBufferDataARB(GL_ARRAY_BUFFER_ARB, (GLsizeiptrARB)(32 * (size_t)V), data, GL_STATIC_DRAW_ARB);
    yglGenBuffersARB(1, &wvb.indexBuffer);
    yglBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, wvb.indexBuffer);
    yglBufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, (GLsizeiptrARB)(4 * (size_t)indexes), wvb.indexData,
                     GL_STATIC_DRAW_ARB);
    GLenum error = yglGetError();
    yglBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    yglBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    ri.Hunk_FreeTempMemory(data);
    r_worldLoadTemp = nullptr;
    if (error != GL_NO_ERROR) {
        if (error == GL_OUT_OF_MEMORY)
            ri.Print(PRINT_WARNING, "%s: out of memory\n", "R_BuildWorldVBO");
        else
            ri.Print(PRINT_ERROR, "%s: error %i\n", "R_BuildWorldVBO", (int)error);
        for (int i = 0; i < count; i++)
            if (int *item = R_SurfaceItemField(surfaces[i].data))
                *item = 0;
        R_FreeWorldVertexBuffer();
        return;
    }
    // Names of the groups' kept lists: a zone block, so that freeing the buffer
    // never reads a hunk that may be gone.
    wvb.groupIndexBuffers = (GLuint *)ri.Malloc((int)sizeof(GLuint) * wvb.numGroups);
    memset(wvb.groupIndexBuffers, 0, sizeof(GLuint) * wvb.numGroups);
}

// [SECTION] groups marked by a view

namespace {

// The open batch may be drawn from the buffer (fogged ones only with the programs).
bool R_BatchTakesWorldBuffer(void) {
    return tess.allowWorldBuffer && wvb.vertexBuffer &&
           !(tess.fogIndex && tess.shader->fogPass && !R_WorldBufferFogReady(tess.shader));
}

// A world-buffer batch in place of the open one (drawn first), same shader and fog.
void R_BeginWorldBufferBatch(void) {
    Shader *shader = tess.shader;
    int fog = tess.fogIndex;
    if (tess.numIndexes)
        RB_EndSurface();
    RB_BeginBatch(shader, fog);
    tess.worldBufferBatch = 1;
    tess.numIndexes = 6;   // not empty, so the batch end draws it
    tess.numVertexes = 4;
    wvb.queueCount = 0;
}

}  // namespace

bool R_GridKeepsBakedDetail(const GridSurface *grid, float threshold) {
    const float baked = wvb.bakedLodError;
    for (int i = 1; i < grid->width - 1; i++)
        if (grid->widthLodError[i] <= baked && grid->widthLodError[i] > threshold)
            return false;
    for (int j = 1; j < grid->height - 1; j++)
        if (grid->heightLodError[j] <= baked && grid->heightLodError[j] > threshold)
            return false;
    return true;
}

void R_BeginWorldBufferCollection(void) {
    wvb.collecting = wvb.groups && wvb.vertexBuffer && tr_scene;
    wvb.collectStamp++;
    wvb.numTouched = 0;
}

// True when the surface joins its group's row (then it is not queued itself).
bool R_MarkWorldBufferSurface(int *surface, const Shader *shader, int fogIndex) {
    if (!wvb.collecting || tr_view.currentEntityNum != REFENTITYNUM_WORLD)
        return false;
    int item;
    switch (*surface) {
    case SF_FACE: item = ((const FaceSurface *)surface)->vboItemIndex; break;
    case SF_TRIANGLES: item = ((const TriangleSurface *)surface)->vboItemIndex; break;
    case SF_GRID: item = ((const GridSurface *)surface)->vboItemIndex; break;
    default: return false;
    }
    if (item <= 0 || item > wvb.numItems)
        return false;
    if (*surface == SF_GRID) {
        const GridSurface *grid = (const GridSurface *)surface;
        const Orientation *o = &tr_view.viewParms.orientation;
        static const float origin[3] = {0, 0, 0}, axis[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        if (!R_GridKeepsBakedDetail(grid, R_GridDetailThreshold(grid, origin, axis, o->origin, o->axis[0])))
            return false;
    }
    int g = wvb.itemGroup[item];
    WorldBufferGroup *group = &wvb.groups[g];
    if (!group->marked || group->shader != shader || group->fogIndex != fogIndex)
        return false;
    int bit = item - group->firstItem;
    wvb.marks[group->firstWord + (bit >> 6)] |= uint64_t(1) << (bit & 63);
    if (group->collectStamp != wvb.collectStamp) {
        group->collectStamp = wvb.collectStamp;
        wvb.touched[wvb.numTouched++] = g;
    }
    return true;
}

// Each marked group becomes one draw surface of the view, its row kept for the
// back end; without room left this frame its surfaces are queued one by one.
void R_EndWorldBufferCollection(void) {
    if (!wvb.collecting)
        return;
    wvb.collecting = 0;
    for (int t = 0; t < wvb.numTouched; t++) {
        WorldBufferGroup *group = &wvb.groups[wvb.touched[t]];
        uint64_t *row = wvb.marks + group->firstWord;
        if (wvb.numViews < wvb.maxViews && wvb.numViewWords + group->numWords <= wvb.maxViewWords) {
            WorldBufferView *view = &wvb.views[wvb.numViews++];
            view->type = SF_WORLD_BUFFER;
            view->group = wvb.touched[t];
            view->firstWord = wvb.numViewWords;
            memcpy(wvb.viewBits + view->firstWord, row, sizeof(uint64_t) * group->numWords);
            wvb.numViewWords += group->numWords;
            R_QueueDrawSurface(&view->type, group->shader->sortRank, group->fogIndex, 0);
        } else {
            for (int w = 0; w < group->numWords; w++)
                for (uint64_t bits = row[w]; bits; bits &= bits - 1)
                    R_QueueDrawSurface(wvb.itemSurfaces[group->firstItem + 64 * w + std::countr_zero(bits)],
                                       group->shader->sortRank, group->fogIndex, 0);
        }
        memset(row, 0, sizeof(uint64_t) * group->numWords);
    }
    wvb.numTouched = 0;
}

void R_ResetWorldBufferViews(void) {
    wvb.numViews = 0;
    wvb.numViewWords = 0;
}

// A group's draw surface: a world-buffer batch of its own, or, when this batch
// cannot come from the buffer, its surfaces tessellated as usual.
void RB_SurfaceWorldBuffer(const void *surface) {
    const WorldBufferView *view = (const WorldBufferView *)surface;
    if (view < wvb.views || view >= wvb.views + wvb.numViews)
        return;
    const WorldBufferGroup *group = &wvb.groups[view->group];
    const uint64_t *row = wvb.viewBits + view->firstWord;
    if (!R_BatchTakesWorldBuffer()) {
        for (int w = 0; w < group->numWords; w++)
            for (uint64_t bits = row[w]; bits; bits &= bits - 1) {
                int *data = wvb.itemSurfaces[group->firstItem + 64 * w + std::countr_zero(bits)];
                rb_surfaceTable[*data](data);
            }
        return;
    }
    R_EndWorldBufferBatch();
    R_BeginWorldBufferBatch();
    wvb.batchView = view;
    tess.lastSurfaceType = SF_WORLD_BUFFER;
}

// [SECTION] drawing

// Queues a baked surface in place of its geometry; false when the surface is to be
// tessellated as usual (then any world-buffer batch is drawn first).
bool R_QueueWorldBufferSurface(int item, int dlightBits) {
    if (item <= 0 || item > wvb.numItems || dlightBits || !R_BatchTakesWorldBuffer()) {
        R_EndWorldBufferBatch();
        return false;
    }
    if (!tess.worldBufferBatch)
        R_BeginWorldBufferBatch();
    if (wvb.queueCount >= wvb.numItems)
        ri.Error(ERROR_DROP, "VBO queue overflow");
    wvb.queue[wvb.queueCount++] = item;
    return true;
}

void R_EndWorldBufferBatch(void) {
    if (tess.worldBufferBatch) {
        Shader *shader = tess.shader;
        int fog = tess.fogIndex;
        RB_EndSurface();
        RB_BeginBatch(shader, fog);
    }
}

namespace {

WorldBufferRuns worldRuns;

void R_BindVertexBuffer(void) {
    if (!wvb.vertexBound) {
        yglBindBufferARB(GL_ARRAY_BUFFER_ARB, wvb.vertexBuffer);
        wvb.vertexBound = 1;
    }
}

void R_BindIndexBuffer(GLuint name) {
    if (!wvb.indexBound || wvb.boundIndexName != name) {
        yglBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, name);
        wvb.indexBound = 1;
        wvb.boundIndexName = name;
    }
}

// A view's row of a group: one draw of the group's kept list, which is built
// again (and handed to GL again) only when the row is not the one it came from.
void R_DrawWorldBufferView(const WorldBufferView *view) {
    WorldBufferGroup *group = &wvb.groups[view->group];
    const uint64_t *row = wvb.viewBits + view->firstWord;
    uint64_t *kept = wvb.cacheBits + group->firstWord;
    GLuint *name = &wvb.groupIndexBuffers[view->group];
    size_t bytes = sizeof(uint64_t) * group->numWords;
    if (!*name)
        yglGenBuffersARB(1, name);
    R_BindIndexBuffer(*name);
    if (!group->cacheValid || memcmp(row, kept, bytes) != 0) {
        int indexes = 0, vertexes = 0;
        for (int w = 0; w < group->numWords; w++)
            for (uint64_t bits = row[w]; bits; bits &= bits - 1) {
                const WorldBufferItem &item = wvb.items[group->firstItem + 64 * w + std::countr_zero(bits)];
                memcpy(wvb.gather + indexes, wvb.indexData + item.indexOffset / 4, sizeof(uint32_t) * item.numIndexes);
                indexes += item.numIndexes;
                vertexes += item.numVertexes;
            }
        yglBufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, (GLsizeiptrARB)(sizeof(uint32_t) * indexes), wvb.gather,
                         GL_DYNAMIC_DRAW_ARB);
        memcpy(kept, row, bytes);
        group->cachedIndexes = indexes;
        group->cachedVertexes = vertexes;
        group->cacheValid = 1;
    }
    if (group->cachedIndexes)
        yglDrawElements(GL_TRIANGLES, group->cachedIndexes, GL_UNSIGNED_INT, (const void *)0);
    backEnd.pc.vboIndexes += group->cachedIndexes;
    backEnd.pc.vboVertexes += group->cachedVertexes;
}

// The queue in ascending order, in time linear in the queue and the items: each
// item sets its bit and the bits are read back in order. An item queued twice
// (which one view does not do) leaves the queue to a comparison sort.
void R_SortWorldBufferQueue(void) {
    int count = wvb.queueCount, lowest = wvb.numItems, highest = 0;
    bool twice = false;
    for (int i = 0; i < count; i++) {
        int n = wvb.queue[i];
        uint64_t bit = uint64_t(1) << (n & 63);
        twice |= (wvb.queueMarks[n >> 6] & bit) != 0;
        wvb.queueMarks[n >> 6] |= bit;
        lowest = n < lowest ? n : lowest;
        highest = n > highest ? n : highest;
    }
    if (twice) {
        for (int i = 0; i < count; i++)
            wvb.queueMarks[wvb.queue[i] >> 6] = 0;
        std::sort(wvb.queue, wvb.queue + count);
        return;
    }
    int at = 0;
    for (int w = lowest >> 6; count && w <= highest >> 6; w++) {
        for (uint64_t bits = wvb.queueMarks[w]; bits; bits &= bits - 1)
            wvb.queue[at++] = w * 64 + std::countr_zero(bits);
        wvb.queueMarks[w] = 0;
    }
}

void R_FlushWorldBufferQueue(void) {
    if (wvb.batchView)
        R_DrawWorldBufferView(wvb.batchView);
    R_SortWorldBufferQueue();
    worldRuns.indexData = wvb.indexData;
    for (int first = 0; first < wvb.queueCount;) {
        int n = 1, runs = 1;
        while (first + n < wvb.queueCount) {
            bool breaks = wvb.queue[first + n] != wvb.queue[first + n - 1] + 1;
            if (breaks && runs == WORLD_QUEUE_SLICE)
                break;
            runs += breaks;
            n++;
        }
        R_PlanWorldBufferRuns(wvb.queue + first, n, wvb.items, &worldRuns);
        first += n;
        if (worldRuns.numRanges) {
            R_BindIndexBuffer(wvb.indexBuffer);
            for (int r = 0; r < worldRuns.numRanges; r++)
                yglDrawElements(GL_TRIANGLES, worldRuns.ranges[r].count, GL_UNSIGNED_INT,
                                (const void *)(intptr_t)worldRuns.ranges[r].offset);
        }
        if (worldRuns.numSmallIndexes) {
            if (wvb.indexBound) {
                yglBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
                wvb.indexBound = 0;
            }
            yglDrawElements(GL_TRIANGLES, worldRuns.numSmallIndexes, GL_UNSIGNED_INT, worldRuns.smallIndexes);
        }
    }
}

}  // namespace

// A world-buffer batch: the queued items drawn from the buffers with the stage's
// state in one pass (fixed function; fogged batches never get here without the
// programs).
void R_DrawWorldBufferBatch(void) {
    const Shader *shader = tess.shader;
    const ShaderStage *stage = shader->stages[0];
    GL_SetCulling(shader->cullKind);
    if (shader->polygonOffset) {
        yglEnable(GL_POLYGON_OFFSET_FILL);
        yglPolygonOffset(r_offsetfactor->value, r_offsetunits->value);
    }
    const size_t V = (size_t)wvb.numVertexes;
    GL_SelectTexture(0);
    yglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    yglEnableClientState(GL_COLOR_ARRAY);
    R_BindVertexBuffer();
    yglVertexPointer(3, GL_FLOAT, 0, (const void *)0);
    yglColorPointer(4, GL_UNSIGNED_BYTE, 0, (const void *)(12 * V));
    yglTexCoordPointer(2, GL_FLOAT, 0, (const void *)(16 * V));
    RB_BindBundleImage(&stage->bundles[0]);
    // Fog in the same pass, through the shader's program pair (the second when the
    // eye is outside the volume); the programs do the alpha test themselves.
    uint32_t state = stage->drawState;
    bool fogged = tess.fogIndex && shader->fogPass && R_WorldBufferFogReady(shader);
    if (fogged) {
        const FogParameters *fp = R_FogParameters();
        R_BindProgramNames(wvb.vertexPrograms[shader->worldVertexProgram + (fp->eyeOutsideFog ? 1 : 0)],
                           wvb.fragmentPrograms[shader->worldFragmentProgram]);
        GL_SelectTexture(2);
        GL_Bind(tr_fogImage);
        GL_SelectTexture(0);
        yglProgramLocalParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 2, fp->fogDistanceVector);
        yglProgramLocalParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 3, fp->fogDepthVector);
        yglProgramLocalParameter4fARB(GL_VERTEX_PROGRAM_ARB, 4, fp->eyeT, 0, 0, 0);
        yglProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 0, fp->fogColor);
        state &= ~GLS_ATEST_BITS;
    } else {
        R_BindProgramNames(0, 0);
    }
    GL_State(state);
    if (stage->bundles[1].images[0]) {
        GL_SelectTexture(1);
        yglEnable(GL_TEXTURE_2D);
        yglEnableClientState(GL_TEXTURE_COORD_ARRAY);
        GL_TexEnv(r_lightmap->integer ? (int)GL_REPLACE : stage->unit1Env);
        yglTexCoordPointer(2, GL_FLOAT, 0, (const void *)(24 * V));
        RB_BindBundleImage(&stage->bundles[1]);
        R_FlushWorldBufferQueue();
        yglDisableClientState(GL_TEXTURE_COORD_ARRAY);
        yglDisable(GL_TEXTURE_2D);
        GL_SelectTexture(0);
    } else {
        R_FlushWorldBufferQueue();
    }
    backEnd.pc.vboShaders++;
    for (int i = 0; i < wvb.queueCount; i++) {
        backEnd.pc.vboIndexes += wvb.items[wvb.queue[i]].numIndexes;
        backEnd.pc.vboVertexes += wvb.items[wvb.queue[i]].numVertexes;
    }
    if (fogged)
        R_BindProgramNames(0, 0);
    wvb.queueCount = 0;
    wvb.batchView = nullptr;
    tess.worldBufferBatch = 0;
    // Client arrays of the next batch point into client memory again.
    R_UnbindWorldBuffers();
    if (shader->polygonOffset)
        yglDisable(GL_POLYGON_OFFSET_FILL);
}

void R_UnbindWorldBuffers(void) {
    if (wvb.vertexBound && yglBindBufferARB)
        yglBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    if (wvb.indexBound && yglBindBufferARB)
        yglBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    wvb.vertexBound = wvb.indexBound = 0;
}
