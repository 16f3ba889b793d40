// Shader evaluation over the batch in the tessellator: wave lookups, value noise,
// vertex deforms, per-stage colours and alphas, texture-coordinate generators and
// modifiers, fog coordinates and fog fading.
//
// [SECTION] waves and noise
// [SECTION] deforms
// [SECTION] colours and alphas
// [SECTION] texture coordinates
// [SECTION] fog
#include "renderer/tr_local.h"

#include <math.h>
#include <stdlib.h>

#include "core/vecmath.h"

// Turns the shared batch in tess into final positions, colours and texture coordinates, working in
// place on its arrays. The view, entity, light and fog values come from tr_shading, which must
// already describe the current entity. Deforms rewrite positions and normals, and the stage
// colours, reflections and fog coordinates read those same arrays, so R_DeformGeometry has to run
// before the two stage functions. Periodic effects look up a table at an index made from phase and
// time, and the fog coordinates serve both as a texture generator and as the input for fading
// stage colours.
ShadingInputs tr_shading;

// [SECTION] waves and noise

namespace {

// Has to stay a power of two, because NOISE_MASK is applied as a bit mask; the 0xFF in
// R_InitNoiseTables also matches exactly 256 entries.
constexpr int NOISE_SIZE = 256;
constexpr int NOISE_MASK = NOISE_SIZE - 1;
float noiseTable[NOISE_SIZE];
int   noisePerm[NOISE_SIZE];

// Time products in double precision before the truncation toward zero.
inline int WaveIndex(double value) { return (int)(int64_t)(value * FUNCTABLE_SIZE) & (FUNCTABLE_SIZE - 1); }

// Hashes four lattice coordinates to one value by chaining the permutation from d through to a.
// Each sum is masked before it indexes, which also wraps negative coordinates (-1 becomes 255), so
// the pattern repeats every 256 cells along each axis.
float LatticeValue(int a, int b, int c, int d) {
    return noiseTable[noisePerm[(a + noisePerm[(b + noisePerm[(c + noisePerm[d & NOISE_MASK]) & NOISE_MASK]) & NOISE_MASK]) &
                                NOISE_MASK]];
}

}  // namespace

// Only the five periodic shapes have a table. Any other function, noise included, ends in a drop
// error with no value to return, so callers must deal with noise first, as the waveform colour
// does, or have the parser replace it.
const float *TableForFunc(int func) {
    switch (func) {
    case GF_SIN: return tr_sinTable;
    case GF_SQUARE: return tr_squareTable;
    case GF_TRIANGLE: return tr_triangleTable;
    case GF_SAWTOOTH: return tr_sawToothTable;
    case GF_INVERSE_SAWTOOTH: return tr_inverseSawToothTable;
    default: break;
    }
    ri.Error(ERROR_DROP, "TableForFunc called with invalid function '%d' in shader '%s'", func,
             tess.shader ? tess.shader->name : "");
}

// Phase counts in cycles and adds to time times frequency: phase 0.25 with frequency 0 stays on
// the entry a quarter of the way through the table. With base 0.5 and amplitude 0.5, table values
// from -1 to 1 come out as 0 to 1.
float R_EvaluateWave(const WaveForm *wave) {
    const float *table = TableForFunc(wave->func);
    return table[WaveIndex(wave->phase + tess.batchTime * wave->frequency)] * wave->amplitude + wave->base;
}

// One random stream feeds both tables in turn, so splitting the loop in two would give different
// noise for the same seed.
void R_InitNoiseTables(void) {
    for (int i = 0; i < NOISE_SIZE; i++) {
        noiseTable[i] = (float)(rand() * (1.0 / 32767.0) * 2.0 - 1.0);
        noisePerm[i] = (int)(rand() * 255.0 / 32767.0) & 0xFF;
    }
}

float R_Noise4(float x, float y, float z, double t) {
    // Floor rather than a plain cast keeps the fractions in 0 to 1 for negative input: x = -0.25
    // gives cell -1 and fraction 0.75.
    int ix = (int)floorf(x), iy = (int)floorf(y), iz = (int)floorf(z), it = (int)floor(t);
    float fx = x - floorf(x), fy = y - floorf(y), fz = z - floorf(z);
    float ft = (float)(t - floor(t));
    float value[2];
    for (int i = 0; i < 2; i++) {
        // The bits of c pick the cube corner: bit 0 steps x, bit 1 steps y, bit 2 steps z, so
        // corner[5] is (ix+1, iy, iz+1). The blends below depend on this numbering; they reduce
        // eight corners along x, then y, then z, once for each of two neighbouring time slices.
        float corner[8];
        for (int c = 0; c < 8; c++)
            corner[c] = LatticeValue(ix + (c & 1), iy + ((c >> 1) & 1), iz + ((c >> 2) & 1), it + i);
        float x00 = corner[0] * (1 - fx) + corner[1] * fx, x10 = corner[2] * (1 - fx) + corner[3] * fx;
        float x01 = corner[4] * (1 - fx) + corner[5] * fx, x11 = corner[6] * (1 - fx) + corner[7] * fx;
        float y0 = x00 * (1 - fy) + x10 * fy, y1 = x01 * (1 - fy) + x11 * fy;
        value[i] = y0 * (1 - fz) + y1 * fz;
    }
    return value[0] * (1 - ft) + value[1] * ft;
}

