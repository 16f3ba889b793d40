// Static world vertex buffer: the program texts of baked surfaces and the plan by
// which a queue of baked items is drawn (ranges of the index buffer for long runs
// of consecutive items, one gathered client-memory draw for the short ones).
#include "renderer/tr_world.h"

#include <stdlib.h>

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

static int R_CompareItemNumbers(const void *a, const void *b) { return *(const int *)a - *(const int *)b; }

// The queue is sorted in place. Runs of consecutive item numbers whose indexes
// add up to 256 or more become ranges of the index buffer; the items of shorter
// runs have their indexes gathered for one draw from client memory.
void R_PlanWorldBufferRuns(int *queue, int count, const WorldBufferItem *items, WorldBufferRuns *plan) {
    plan->numRanges = 0;
    plan->numSmallIndexes = 0;
    qsort(queue, count, sizeof(int), R_CompareItemNumbers);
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
