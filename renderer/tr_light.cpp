// Entity lighting: once per scene an entity takes ambient and directed colour and
// a light direction from the world's light grid (or fixed values without one),
// plus the scene's dynamic lights; the same grid answers point queries.
#include "renderer/tr_model.h"

#include <math.h>

// Works out how entities and points are lit from a grid of stored light samples and the scene's
// dynamic lights. R_SampleGrid blends the samples around a position, and the entity functions and
// the point query build on it. R_LightEntity adds the dynamic lights, limits the ambient part and
// turns the light direction into the entity's own axes, once per entity until its flag is cleared.
// R_DlightsToLocal separately moves dynamic lights into a given orientation.
LightGrid tr_lightGrid;

namespace {

// The grid sample at a point: ambient, directed and a world-space direction
// (not normalised). False when there is no grid.
bool R_SampleGrid(const float point[3], float ambient[3], float directed[3], float direction[3]) {
    const LightGrid *g = &tr_lightGrid;
    if (!g->data || g->bounds[0] < 1 || g->bounds[1] < 1 || g->bounds[2] < 1)
        return false;
    int pos[3];
    float frac[3];
    for (int i = 0; i < 3; i++) {
        // Position in cells: with an origin of 0 and cells of 64 units, 100 gives 1.5625, which is
        // cell 1 and fraction 0.5625.
        float v = (point[i] - g->origin[i]) * g->inverseSize[i];
        float cell = floorf(v);
        frac[i] = v - cell;
        // Compared as floats first: a light origin far outside (or not a number)
        // would not fit an int.
        int p;
        // Written as a negated test so that a value that is not a number also ends up at 0.
        if (!(cell >= 0))
            p = 0;
        else if (cell > (float)(g->bounds[i] - 1))
            p = g->bounds[i] - 1;
        else
            p = (int)cell;
        if (!(frac[i] >= 0 && frac[i] <= 1))
            frac[i] = 0;
        pos[i] = p;
    }
    for (int i = 0; i < 3; i++)
        ambient[i] = directed[i] = direction[i] = 0;
    // Each sample takes 8 bytes and x varies fastest. Bounds of 4 by 3 by any height give steps of
    // 8, 32 and 96 bytes.
    const int step[3] = {8, 8 * g->bounds[0], 8 * g->bounds[0] * g->bounds[1]};
    const byte *base = g->data + pos[0] * step[0] + pos[1] * step[1] + pos[2] * step[2];
    float total = 0;
    // Each bit of corner picks the lower or upper neighbour on one axis: corner 5 is the upper one
    // in x and z and the lower in y. The weight is the product of the three fractions.
    for (int corner = 0; corner < 8; corner++) {
        float factor = 1;
        const byte *data = base;
        bool skip = false;
        for (int j = 0; j < 3; j++) {
            if (corner & (1 << j)) {
                // There is no sample beyond the last one, so this corner is left out and its
                // weight is missing from total.
                if (pos[j] + 1 > g->bounds[j] - 1) {
                    skip = true;
                    break;
                }
                factor *= frac[j];
                data += step[j];
            } else {
                factor *= 1 - frac[j];
            }
        }
        // A sample with black ambient carries no light data and does not count towards the blend.
        if (skip || !(data[0] + data[1] + data[2]))
            continue;
        total += factor;
        for (int i = 0; i < 3; i++) {
            ambient[i] += factor * data[i];
            directed[i] += factor * data[3 + i];
        }
        // The two direction bytes divide a turn into 256 steps, and times 4 they index the sine
        // table. An offset of 256 entries is a quarter turn and gives the cosine; the mask wraps
        // it. A first byte of 64 gives index 256, so the direction lies almost level.
        int a = data[6] * 4, b = data[7] * 4;
        float sinA = tr_sinTable[a & (FUNCTABLE_SIZE - 1)], cosA = tr_sinTable[(a + 256) & (FUNCTABLE_SIZE - 1)];
        float sinB = tr_sinTable[b & (FUNCTABLE_SIZE - 1)], cosB = tr_sinTable[(b + 256) & (FUNCTABLE_SIZE - 1)];
        direction[0] += factor * cosB * sinA;
        direction[1] += factor * sinB * sinA;
        direction[2] += factor * cosA;
    }
    // Makes up for left-out corners: an ambient sum of 40 with a total weight of 0.5 becomes 80.
    // The direction is not divided because the callers normalise it.
    if (total > 0 && total < 0.99f) {
        for (int i = 0; i < 3; i++) {
            ambient[i] /= total;
            directed[i] /= total;
        }
    }
    for (int i = 0; i < 3; i++) {
        ambient[i] *= r_ambientScale->value;
        directed[i] *= r_directedScale->value;
    }
    return true;
}

const float *R_EntityLightOrigin(const SceneEntity *ent) {
    return (ent->e.renderFlags & RF_LIGHTING_ORIGIN) ? ent->e.lightOrigin : ent->e.origin;
}

}  // namespace

// Stores the direction in world space, whereas R_LightEntity stores it along the entity's axes.
// Without a grid the entity is left unchanged.
void R_LightFromGrid(SceneEntity *ent) {
    float direction[3];
    if (!R_SampleGrid(R_EntityLightOrigin(ent), ent->ambientLight, ent->directedLight, direction))
        return;
    Vec3_NormalizeTo(direction, ent->lightDir);
}