// Projects a direction on the entity's three axes. There is no translation, and the result has the
// input's length only while the axes are unit length; DeformAutosprite corrects for scaled axes
// itself.
void R_WorldDirToLocal(const float *world, float *local) {
    for (int i = 0; i < 3; i++)
        local[i] = world[0] * tr_shading.axis[i][0] + world[1] * tr_shading.axis[i][1] + world[2] * tr_shading.axis[i][2];
}

// [SECTION] deforms

namespace {

void DeformWave(const DeformEntry *d) {
    const WaveForm *w = &d->deformationWave;
    // A still wave has one value for the whole batch, so the spread is ignored and all vertexes
    // move the same distance along their normals.
    if (w->frequency == 0) {
        float scale = R_EvaluateWave(w);
        for (int i = 0; i < tess.numVertexes; i++)
            for (int k = 0; k < 3; k++)
                tess.xyz[i][k] += tess.normal[i][k] * scale;
        return;
    }
    const float *table = TableForFunc(w->func);
    for (int i = 0; i < tess.numVertexes; i++) {
        const float *p = tess.xyz[i];
        // Taken before the write below, since p points into the position being changed. The spread
        // turns position into phase: with 0.01, a vertex whose coordinates sum to 50 runs half a
        // cycle ahead of one at the origin.
        double offset = (p[0] + p[1] + p[2]) * d->deformationSpread;
        float scale = table[WaveIndex(offset + w->phase + tess.batchTime * w->frequency)] * w->amplitude + w->base;
        for (int k = 0; k < 3; k++)
            tess.xyz[i][k] += tess.normal[i][k] * scale;
    }
}

// Pushes each normal by three noise samples and scales it back to unit length. Shifting x by 100
// and 200 makes the three components sample different parts of the noise field; with equal
// arguments they would all move together. Only the wave's amplitude and frequency are used.
void DeformNormals(const DeformEntry *d) {
    const WaveForm *w = &d->deformationWave;
    for (int i = 0; i < tess.numVertexes; i++) {
        float *p = tess.xyz[i], *n = tess.normal[i];
        double t = tess.batchTime * w->frequency;
        n[0] += R_Noise4(0.98f * p[0], 0.98f * p[1], 0.98f * p[2], t) * w->amplitude;
        n[1] += R_Noise4(0.98f * p[0] + 100, 0.98f * p[1], 0.98f * p[2], t) * w->amplitude;
        n[2] += R_Noise4(0.98f * p[0] + 200, 0.98f * p[1], 0.98f * p[2], t) * w->amplitude;
        float inv = Y_FastInverseSqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        n[0] *= inv;
        n[1] *= inv;
        n[2] *= inv;
    }
}

// The phase comes from the first texture coordinate, so the swelling travels along the surface's s
// direction. Time is the scene clock in milliseconds scaled to seconds, not tess.batchTime as in
// the other moving deforms.
void DeformBulge(const DeformEntry *d) {
    double now = tr_shading.sceneTimeMsec * 0.001 * d->bulgeSpeed;
    for (int i = 0; i < tess.numVertexes; i++) {
        int index = (int)(int64_t)((tess.texCoords[i][0][0] * d->bulgeWidth + now) * 162.97466f) & (FUNCTABLE_SIZE - 1);
        float scale = tr_sinTable[index] * d->bulgeHeight;
        for (int k = 0; k < 3; k++)
            tess.xyz[i][k] += tess.normal[i][k] * scale;
    }
}

void DeformMove(const DeformEntry *d) {
    const WaveForm *w = &d->deformationWave;
    const float *table = TableForFunc(w->func);
    float scale = table[WaveIndex(w->phase + tess.batchTime * w->frequency)] * w->amplitude + w->base;
    for (int i = 0; i < tess.numVertexes; i++)
        for (int k = 0; k < 3; k++)
            tess.xyz[i][k] += d->moveVector[k] * scale;
}

// Gives a view axis (0 forward, 1 left, 2 up, as the callers use them) in the space of the batch's
// positions: unchanged for the world or without an entity, rotated into entity space otherwise.
void ViewVector(int row, float *out) {
    if (!tr_shading.hasEntity || tr_shading.isWorld) {
        for (int k = 0; k < 3; k++)
            out[k] = tr_shading.viewAxis[row][k];
    } else {
        R_WorldDirToLocal(tr_shading.viewAxis[row], out);
    }
}

// Expects quads of four vertexes and six indexes, for example 8 and 12. A mismatch only warns; the
// callers' loops then ignore an incomplete last group. Both texts need one %s for the shader name.
void AutospriteChecks(const char *vertexText, const char *indexText) {
    if (tess.numVertexes & 3)
        ri.Print(PRINT_WARNING, vertexText, tess.shader->name);
    if (tess.numIndexes != (tess.numVertexes >> 2) * 6)
        ri.Print(PRINT_WARNING, indexText, tess.shader->name);
}

// Replaces each group of four vertexes with a square facing the viewer, in the colour of the
// group's first vertex. The batch is emptied and refilled through RB_StampQuad, so positions and
// colours are copied out first; the static copies make this non-reentrant.
void DeformAutosprite(void) {
    AutospriteChecks("Autosprite shader %s had odd vertex count\n", "Autosprite shader %s had odd index count\n");
    int oldVertexes = tess.numVertexes;
    // The batch is rebuilt from copies of the groups' first vertex data.
    static float xyz[SHADER_MAX_VERTEXES][3];
    static byte color[SHADER_MAX_VERTEXES][4];
    for (int i = 0; i < oldVertexes; i++) {
        memcpy(xyz[i], tess.xyz[i], sizeof(xyz[i]));
        memcpy(color[i], tess.surfaceColors[i], 4);
    }
    tess.numVertexes = tess.numIndexes = 0;
    float leftDir[3], upDir[3];
    ViewVector(1, leftDir);
    ViewVector(2, upDir);
    for (int i = 0; i + 3 < oldVertexes; i += 4) {
        float mid[3];
        for (int k = 0; k < 3; k++)
            mid[k] = (xyz[i][k] + xyz[i + 1][k] + xyz[i + 2][k] + xyz[i + 3][k]) * 0.25f;
        float delta[3] = {xyz[i][0] - mid[0], xyz[i][1] - mid[1], xyz[i][2] - mid[2]};
        // Centre-to-corner distance times 0.707 is half the side of a square: a corner at (8, 8)
        // lies 11.31 away and gives 8.
        float radius = Vec3_Length(delta) * 0.707f;
        float left[3], up[3];
        for (int k = 0; k < 3; k++) {
            left[k] = leftDir[k] * radius;
            up[k] = upDir[k] * radius;
        }
        if (tr_shading.isMirror)
            for (float &f : left)
                f = -f;
        // Projecting on axes of length 2 made left and up twice as long, and dividing by that
        // length undoes it. The length of axis 0 stands for all three, and a zero length shrinks
        // the quad to a point.
        if (tr_shading.hasEntity && tr_shading.nonNormalizedAxes) {
            float len = tr_shading.entityAxis0Length;
            float inv = len ? 1.0f / len : 0.0f;
            for (int k = 0; k < 3; k++) {
                left[k] *= inv;
                up[k] *= inv;
            }
        }
        RB_StampQuad(mid, left, up, color[i], 0, 0, 1, 1);
    }
}

// Turns each quad around its long axis only, as a beam or flame needs. The two shortest of the six
// vertex pairs are taken as the ends, their midpoints give the axis, and each end is laid out
// again at right angles to both axis and view, keeping its own length.
void DeformAutosprite2(void) {
    AutospriteChecks("Autosprite2 shader %s had odd vertex count\n", "Autosprite2 shader %s had odd index count\n");
    static const int edgeVerts[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    float forward[3];
    ViewVector(0, forward);
    for (int i = 0; i + 3 < tess.numVertexes; i += 4) {
        // Squared lengths, shortest first. A 2 by 10 quad gives 4, 4, 100, 100, 104 and 104, so
        // the two ends win; the second 4 is not below the first and lands in slot 1.
        float lengths[2] = {999999, 999999};
        int nums[2] = {0, 0};
        for (int j = 0; j < 6; j++) {
            const float *a = tess.xyz[i + edgeVerts[j][0]], *b = tess.xyz[i + edgeVerts[j][1]];
            float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
            float l = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            if (l < lengths[0]) {
                nums[1] = nums[0];
                lengths[1] = lengths[0];
                nums[0] = j;
                lengths[0] = l;
            } else if (l < lengths[1]) {
                nums[1] = j;
                lengths[1] = l;
            }
        }
        float mid[2][3];
        for (int j = 0; j < 2; j++) {
            const float *a = tess.xyz[i + edgeVerts[nums[j]][0]], *b = tess.xyz[i + edgeVerts[nums[j]][1]];
            for (int k = 0; k < 3; k++)
                mid[j][k] = 0.5f * (a[k] + b[k]);
        }
        float major[3] = {mid[1][0] - mid[0][0], mid[1][1] - mid[0][1], mid[1][2] - mid[0][2]};
        float minor[3];
        Vec3_Cross(major, forward, minor);
        Vec3_Normalize(minor);
        // The group's six indexes sit at the same place as its vertexes.
        int firstIndex = (i / 4) * 6;
        for (int j = 0; j < 2; j++) {
            int v1 = i + edgeVerts[nums[j]][0], v2 = i + edgeVerts[nums[j]][1];
            float h = sqrtf(lengths[j]) * 0.5f;
            // Whether the triangles run from v1 straight to v2 decides which side v1 goes to.
            // Without this the rebuilt quad could have its winding reversed and be culled.
            bool consecutive = false;
            for (int k = 0; k < 5 && firstIndex + k + 1 < tess.numIndexes; k++)
                if ((int)tess.indexes[firstIndex + k] == v1 && (int)tess.indexes[firstIndex + k + 1] == v2)
                    consecutive = true;
            float sign = consecutive ? -1.0f : 1.0f;
            for (int k = 0; k < 3; k++) {
                tess.xyz[v1][k] = mid[j][k] + sign * minor[k] * h;
                tess.xyz[v2][k] = mid[j][k] - sign * minor[k] * h;
            }
        }
    }
}

// Uses the first four vertexes as a name plate: their centre, half their height in z and the first
// normal place the text, and then the whole batch is replaced by one quad per visible character.
// All of that must be read before the counts are cleared.
void DeformText(const char *text) {
    if (tess.numVertexes < 4)
        return;
    float top = -99999, bottom = 99999, mid[3] = {0, 0, 0};
    for (int i = 0; i < 4; i++) {
        float z = tess.xyz[i][2];
        if (z > top)
            top = z;
        if (z < bottom)
            bottom = z;
        for (int k = 0; k < 3; k++)
            mid[k] += tess.xyz[i][k] * 0.25f;
    }
    float height = (top - bottom) * 0.5f;
    float width[3] = {tess.normal[0][1] * 0.75f * height, -tess.normal[0][0] * 0.75f * height, 0};
    float vertical[3] = {0, 0, height};
    tess.numVertexes = tess.numIndexes = 0;
    int length = (int)strnlen(text, 32);
    // Starts half the text's width to one side and steps back by two half-widths per character,
    // which centres the line: three characters sit at +2, 0 and -2 widths. At most 32 characters
    // are read, so a full buffer needs no terminator.
    float origin[3] = {mid[0] + width[0] * (length - 1), mid[1] + width[1] * (length - 1), mid[2]};
    static const byte white[4] = {255, 255, 255, 255};
    for (int i = 0; i < length; i++) {
        int ch = (byte)text[i];
        if (ch != ' ') {
            // The font image is a 16 by 16 grid indexed by character code: 'A' is 65, so column 1
            // and row 4, at 0.0625 and 0.25. Spaces only advance the origin.
            float col = (ch & 15) * 0.0625f, row = (ch >> 4) * 0.0625f;
            RB_StampQuad(origin, width, vertical, white, col, row, col + 0.0625f, row + 0.0625f);
        }
        for (int k = 0; k < 3; k++)
            origin[k] -= 2 * width[k];
    }
}

}  // namespace

// Deforms run in script order and each one sees the result of those before it. The autosprite and
// text kinds rebuild the batch, so the vertex count can differ afterwards. Unknown kinds are
// passed over.
void R_DeformGeometry(void) {
    const Shader *sh = tess.shader;
    for (int i = 0; i < sh->numDeforms; i++) {
        const DeformEntry *d = &sh->deforms[i];
        switch (d->kind) {
        case DEFORM_NONE: break;
        case DEFORM_WAVE: DeformWave(d); break;
        case DEFORM_NORMALS: DeformNormals(d); break;
        case DEFORM_BULGE: DeformBulge(d); break;
        case DEFORM_MOVE: DeformMove(d); break;
        case DEFORM_PROJECTION_SHADOW: RB_FlattenToShadowPlane(); break;
        case DEFORM_AUTOSPRITE: DeformAutosprite(); break;
        case DEFORM_AUTOSPRITE2: DeformAutosprite2(); break;
        default:
            if (d->kind >= DEFORM_TEXT0 && d->kind <= DEFORM_TEXT7)
                DeformText(tr_shading.text[d->kind - DEFORM_TEXT0]);
            break;
        }
    }
}

// [SECTION] colours and alphas

void R_DiffuseLightingColors(byte (*colors)[4]) {
    const float *light = tr_shading.lightDir;
    for (int i = 0; i < tess.numVertexes; i++) {
        const float *n = tess.normal[i];
        float incoming = n[0] * light[0] + n[1] * light[1] + n[2] * light[2];
        // Surfaces turned away from the light get the prepared ambient bytes, alpha included. The
        // others add the directed part: ambient 40, directed 150 and a cosine of 0.5 make 115, cut
        // at 255 since a larger value would wrap in a byte.
        if (incoming <= 0) {
            memcpy(colors[i], tr_shading.ambientLightBytes, 4);
            continue;
        }
        for (int k = 0; k < 3; k++) {
            int v = (int)(tr_shading.ambientLight[k] + incoming * tr_shading.directedLight[k]);
            colors[i][k] = (byte)(v > 255 ? 255 : v);
        }
        colors[i][3] = 255;
    }
}

namespace {

// Writes alpha only, so the colour step's rgb survives. A light at a fixed point in the batch's
// own space is mirrored about the normal and compared with the direction to the viewer; the cosine
// is raised to the fourth power, so 0.8 becomes 0.4096 and alpha 104.
void R_SpecularAlphas(byte (*colors)[4]) {
    const float light[3] = {-960, 1980, 96};
    for (int i = 0; i < tess.numVertexes; i++) {
        const float *v = tess.xyz[i], *n = tess.normal[i];
        float l[3] = {light[0] - v[0], light[1] - v[1], light[2] - v[2]};
        float inv = Y_FastInverseSqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
        for (float &f : l)
            f *= inv;
        float d = n[0] * l[0] + n[1] * l[1] + n[2] * l[2];
        float r[3] = {n[0] * 2 * d - l[0], n[1] * 2 * d - l[1], n[2] * 2 * d - l[2]};
        float view[3] = {tr_shading.viewOrigin[0] - v[0], tr_shading.viewOrigin[1] - v[1], tr_shading.viewOrigin[2] - v[2]};
        float ilength = Y_FastInverseSqrt(view[0] * view[0] + view[1] * view[1] + view[2] * view[2]);
        float lv = (r[0] * view[0] + r[1] * view[1] + r[2] * view[2]) * ilength;
        int b;
        if (lv < 0) {
            b = 0;
        } else {
            lv = lv * lv;
            lv = lv * lv;
            b = (int)(lv * 255);
            if (b > 255)
                b = 255;
        }
        colors[i][3] = (byte)b;
    }
}

// Scales channels first to last by what the fog leaves visible: coverage 0.25 turns 200 into 150.
// The three exported functions differ only in that channel range.
void R_FogFade(byte (*colors)[4], const float (*st)[2], int count, int first, int last) {
    for (int i = 0; i < count; i++) {
        float f = 1.0f - R_FogCoverage(st[i][0], st[i][1]);
        for (int k = first; k <= last; k++)
            colors[i][k] = (byte)(int)(colors[i][k] * f);
    }
}

}  // namespace

void R_FogFadeColors(byte (*colors)[4], const float (*st)[2], int count) { R_FogFade(colors, st, count, 0, 2); }
void R_FogFadeColorsAndAlphas(byte (*colors)[4], const float (*st)[2], int count) { R_FogFade(colors, st, count, 0, 3); }
void R_FogFadeAlphas(byte (*colors)[4], const float (*st)[2], int count) { R_FogFade(colors, st, count, 3, 3); }

// Three steps whose order matters: rgbGen fills the colours and often alpha too, alphaGen then
// replaces alpha where needed, and fog fading scales the result. Alpha cases that skip their loop
// rely on what the colour step has just written.
void R_ComputeStageColors(const ShaderStage *stage) {
    byte (*c)[4] = tess.colors;
    const int n = tess.numVertexes;
    const float light = tr_lightScale;
    switch (stage->rgbGen) {
    case CGEN_IDENTITY:
        memset(c, 255, (size_t)n * 4);
        break;
    case CGEN_ENTITY:
        if (tr_shading.hasEntity)
            for (int i = 0; i < n; i++)
                memcpy(c[i], tr_shading.shaderRGBA, 4);
        break;
    case CGEN_ONE_MINUS_ENTITY:
        if (tr_shading.hasEntity)
            for (int i = 0; i < n; i++)
                for (int k = 0; k < 4; k++)
                    c[i][k] = (byte)~tr_shading.shaderRGBA[k];
        break;
    case CGEN_EXACT_VERTEX:
        memcpy(c, tess.surfaceColors, (size_t)n * 4);
        break;
    case CGEN_VERTEX:
        if (light == 1.0f) {
            memcpy(c, tess.surfaceColors, (size_t)n * 4);
        } else {
            // The light scale applies to colour only; scaling alpha as well would change how the
            // surface blends.
            for (int i = 0; i < n; i++) {
                for (int k = 0; k < 3; k++)
                    c[i][k] = (byte)(int)(tess.surfaceColors[i][k] * light);
                c[i][3] = tess.surfaceColors[i][3];
            }
        }
        break;
    case CGEN_ONE_MINUS_VERTEX:
        for (int i = 0; i < n; i++)
            for (int k = 0; k < 3; k++)
                c[i][k] = (byte)(light == 1.0f ? 255 - tess.surfaceColors[i][k]
                                               : (int)((255 - tess.surfaceColors[i][k]) * light));
        break;
    case CGEN_WAVEFORM: {
        const WaveForm *w = &stage->rgbGenWave;
        float g;
        // Noise has no table, so it must be caught before R_EvaluateWave. Here the phase is added
        // to time before the frequency multiplies, unlike in table waves, and the light scale is
        // not applied.
        if (w->func == GF_NOISE)
            g = R_Noise4(0, 0, 0, (tess.batchTime + w->phase) * w->frequency) * w->amplitude + w->base;
        else
            g = R_EvaluateWave(w) * light;
        int v = (int)(g * 255);
        v = v < 0 ? 0 : v > 255 ? 255 : v;
        for (int i = 0; i < n; i++) {
            c[i][0] = c[i][1] = c[i][2] = (byte)v;
            c[i][3] = 255;
        }
        break;
    }
    case CGEN_LIGHTING_DIFFUSE:
        R_DiffuseLightingColors(c);
        break;
    case CGEN_FOG:
        if (tr_shading.fog)
            for (int i = 0; i < n; i++)
                memcpy(c[i], tr_shading.fog->colorInt, 4);
        break;
    case CGEN_CONST:
        for (int i = 0; i < n; i++)
            memcpy(c[i], stage->constRGBA, 4);
        break;
    default:
        // Fills all four bytes with the light scale, alpha too; AGEN_IDENTITY below puts alpha
        // back to 255.
        memset(c, tr_lightScaleByte, (size_t)n * 4);
        break;
    }

    switch (stage->alphaGen) {
    case AGEN_IDENTITY:
        if (stage->rgbGen != CGEN_IDENTITY && !(stage->rgbGen == CGEN_VERTEX && light == 1.0f))
            for (int i = 0; i < n; i++)
                c[i][3] = 255;
        break;
    case AGEN_SKIP:
        break;
    case AGEN_ENTITY:
        if (tr_shading.hasEntity)
            for (int i = 0; i < n; i++)
                c[i][3] = tr_shading.shaderRGBA[3];
        break;
    case AGEN_ONE_MINUS_ENTITY:
        if (tr_shading.hasEntity)
            for (int i = 0; i < n; i++)
                c[i][3] = (byte)(255 - tr_shading.shaderRGBA[3]);
        break;
    case AGEN_VERTEX:
        if (stage->rgbGen != CGEN_VERTEX)
            for (int i = 0; i < n; i++)
                c[i][3] = tess.surfaceColors[i][3];
        break;
    case AGEN_ONE_MINUS_VERTEX:
        for (int i = 0; i < n; i++)
            c[i][3] = (byte)(255 - tess.surfaceColors[i][3]);
        break;
    case AGEN_LIGHTING_SPECULAR:
        R_SpecularAlphas(c);
        break;
    case AGEN_WAVEFORM: {
        float a = R_EvaluateWave(&stage->alphaGenWave);
        a = a < 0 ? 0 : a > 1 ? 1 : a;
        for (int i = 0; i < n; i++)
            c[i][3] = (byte)(int)(a * 255);
        break;
    }
    case AGEN_PORTAL:
        for (int i = 0; i < n; i++) {
            float v[3] = {tess.xyz[i][0] - tr_shading.viewOrigin[0], tess.xyz[i][1] - tr_shading.viewOrigin[1],
                          tess.xyz[i][2] - tr_shading.viewOrigin[2]};
            // Fades in with distance from the viewer: with a range of 256, a vertex 128 away gets
            // 127, and anything beyond the range gets 255.
            float d = Vec3_Length(v) / tess.shader->portalAlphaRange;
            c[i][3] = d < 0 ? 0 : d > 1 ? 255 : (byte)(int)(d * 255);
        }
        break;
    case AGEN_CONST:
        if (stage->rgbGen != CGEN_CONST)
            for (int i = 0; i < n; i++)
                c[i][3] = stage->constRGBA[3];
        break;
    default:
        break;
    }

    // Runs last because it scales finished colours. The coordinates are computed here from the
    // deformed positions, and fogAdjust says which channels have to fade for the stage's blend
    // mode.
    if (tess.fogIndex && stage->fogAdjust && tr_shading.fog) {
        static float st[SHADER_MAX_VERTEXES][2];
        R_FogTexCoords(st);
        if (stage->fogAdjust == ACFF_MODULATE_RGB)
            R_FogFadeColors(c, st, n);
        else if (stage->fogAdjust == ACFF_MODULATE_RGBA)
            R_FogFadeColorsAndAlphas(c, st, n);
        else if (stage->fogAdjust == ACFF_MODULATE_ALPHA)
            R_FogFadeAlphas(c, st, n);
    }
}

// [SECTION] texture coordinates

namespace {

// Reflects the direction to the viewer about the normal and maps two components from -1..1 to
// 0..1: r[1] = 0.5 gives s = 0.75. The t axis is flipped.
void R_EnvironmentTexCoords(float (*st)[2]) {
    for (int i = 0; i < tess.numVertexes; i++) {
        const float *v = tess.xyz[i], *n = tess.normal[i];
        float view[3] = {tr_shading.viewOrigin[0] - v[0], tr_shading.viewOrigin[1] - v[1], tr_shading.viewOrigin[2] - v[2]};
        float inv = Y_FastInverseSqrt(view[0] * view[0] + view[1] * view[1] + view[2] * view[2]);
        for (float &f : view)
            f *= inv;
        float d = n[0] * view[0] + n[1] * view[1] + n[2] * view[2];
        float r[3] = {n[0] * 2 * d - view[0], n[1] * 2 * d - view[1], n[2] * 2 * d - view[2]};
        st[i][0] = 0.5f + r[1] * 0.5f;
        st[i][1] = 0.5f - r[2] * 0.5f;
    }
}

void NormalisedToward(const float *target, const float *v, float *out) {
    for (int k = 0; k < 3; k++)
        out[k] = target[k] - v[k];
    float inv = Y_FastInverseSqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    for (int k = 0; k < 3; k++)
        out[k] *= inv;
}

// Applies only to an entity with the tested renderfx bit; everything else gets the ordinary
// environment mapping. A screen-mapped image in the first scene of a frame uses the same
// reflection with both signs reversed.
void R_FirstPersonEnvironmentTexCoords(float (*st)[2], const StageTexture *bundle) {
    if (!tr_shading.hasEntity || !(tr_shading.renderfx & 0x4)) {
        R_EnvironmentTexCoords(st);
        return;
    }
    bool screen = bundle->screenMapped && tr_shading.frameSceneNum == 1;
    for (int i = 0; i < tess.numVertexes; i++) {
        const float *v = tess.xyz[i], *n = tess.normal[i];
        float view[3];
        NormalisedToward(tr_shading.viewOrigin, v, view);
        float d = n[0] * view[0] + n[1] * view[1] + n[2] * view[2];
        if (screen) {
            float r[3] = {n[0] * 2 * d - view[0], n[1] * 2 * d - view[1], n[2] * 2 * d - view[2]};
            st[i][0] = 0.5f - r[1] * 0.5f;
            st[i][1] = 0.5f + r[2] * 0.5f;
            continue;
        }
        float ou[3], a1[3], a2[3];
        NormalisedToward(tr_shading.origin, v, ou);
        NormalisedToward(tr_shading.axis[1], v, a1);
        NormalisedToward(tr_shading.axis[2], v, a2);
        st[i][0] = (2 * d * n[1] + 4 * a1[1] - view[1] - 5 * ou[1] + 1) * 0.33f;
        st[i][1] = (1 - (2 * d * n[2] + 4 * a2[2] - view[2] - 5 * ou[2])) * 0.33f;
    }
}

// Treats the pair as a row vector times m, plus t. Both old values are saved first, since each
// output needs both of them.
void R_ApplyTransform(float (*st)[2], const float m[2][2], const float *t) {
    for (int i = 0; i < tess.numVertexes; i++) {
        float s = st[i][0], u = st[i][1];
        st[i][0] = s * m[0][0] + u * m[1][0] + t[0];
        st[i][1] = s * m[0][1] + u * m[1][1] + t[1];
    }
}

void R_ApplyTexMod(float (*st)[2], const TexMod *mod) {
    const double time = tess.batchTime;
    switch (mod->kind) {
    case TMOD_TRANSFORM:
        R_ApplyTransform(st, mod->matrix, mod->translate);
        break;
    case TMOD_TURBULENT: {
        const WaveForm *w = &mod->wave;
        // The shift depends on vertex position rather than on the incoming coordinate, one cycle
        // per 1024 units, so neighbouring surfaces ripple together. The sine table is fixed; the
        // wave's function and base are not used.
        double now = w->phase + time * w->frequency;
        for (int i = 0; i < tess.numVertexes; i++) {
            const float *p = tess.xyz[i];
            st[i][0] += tr_sinTable[WaveIndex((p[0] + p[2]) * (1.0 / 1024) + now)] * w->amplitude;
            st[i][1] += tr_sinTable[WaveIndex(p[1] * (1.0 / 1024) + now)] * w->amplitude;
        }
        break;
    }
    case TMOD_SCROLL:
    case TMOD_ENTITY_TRANSLATE: {
        const float *scroll = mod->kind == TMOD_SCROLL ? mod->scroll : tr_shading.shaderTexCoord;
        double s = scroll[0] * time, t = scroll[1] * time;
        // Only the fraction of the scroll is added, which keeps coordinates small and precise
        // after long running times: speed 0.1 at time 25 gives 2.5 and adds 0.5, and -2.3 adds
        // 0.7. This relies on the texture repeating.
        float fs = (float)(s - floor(s)), ft = (float)(t - floor(t));
        for (int i = 0; i < tess.numVertexes; i++) {
            st[i][0] += fs;
            st[i][1] += ft;
        }
        break;
    }
    case TMOD_SCALE:
        for (int i = 0; i < tess.numVertexes; i++) {
            st[i][0] *= mod->scale[0];
            st[i][1] *= mod->scale[1];
        }
        break;
    case TMOD_STRETCH: {
        float p = 1.0f / R_EvaluateWave(&mod->wave);
        const float m[2][2] = {{p, 0}, {0, p}};
        // Keeps the texture centre fixed: with p = 2 the offset is -0.5, so 0.5 maps to 1 - 0.5 =
        // 0.5.
        const float t[2] = {(1 - p) * 0.5f, (1 - p) * 0.5f};
        R_ApplyTransform(st, m, t);
        break;
    }
    case TMOD_ROTATE: {
        // Converts degrees to table steps, 1024 per turn, and reads the cosine a quarter turn (256
        // steps) further on in the sine table. Both numbers have to change if the table size does.
        // The offsets below keep (0.5, 0.5) in place.
        int i = (int)(int64_t)((1024.0f / 360.0f) * time * -mod->rotateSpeed);
        float sn = tr_sinTable[i & (FUNCTABLE_SIZE - 1)], cs = tr_sinTable[(i + 256) & (FUNCTABLE_SIZE - 1)];
        const float m[2][2] = {{cs, sn}, {-sn, cs}};
        const float t[2] = {0.5f * (1 + sn - cs), 0.5f * (1 - sn - cs)};
        R_ApplyTransform(st, m, t);
        break;
    }
    default:
        ri.Error(ERROR_DROP, "ERROR: unknown texmod '%d' in shader '%s'", mod->kind, tess.shader->name);
    }
}

}  // namespace

void R_ComputeStageTexCoords(const ShaderStage *stage) {
    for (int b = 0; b < NUM_TEXTURE_BUNDLES; b++) {
        const StageTexture *bundle = &stage->bundles[b];
        float (*st)[2] = tess.stageTexCoords[b];
        const int n = tess.numVertexes;
        switch (bundle->tcGen) {
        // Leaves the function, not just this bundle, so bundles have to be filled from 0 upward
        // without gaps.
        case TCGEN_BAD: return;
        case TCGEN_IDENTITY: memset(st, 0, sizeof(float) * 2 * (size_t)n); break;
        case TCGEN_LIGHTMAP:
            for (int i = 0; i < n; i++) {
                st[i][0] = tess.texCoords[i][1][0];
                st[i][1] = tess.texCoords[i][1][1];
            }
            break;
        case TCGEN_TEXTURE:
            for (int i = 0; i < n; i++) {
                st[i][0] = tess.texCoords[i][0][0];
                st[i][1] = tess.texCoords[i][0][1];
            }
            break;
        case TCGEN_ENVIRONMENT_MAPPED: R_EnvironmentTexCoords(st); break;
        case TCGEN_ENVIRONMENT_MAPPED_FP: R_FirstPersonEnvironmentTexCoords(st, bundle); break;
        case TCGEN_FOG: R_FogTexCoords(st); break;
        case TCGEN_VECTOR:
            for (int i = 0; i < n; i++) {
                const float *p = tess.xyz[i];
                st[i][0] = p[0] * bundle->genVectors[0][0] + p[1] * bundle->genVectors[0][1] + p[2] * bundle->genVectors[0][2];
                st[i][1] = p[0] * bundle->genVectors[1][0] + p[1] * bundle->genVectors[1][1] + p[2] * bundle->genVectors[1][2];
            }
            break;
        default: break;
        }
        // Modifiers apply in list order, each to the previous result: 0.5 scaled by 2 and scrolled
        // by 0.25 gives 1.25, while the reverse order gives 1.5. A TMOD_NONE entry ends the list
        // early and must not reach R_ApplyTexMod, which treats it as an error.
        for (int m = 0; m < bundle->tcModCount && bundle->tcModList; m++) {
            if (bundle->tcModList[m].kind == TMOD_NONE)
                break;
            R_ApplyTexMod(st, &bundle->tcModList[m]);
        }
        // Moves the coordinates into this shader's part of a merged lightmap image. It comes after
        // the modifiers so that they still work on the 0..1 range; coordinates generated by
        // TCGEN_LIGHTMAP are left as they are.
        if (r_mergeLightmaps->integer && bundle->lightmapped && bundle->tcGen != TCGEN_LIGHTMAP)
            for (int i = 0; i < n; i++) {
                st[i][0] = st[i][0] * tr_shaders.lightmapScale[0] + tess.shader->lightmapOffset[0];
                st[i][1] = st[i][1] * tr_shaders.lightmapScale[1] + tess.shader->lightmapOffset[1];
            }
    }
}

// [SECTION] fog

const FogParameters *R_FogParameters(void) {
    // One shared record, overwritten by the next call, so callers must use it before asking again.
    // Without fog it comes back zeroed rather than null.
    static FogParameters p;
    const ShaderFog *fog = tr_shading.fog;
    memset(&p, 0, sizeof(p));
    if (!fog)
        return &p;
    const float *m = tr_shading.modelMatrix;
    float local[3] = {tr_shading.origin[0] - tr_shading.viewPosition[0], tr_shading.origin[1] - tr_shading.viewPosition[1],
                      tr_shading.origin[2] - tr_shading.viewPosition[2]};
    // The third row of the model matrix, negated, measures distance in front of the viewer. Scaled
    // by tcScale, it lets a dot product with a vertex give the fog s coordinate directly.
    p.fogDistanceVector[0] = -m[2] * fog->tcScale;
    p.fogDistanceVector[1] = -m[6] * fog->tcScale;
    p.fogDistanceVector[2] = -m[10] * fog->tcScale;
    p.fogDistanceVector[3] = (local[0] * tr_shading.viewAxis[0][0] + local[1] * tr_shading.viewAxis[0][1] +
                              local[2] * tr_shading.viewAxis[0][2]) * fog->tcScale + 1.0f / 512;
    if (fog->hasSurface) {
        const float *n = fog->surface;
        // Brings the fog plane into entity space, so that depth below the surface is also one dot
        // product per vertex. eyeT is the viewer's own depth, negative when the viewer is outside.
        for (int i = 0; i < 3; i++)
            p.fogDepthVector[i] = tr_shading.axis[i][0] * n[0] + tr_shading.axis[i][1] * n[1] + tr_shading.axis[i][2] * n[2];
        p.fogDepthVector[3] = tr_shading.origin[0] * n[0] + tr_shading.origin[1] * n[1] + tr_shading.origin[2] * n[2] - n[3];
        p.eyeT = tr_shading.viewOrigin[0] * p.fogDepthVector[0] + tr_shading.viewOrigin[1] * p.fogDepthVector[1] +
                 tr_shading.viewOrigin[2] * p.fogDepthVector[2] + p.fogDepthVector[3];
        p.eyeOutsideFog = p.eyeT < 0;
    } else {
        // Fog without a surface plane counts the viewer as inside. The depth vector stays zero, so
        // each vertex has depth 0 and takes the inside value 31/32 in R_FogTexCoords.
        p.eyeT = 1;
    }
    p.fogColor = fog->color;
    return &p;
}

void R_FogTexCoords(float (*st)[2]) {
    const FogParameters *p = R_FogParameters();
    for (int i = 0; i < tess.numVertexes; i++) {
        const float *v = tess.xyz[i];
        float s = v[0] * p->fogDistanceVector[0] + v[1] * p->fogDistanceVector[1] + v[2] * p->fogDistanceVector[2] +
                  p->fogDistanceVector[3];
        float t = v[0] * p->fogDepthVector[0] + v[1] * p->fogDepthVector[1] + v[2] * p->fogDepthVector[2] +
                  p->fogDepthVector[3];
        // From outside, t grows with the share of the view ray that lies in fog: eye at -100 and
        // vertex at 100 give 1/32 + 30/32 * 0.5 = 0.5. Vertexes less than 1 deep take the low
        // edge, and the divisor stays positive since t is at least 1 and eyeT below 0. From inside
        // only the two edge values occur.
        if (p->eyeOutsideFog)
            t = t < 1.0f ? 1.0f / 32 : 1.0f / 32 + 30.0f / 32 * t / (t - p->eyeT);
        else
            t = t < 0 ? 1.0f / 32 : 31.0f / 32;
        st[i][0] = s;
        st[i][1] = t;
    }
}