void R_LightEntity(const SceneRecord *scene, SceneEntity *ent) {
    if (ent->lightingCalculated)
        return;
    ent->lightingCalculated = 1;
    const float *origin = R_EntityLightOrigin(ent);
    float direction[3];
    // Views without a world model, or worlds without a grid, use one fixed brightness and the sun
    // direction.
    if ((scene->flags & RDF_NOWORLDMODEL) || !tr_lightGrid.data) {
        for (int i = 0; i < 3; i++)
            ent->ambientLight[i] = ent->directedLight[i] = tr_lightScale * 150;
        Vec3_Copy(tr_lightGrid.sunDirection, direction);
    } else {
        R_SampleGrid(origin, ent->ambientLight, ent->directedLight, direction);
        Vec3_Normalize(direction);
    }
    // A constant addition that keeps entities in dark places from turning fully black.
    for (int i = 0; i < 3; i++)
        ent->ambientLight[i] += tr_lightScale * 32;
    float accumulated[3];
    // The grid direction is weighted by the strength of its light, so that dynamic lights added
    // below shift it in proportion.
    Vec3_Scale(direction, Vec3_Length(ent->directedLight), accumulated);
    float shadowAccumulated[3];
    Vec3_Copy(accumulated, shadowAccumulated);
    bool shadowDir = cg_shadows->integer == 2 && r_dlightMode->integer == 2;
    for (int i = 0; i < scene->numDlights; i++) {
        const DynamicLight *dl = &scene->dlights[i];
        // In mode 2 dynamic lights do not change the entity's colour. At most the non-linear ones
        // bend the shadow direction, and only when shadowDir is set.
        if (r_dlightMode->integer == 2 && (!shadowDir || dl->linear))
            continue;
        float dir[3];
        Vec3_Subtract(dl->origin, origin, dir);
        float d = Vec3_Normalize(dir);
        // The lower limit caps the weight close to the light and avoids a division by zero.
        if (d < 16)
            d = 16;
        // Falls off with the square of the distance: radius 200 at distance 100 gives 40000 * 16 /
        // 10000 = 64.
        float w = dl->radius * dl->radius * 16 / (d * d);
        if (r_dlightMode->integer == 2) {
            Vec3_MA(shadowAccumulated, w, dir, shadowAccumulated);
            continue;
        }
        Vec3_MA(ent->directedLight, w, dl->color, ent->directedLight);
        Vec3_MA(accumulated, w, dir, accumulated);
    }
    // Ambient is limited before it is converted to bytes below.
    for (int i = 0; i < 3; i++)
        if (ent->ambientLight[i] > tr_lightScaleByte)
            ent->ambientLight[i] = (float)tr_lightScaleByte;
    if (r_debuglight->integer && (ent->e.renderFlags & RF_FIRST_PERSON)) {
        float amb = fmaxf(fmaxf(ent->ambientLight[0], ent->ambientLight[1]), ent->ambientLight[2]);
        float dir = fmaxf(fmaxf(ent->directedLight[0], ent->directedLight[1]), ent->directedLight[2]);
        ri.Print(PRINT_ALL, "amb:%i  dir:%i\n", (int)amb, (int)dir);
    }
    ent->ambientLightInt[0] = (byte)(int)ent->ambientLight[0];
    ent->ambientLightInt[1] = (byte)(int)ent->ambientLight[1];
    ent->ambientLightInt[2] = (byte)(int)ent->ambientLight[2];
    ent->ambientLightInt[3] = 255;
    Vec3_Normalize(accumulated);
    // Projects the world direction onto the entity's axes, giving it in the entity's local space.
    for (int i = 0; i < 3; i++)
        ent->lightDir[i] = Vec3_Dot(accumulated, ent->e.axis[i]);
    if (shadowDir) {
        Vec3_Normalize(shadowAccumulated);
        for (int i = 0; i < 3; i++)
            ent->shadowLightDir[i] = Vec3_Dot(shadowAccumulated, ent->e.axis[i]);
    }
}

// Returns 0 and leaves the outputs untouched when no world or grid is loaded; otherwise the
// direction comes back normalised in world space.
int RE_LightAtPoint(const float *point, float *ambient, float *directed, float *direction) {
    if (!tr.worldLoaded || !tr_lightGrid.data)
        return 0;
    float a[3], d[3], dir[3];
    R_SampleGrid(point, a, d, dir);
    Vec3_Normalize(dir);
    Vec3_Copy(a, ambient);
    Vec3_Copy(d, directed);
    Vec3_Copy(dir, direction);
    return 1;
}

// Writes the local positions into the lights themselves, so a call for another orientation
// replaces them. A linear light has its second end converted too.
void R_DlightsToLocal(int count, DynamicLight *lights, const Orientation *o) {
    for (int i = 0; i < count; i++) {
        DynamicLight *dl = &lights[i];
        float delta[3];
        Vec3_Subtract(dl->origin, o->origin, delta);
        for (int k = 0; k < 3; k++)
            dl->transformed[k] = Vec3_Dot(delta, o->axis[k]);
        if (dl->linear) {
            Vec3_Subtract(dl->origin2, o->origin, delta);
            for (int k = 0; k < 3; k++)
                dl->transformed2[k] = Vec3_Dot(delta, o->axis[k]);
        }
    }
}
