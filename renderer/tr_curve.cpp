// Curved surfaces: map patches (quadratic Bezier control grids) become grids of
// vertexes dense enough for r_subdivisions, with a LOD error per column and row.
// Patches of one group are stitched where one has more vertexes along a shared
// edge, and share LOD errors so they drop the same columns at a distance.
#include "renderer/tr_world.h"

#include <math.h>

// Workspace of the grid builders: 65 x 65 vertexes (about 186 KB) is no stack load.
static DrawVertex gridCtrl[MAX_RENDER_GRID_SIZE][MAX_RENDER_GRID_SIZE];
// Scratch for R_TransposeControlGrid. Like gridCtrl it is static, so only one grid can be built at
// a time.
static DrawVertex gridSwap[MAX_RENDER_GRID_SIZE][MAX_RENDER_GRID_SIZE];
// The first index is 0 for columns and 1 for rows. An entry is 1 over the curve's deviation, so a
// small value marks a line worth keeping longest, and 0 one that is kept at every level.
static float      gridErrors[2][MAX_RENDER_GRID_SIZE];

// Each component is read before it is written, so out may be a or b. The normal is left untouched,
// which is why normals are computed after all interpolation. Colours round down: 255 and 0 give
// 127.
void R_MidDrawVertex(const DrawVertex *a, const DrawVertex *b, DrawVertex *out) {
    for (int k = 0; k < 3; k++)
        out->xyz[k] = 0.5f * (a->xyz[k] + b->xyz[k]);
    for (int k = 0; k < 2; k++) {
        out->st[k] = 0.5f * (a->st[k] + b->st[k]);
        out->lightmap[k] = 0.5f * (a->lightmap[k] + b->lightmap[k]);
    }
    for (int k = 0; k < 4; k++)
        out->color[k] = (byte)((a->color[k] + b->color[k]) >> 1);
}

// Takes height rows of width columns and leaves width rows of height columns. Without the detour
// through gridSwap, entries would be overwritten before they moved. Callers must swap their own
// width and height afterwards.
static void R_TransposeControlGrid(int width, int height, DrawVertex ctrl[MAX_RENDER_GRID_SIZE][MAX_RENDER_GRID_SIZE]) {
    for (int i = 0; i < height; i++)
        for (int j = 0; j < width; j++)
            gridSwap[j][i] = ctrl[i][j];
    for (int i = 0; i < width; i++)
        for (int j = 0; j < height; j++)
            ctrl[i][j] = gridSwap[i][j];
}

// Sums the unit normals of the facets around each vertex. A column step crossed with a row step
// gives the facing, so columns along +x and rows along +y yield +z; transposing the grid turns it
// over.
void R_ComputeGridNormals(int width, int height, DrawVertex ctrl[MAX_RENDER_GRID_SIZE][MAX_RENDER_GRID_SIZE]) {
    // Listed in circular order, so entries k and (k + 1) & 7 span one facet, and 7 pairs with 0.
    static const int neighbors[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};
    // A grid counts as closed when its first and last columns lie within 1 unit in every row;
    // normals then blend across the seam.
    bool wrapWidth = true;
    for (int i = 0; i < height && wrapWidth; i++) {
        Vec3 delta;
        Vec3_Subtract(ctrl[i][0].xyz, ctrl[i][width - 1].xyz, delta);
        if (Vec3_Dot(delta, delta) > 1.0f)
            wrapWidth = false;
    }
    bool wrapHeight = true;
    for (int j = 0; j < width && wrapHeight; j++) {
        Vec3 delta;
        Vec3_Subtract(ctrl[0][j].xyz, ctrl[height - 1][j].xyz, delta);
        if (Vec3_Dot(delta, delta) > 1.0f)
            wrapHeight = false;
    }
    for (int i = 0; i < width; i++) {
        for (int j = 0; j < height; j++) {
            DrawVertex *dv = &ctrl[j][i];
            Vec3 around[8];
            bool good[8];
            for (int k = 0; k < 8; k++) {
                good[k] = false;
                for (int dist = 1; dist <= 3; dist++) {
                    int x = i + neighbors[k][0] * dist;
                    int y = j + neighbors[k][1] * dist;
                    // The first and last columns are the same place, so wrapping steps over the
                    // duplicate: in a width of 5, x = -1 becomes 3 and x = 5 becomes 1.
                    if (wrapWidth) {
                        if (x < 0)
                            x = width - 1 + x;
                        else if (x >= width)
                            x = 1 + x - width;
                    }
                    if (wrapHeight) {
                        if (y < 0)
                            y = height - 1 + y;
                        else if (y >= height)
                            y = 1 + y - height;
                    }
                    if (x < 0 || x >= width || y < 0 || y >= height)
                        break;
                    Vec3 diff;
                    Vec3_Subtract(ctrl[y][x].xyz, dv->xyz, diff);
                    // Collapsed control points give no direction, so up to three steps are tried
                    // to reach a vertex at another place.
                    if (Vec3_Normalize(diff) == 0.0f)
                        continue;
                    Vec3_Copy(diff, around[k]);
                    good[k] = true;
                    break;
                }
            }
            Vec3 sum = {0, 0, 0};
            for (int k = 0; k < 8; k++) {
                // A facet needs both its sides; at the corner of an open grid only two of the
                // eight remain.
                if (!good[k] || !good[(k + 1) & 7])
                    continue;
                Vec3 normal;
                Vec3_Cross(around[(k + 1) & 7], around[k], normal);
                if (Vec3_Normalize(normal) == 0.0f)
                    continue;
                Vec3_Add(normal, sum, sum);
            }
            Vec3_Normalize(sum);
            Vec3_Copy(sum, dv->normal);
        }
    }
}

// Allocates three blocks, which R_FreeGridSurface releases together. Vertexes are packed at the
// real width, unlike ctrl with its fixed stride, and the errors are copied because the callers'
// table is shared workspace.
GridSurface *R_CreateGridSurface(int width, int height, DrawVertex ctrl[MAX_RENDER_GRID_SIZE][MAX_RENDER_GRID_SIZE],
                                 float errorTable[2][MAX_RENDER_GRID_SIZE]) {
    int size = R_GridSurfaceSize(width, height);
    GridSurface *grid = (GridSurface *)ri.Malloc(size);
    memset(grid, 0, size);
    grid->widthLodError = (float *)ri.Malloc(width * 4);
    memcpy(grid->widthLodError, errorTable[0], width * 4);
    grid->heightLodError = (float *)ri.Malloc(height * 4);
    memcpy(grid->heightLodError, errorTable[1], height * 4);
    grid->type = SF_GRID;
    grid->width = width;
    grid->height = height;
    Bounds_Clear(grid->meshBounds[0], grid->meshBounds[1]);
    for (int i = 0; i < height; i++) {
        for (int j = 0; j < width; j++) {
            grid->verts[i * width + j] = ctrl[i][j];
            Bounds_AddPoint(ctrl[i][j].xyz, grid->meshBounds[0], grid->meshBounds[1]);
        }
    }
    // Centre and half diagonal of the bounds: a flat patch from (0, 0, 0) to (64, 64, 0) gets (32,
    // 32, 0) and a radius of 45.25.
    for (int k = 0; k < 3; k++)
        grid->localOrigin[k] = 0.5f * (grid->meshBounds[0][k] + grid->meshBounds[1][k]);
    Vec3 delta;
    Vec3_Subtract(grid->meshBounds[0], grid->localOrigin, delta);
    grid->meshRadius = Vec3_Length(delta);
    // Equal to the mesh values at first, but these also identify the group, so a grown grid gets
    // its old ones back.
    Vec3_Copy(grid->localOrigin, grid->lodOrigin);
    grid->lodRadius = grid->meshRadius;
    return grid;
}

void R_FreeGridSurface(GridSurface *grid) {
    ri.Free(grid->widthLodError);
    ri.Free(grid->heightLodError);
    ri.Free(grid);
}

// Subdivides between columns, transposes, and repeats for the other direction. Both sizes must be
// odd and at most MAX_RENDER_GRID_SIZE, since each curve segment has two end points, shared with
// its neighbours, and one control point between them. Afterwards control points move onto the
// curve, flat lines go, and the grid is turned if it is taller than wide.
GridSurface *R_BuildPatchGrid(int width, int height, const DrawVertex *points) {
    DrawVertex (*ctrl)[MAX_RENDER_GRID_SIZE] = gridCtrl;
    float (*errorTable)[MAX_RENDER_GRID_SIZE] = gridErrors;
    for (int i = 0; i < height; i++)
        for (int j = 0; j < width; j++)
            ctrl[i][j] = points[i * width + j];
    // Clears what the previous patch left. Columns where input segments join are not assigned
    // later and keep 0, which no level drops.
    memset(gridErrors, 0, sizeof(gridErrors));

    for (int dir = 0; dir < 2; dir++) {
        for (int j = 0; j + 2 < width;) {
            float maxLength = 0;
            for (int i = 0; i < height; i++) {
                Vec3 midxyz, dir3, projected, midToStart;
                // The middle of the curve itself, with weights of a quarter, a half and a quarter.
                for (int k = 0; k < 3; k++)
                    midxyz[k] = 0.25f * (ctrl[i][j].xyz[k] + 2.0f * ctrl[i][j + 1].xyz[k] + ctrl[i][j + 2].xyz[k]);
                Vec3_Subtract(ctrl[i][j + 2].xyz, ctrl[i][j].xyz, dir3);
                Vec3_Normalize(dir3);
                Vec3_Subtract(midxyz, ctrl[i][j].xyz, midToStart);
                // Removing the part along the chord leaves the distance of the curve from it. For
                // (0,0), (32,32), (64,0) the middle is (32,16), the chord part is 32, and 16
                // remains.
                float d = Vec3_Dot(midToStart, dir3);
                Vec3_MA(midToStart, -d, dir3, projected);
                float length = Vec3_Dot(projected, projected);
                if (length > maxLength)
                    maxLength = length;
            }
            float deviation = sqrtf(maxLength);
            // The largest value over all rows decides, so a column is flat only if it is flat in
            // each of them. 999 marks it for removal below.
            if (deviation < 0.1f) {
                errorTable[dir][j + 1] = 999;
                j += 2;
                continue;
            }
            // Also stops when two more columns would not fit. With r_subdivisions at 4, the
            // deviation of 16 above causes a split; the first half then deviates by about 3.58 and
            // is accepted with error 0.28.
            if (width > MAX_RENDER_GRID_SIZE - 2 || deviation <= r_subdivisions->value) {
                errorTable[dir][j + 1] = 1.0f / deviation;
                j += 2;
                continue;
            }
            // j does not advance after a split, so the left half is tested next and split again if
            // needed.
            errorTable[dir][j + 2] = 1.0f / deviation;
            for (int i = 0; i < height; i++) {
                DrawVertex prev, next, mid;
                R_MidDrawVertex(&ctrl[i][j], &ctrl[i][j + 1], &prev);
                R_MidDrawVertex(&ctrl[i][j + 1], &ctrl[i][j + 2], &next);
                R_MidDrawVertex(&prev, &next, &mid);
                // Works from the right end so that no column is overwritten before it has moved.
                // It needs the old width, which therefore grows only after the last row.
                for (int k = width - 1; k > j + 1; k--)
                    ctrl[i][k + 2] = ctrl[i][k];
                // Splits the curve without changing its shape: mid lies on it, and prev and next
                // are the control points of the two halves.
                ctrl[i][j + 1] = prev;
                ctrl[i][j + 2] = mid;
                ctrl[i][j + 3] = next;
            }
            width += 2;
        }
        // Lets the same loop handle the rows; the second transpose restores the orientation.
        R_TransposeControlGrid(width, height, ctrl);
        int t = width;
        width = height;
        height = t;
    }

    // Approximating points onto the curve.
    for (int i = 0; i < width; i++) {
        // Odd rows still hold control points, while even ones are segment ends and stay. The three
        // averages weigh a quarter, a half and a quarter, so heights 0, 32, 0 turn the 32 into 16.
        for (int j = 1; j < height; j += 2) {
            DrawVertex prev, next;
            R_MidDrawVertex(&ctrl[j][i], &ctrl[j + 1][i], &prev);
            R_MidDrawVertex(&ctrl[j][i], &ctrl[j - 1][i], &next);
            R_MidDrawVertex(&prev, &next, &ctrl[j][i]);
        }
    }
    for (int j = 0; j < height; j++) {
        for (int i = 1; i < width; i += 2) {
            DrawVertex prev, next;
            R_MidDrawVertex(&ctrl[j][i], &ctrl[j][i + 1], &prev);
            R_MidDrawVertex(&ctrl[j][i], &ctrl[j][i - 1], &next);
            R_MidDrawVertex(&prev, &next, &ctrl[j][i]);
        }
    }

    // Flat columns and rows go.
    for (int j = 1; j < width - 1; j++) {
        // Removal moves the next column to j, and the loop goes on without testing it. That is
        // enough, because only odd columns are ever marked and so no two marked ones are
        // neighbours.
        if (errorTable[0][j] != 999)
            continue;
        for (int k = j + 1; k < width; k++) {
            for (int i = 0; i < height; i++)
                ctrl[i][k - 1] = ctrl[i][k];
            errorTable[0][k - 1] = errorTable[0][k];
        }
        width--;
    }
    // The outer rows are not tested, so the patch keeps its border.
    for (int j = 1; j < height - 1; j++) {
        if (errorTable[1][j] != 999)
            continue;
        for (int k = j + 1; k < height; k++) {
            for (int i = 0; i < width; i++)
                ctrl[k - 1][i] = ctrl[k][i];
            errorTable[1][k - 1] = errorTable[1][k];
        }
        height--;
    }

    // At least as wide as tall.
    if (width < height) {
        // Copies are needed because the two tables change places. The new column errors are read
        // backwards to match the mirroring below.
        float widthErrors[MAX_RENDER_GRID_SIZE], heightErrors[MAX_RENDER_GRID_SIZE];
        memcpy(widthErrors, errorTable[0], sizeof(widthErrors));
        memcpy(heightErrors, errorTable[1], sizeof(heightErrors));
        for (int j = 0; j < MAX_RENDER_GRID_SIZE; j++) {
            errorTable[1][j] = widthErrors[j];
            errorTable[0][j] = j < height ? heightErrors[height - 1 - j] : 0.0f;
        }
        R_TransposeControlGrid(width, height, ctrl);
        int t = width;
        width = height;
        height = t;
        // Transposing alone would turn the surface to face the other way; mirroring the columns
        // restores it. With an odd width the middle column stays.
        for (int i = 0; i < height; i++) {
            for (int j = 0; j < width / 2; j++) {
                DrawVertex swap = ctrl[i][j];
                ctrl[i][j] = ctrl[i][width - 1 - j];
                ctrl[i][width - 1 - j] = swap;
            }
        }
    }

    R_ComputeGridNormals(width, height, ctrl);
    return R_CreateGridSurface(width, height, ctrl, errorTable);
}

// Inserts between the old columns column - 1 and column, never outside the edge. Success frees the
// old grid, so only the returned one may be used; null leaves it untouched. Width 3 with column 1
// becomes old 0, new, old 1, old 2.
GridSurface *R_GridAddColumn(GridSurface *grid, int column, int row, const float point[3], float lodError) {
    int width = grid->width + 1;
    if (width > MAX_RENDER_GRID_SIZE || column < 1 || column >= width)
        return nullptr;
    int height = grid->height;
    DrawVertex (*ctrl)[MAX_RENDER_GRID_SIZE] = gridCtrl;
    float (*errorTable)[MAX_RENDER_GRID_SIZE] = gridErrors;
    for (int i = 0, oldColumn = 0; i < width; i++) {
        if (i == column) {
            for (int j = 0; j < height; j++) {
                // oldColumn still equals i here, so i - 1 and i are the old neighbours.
                R_MidDrawVertex(&grid->verts[j * grid->width + i - 1], &grid->verts[j * grid->width + i],
                                &ctrl[j][i]);
                // The edge vertex takes the other grid's exact position instead of the midpoint,
                // which closes the gap.
                if (j == row)
                    Vec3_Copy(point, ctrl[j][i].xyz);
            }
            errorTable[0][i] = lodError;
            continue;
        }
        errorTable[0][i] = grid->widthLodError[oldColumn];
        for (int j = 0; j < height; j++)
            ctrl[j][i] = grid->verts[j * grid->width + oldColumn];
        oldColumn++;
    }
    for (int j = 0; j < height; j++)
        errorTable[1][j] = grid->heightLodError[j];
    R_ComputeGridNormals(width, height, ctrl);
    // R_CreateGridSurface derives these anew from the bounds, but R_SameGridGroup compares them
    // exactly, so a small change would cut the grid off from its group.
    Vec3 lodOrigin;
    Vec3_Copy(grid->lodOrigin, lodOrigin);
    float lodRadius = grid->lodRadius;
    // Vertexes and errors are in the workspace by now, so nothing below reads the old grid.
    R_FreeGridSurface(grid);
    grid = R_CreateGridSurface(width, height, ctrl, errorTable);
    Vec3_Copy(lodOrigin, grid->lodOrigin);
    grid->lodRadius = lodRadius;
    return grid;
}

// Counterpart of R_GridAddColumn with the same ownership rule. Here row is where the line goes in,
// and column picks the vertex that is placed at point.
GridSurface *R_GridAddRow(GridSurface *grid, int row, int column, const float point[3], float lodError) {
    int height = grid->height + 1;
    if (height > MAX_RENDER_GRID_SIZE || row < 1 || row >= height)
        return nullptr;
    int width = grid->width;
    DrawVertex (*ctrl)[MAX_RENDER_GRID_SIZE] = gridCtrl;
    float (*errorTable)[MAX_RENDER_GRID_SIZE] = gridErrors;
    for (int i = 0, oldRow = 0; i < height; i++) {
        if (i == row) {
            for (int j = 0; j < width; j++) {
                R_MidDrawVertex(&grid->verts[(i - 1) * width + j], &grid->verts[i * width + j], &ctrl[i][j]);
                if (j == column)
                    Vec3_Copy(point, ctrl[i][j].xyz);
            }
            errorTable[1][i] = lodError;
            continue;
        }
        errorTable[1][i] = grid->heightLodError[oldRow];
        for (int j = 0; j < width; j++)
            ctrl[i][j] = grid->verts[oldRow * width + j];
        oldRow++;
    }
    for (int j = 0; j < width; j++)
        errorTable[0][j] = grid->widthLodError[j];
    R_ComputeGridNormals(width, height, ctrl);
    Vec3 lodOrigin;
    Vec3_Copy(grid->lodOrigin, lodOrigin);
    float lodRadius = grid->lodRadius;
    R_FreeGridSurface(grid);
    grid = R_CreateGridSurface(width, height, ctrl, errorTable);
    Vec3_Copy(lodOrigin, grid->lodOrigin);
    grid->lodRadius = lodRadius;
    return grid;
}

// Each axis is compared on its own, so points 0.09 apart on all three still count as close.
static bool R_PointsClose(const float *a, const float *b) {
    return fabsf(a[0] - b[0]) <= 0.1f && fabsf(a[1] - b[1]) <= 0.1f && fabsf(a[2] - b[2]) <= 0.1f;
}

// One axis is enough. Points 0.05 apart are close and distinct at once; the test keeps collapsed
// edge segments from being split.
static bool R_PointsDistinct(const float *a, const float *b) {
    return fabsf(a[0] - b[0]) >= 0.01f || fabsf(a[1] - b[1]) >= 0.01f || fabsf(a[2] - b[2]) >= 0.01f;
}

// offset is the first vertex of the row. The ends are left out, so a closed ring passes. Edges are
// matched by position, and coinciding vertexes would leave it unclear which column is meant.
bool R_GridRowHasDuplicates(const GridSurface *grid, int offset) {
    for (int j = 1; j < grid->width - 1; j++)
        for (int k = j + 1; k < grid->width - 1; k++)
            if (R_PointsClose(grid->verts[offset + j].xyz, grid->verts[offset + k].xyz))
                return true;
    return false;
}

// Here offset is the column number, as rows lie width vertexes apart.
bool R_GridColumnHasDuplicates(const GridSurface *grid, int offset) {
    for (int j = 1; j < grid->height - 1; j++)
        for (int k = j + 1; k < grid->height - 1; k++)
            if (R_PointsClose(grid->verts[offset + j * grid->width].xyz, grid->verts[offset + k * grid->width].xyz))
                return true;
    return false;
}

// Reads the leading type field; null stands for no data or another kind of surface. Stitching
// replaces the data pointer, so fetch the grid again afterwards.
static GridSurface *R_SurfaceGrid(int index) {
    int *data = s_worldData.surfaces[index].data;
    return data && *data == SF_GRID ? (GridSurface *)data : nullptr;
}

// Exact comparison works for grown grids because they inherit these values unchanged.
static bool R_SameGridGroup(const GridSurface *a, const GridSurface *b) {
    return a->lodRadius == b->lodRadius && a->lodOrigin[0] == b->lodOrigin[0] && a->lodOrigin[1] == b->lodOrigin[1] &&
           a->lodOrigin[2] == b->lodOrigin[2];
}

// Inserts the middle of the edge segment (v1, v2) of one grid into surface j's grid
// where that grid has v1 and v2 as neighbouring, distinct edge vertexes.
static bool R_StitchSegment(int j, const float *v1, const float *v2, const float *middle, float lodError) {
    GridSurface *grid2 = R_SurfaceGrid(j);
    if (grid2->width <= MAX_RENDER_GRID_SIZE - 1) {
        for (int n = 0; n < 2; n++) {
            int row = n ? grid2->height - 1 : 0;
            int offset = row * grid2->width;
            for (int l = 0; l < grid2->width - 1; l++) {
                const float *a = grid2->verts[offset + l].xyz, *b = grid2->verts[offset + l + 1].xyz;
                // Order counts: v1 must match a, and v2 must match b. Edges running the other way
                // are caught by the backward passes of R_StitchPatches.
                if (!R_PointsClose(v1, a) || !R_PointsClose(v2, b) || !R_PointsDistinct(a, b))
                    continue;
                GridSurface *grown = R_GridAddColumn(grid2, l + 1, row, middle, lodError);
                if (!grown)
                    return false;
                // The new vertex may be one that a neighbour lacks, so R_StitchGridCracks has to
                // visit the grown grid again.
                grown->lodStitched = 0;
                s_worldData.surfaces[j].data = (int *)grown;
                return true;
            }
        }
    }
    if (grid2->height <= MAX_RENDER_GRID_SIZE - 1) {
        for (int n = 0; n < 2; n++) {
            int column = n ? grid2->width - 1 : 0;
            for (int l = 0; l < grid2->height - 1; l++) {
                const float *a = grid2->verts[l * grid2->width + column].xyz;
                const float *b = grid2->verts[(l + 1) * grid2->width + column].xyz;
                if (!R_PointsClose(v1, a) || !R_PointsClose(v2, b) || !R_PointsDistinct(a, b))
                    continue;
                GridSurface *grown = R_GridAddRow(grid2, l + 1, column, middle, lodError);
                if (!grown)
                    return false;
                grown->lodStitched = 0;
                s_worldData.surfaces[j].data = (int *)grown;
                return true;
            }
        }
    }
    return false;
}

// Looks for an edge segment where grid i has a middle vertex and grid j has none. It returns after
// the first insertion, because with i equal to j the grid being read has just been freed. The
// caller repeats it until it gives false.
static bool R_StitchPatches(int i, int j) {
    const GridSurface *grid1 = R_SurfaceGrid(i);
    Vec3 v1, v2, middle;
    auto attempt = [&](const DrawVertex *a, const DrawVertex *b, const DrawVertex *m, float error) {
        // Copies: the stitch may free grid1 when it is grid2 as well.
        Vec3_Copy(a->xyz, v1);
        Vec3_Copy(b->xyz, v2);
        Vec3_Copy(m->xyz, middle);
        return R_StitchSegment(j, v1, v2, middle, error);
    };
    const int w = grid1->width, h = grid1->height;
    for (int n = 0; n < 2 && w > 2; n++) {
        int offset = n ? (h - 1) * w : 0;
        if (R_GridRowHasDuplicates(grid1, offset))
            continue;
        // Vertexes k and k + 2 are the ends and k + 1 the middle. In a width of 4 this tries only
        // middle 1; the backward pass tries 2.
        for (int k = 0; k < w - 2; k += 2)
            if (attempt(&grid1->verts[offset + k], &grid1->verts[offset + k + 2], &grid1->verts[offset + k + 1],
                        grid1->widthLodError[k + 1]))
                return true;
    }
    for (int n = 0; n < 2 && h > 2; n++) {
        int offset = n ? w - 1 : 0;
        if (R_GridColumnHasDuplicates(grid1, offset))
            continue;
        for (int k = 0; k < h - 2; k += 2)
            if (attempt(&grid1->verts[k * w + offset], &grid1->verts[(k + 2) * w + offset],
                        &grid1->verts[(k + 1) * w + offset], grid1->heightLodError[k + 1]))
                return true;
    }
    // The same edges from the far end, for neighbours whose vertexes run in the opposite
    // direction.
    for (int n = 0; n < 2 && w > 2; n++) {
        int offset = n ? (h - 1) * w : 0;
        if (R_GridRowHasDuplicates(grid1, offset))
            continue;
        for (int k = w - 1; k > 1; k -= 2)
            if (attempt(&grid1->verts[offset + k], &grid1->verts[offset + k - 2], &grid1->verts[offset + k - 1],
                        grid1->widthLodError[k - 1]))
                return true;
    }
    for (int n = 0; n < 2 && h > 2; n++) {
        int offset = n ? w - 1 : 0;
        if (R_GridColumnHasDuplicates(grid1, offset))
            continue;
        for (int k = h - 1; k > 1; k -= 2)
            if (attempt(&grid1->verts[k * w + offset], &grid1->verts[(k - 2) * w + offset],
                        &grid1->verts[(k - 1) * w + offset], grid1->heightLodError[k - 1]))
                return true;
    }
    return false;
}

// Makes full passes until no unvisited grid is left. It ends because only growth clears a flag,
// and growth stops at MAX_RENDER_GRID_SIZE.
int R_StitchGridCracks(void) {
    int stitches = 0;
    for (bool found = true; found;) {
        found = false;
        for (int i = 0; i < s_worldData.numSurfaces; i++) {
            GridSurface *grid1 = R_SurfaceGrid(i);
            if (!grid1 || grid1->lodStitched)
                continue;
            // Set before the search, so that if this grid itself grows, its replacement is left
            // unmarked.
            grid1->lodStitched = 1;
            found = true;
            for (int j = 0; j < s_worldData.numSurfaces; j++) {
                GridSurface *grid2 = R_SurfaceGrid(j);
                // Surface i may have been replaced while the previous j was handled.
                grid1 = R_SurfaceGrid(i);
                if (!grid2 || !R_SameGridGroup(grid1, grid2))
                    continue;
                while (R_StitchPatches(i, j))
                    stitches++;
            }
        }
    }
    ri.Print(PRINT_ALL, "stitched %d LoD cracks\n", stitches);
    return stitches;
}

// Spreads errors from grid to grid within a group. A column has one error for its whole length, so
// a value taken over at one edge also applies at the opposite edge and must be passed on, hence
// the recursion. Surfaces before firstSurface are not changed.
void R_ShareGridLodErrors(int firstSurface, GridSurface *grid1) {
    for (int j = firstSurface; j < s_worldData.numSurfaces; j++) {
        GridSurface *grid2 = R_SurfaceGrid(j);
        if (!grid2 || grid2->lodFixed == 2 || !R_SameGridGroup(grid1, grid2))
            continue;
        bool touched = false;
        // Copies the error of grid1's edge vertex v into every close edge vertex of grid2.
        auto share = [&](const float *v, float error) {
            for (int m = 0; m < 2; m++) {
                int offset = m ? (grid2->height - 1) * grid2->width : 0;
                if (R_GridRowHasDuplicates(grid2, offset))
                    continue;
                // The ends are left out, as R_GridBufferCounts counts them without looking at
                // their error.
                for (int l = 1; l < grid2->width - 1; l++)
                    if (R_PointsClose(v, grid2->verts[offset + l].xyz)) {
                        grid2->widthLodError[l] = error;
                        touched = true;
                    }
            }
            for (int m = 0; m < 2; m++) {
                int offset = m ? grid2->width - 1 : 0;
                if (R_GridColumnHasDuplicates(grid2, offset))
                    continue;
                for (int l = 1; l < grid2->height - 1; l++)
                    if (R_PointsClose(v, grid2->verts[l * grid2->width + offset].xyz)) {
                        grid2->heightLodError[l] = error;
                        touched = true;
                    }
            }
        };
        for (int n = 0; n < 2; n++) {
            int offset = n ? (grid1->height - 1) * grid1->width : 0;
            if (R_GridRowHasDuplicates(grid1, offset))
                continue;
            for (int k = 1; k < grid1->width - 1; k++)
                share(grid1->verts[offset + k].xyz, grid1->widthLodError[k]);
        }
        for (int n = 0; n < 2; n++) {
            int offset = n ? grid1->width - 1 : 0;
            if (R_GridColumnHasDuplicates(grid1, offset))
                continue;
            for (int k = 1; k < grid1->height - 1; k++)
                share(grid1->verts[k * grid1->width + offset].xyz, grid1->heightLodError[k]);
        }
        if (touched) {
            // Marked before recursing, or two touching grids would call each other without end.
            // Later grids then skip this one, so the first to touch it decides.
            grid2->lodFixed = 2;
            R_ShareGridLodErrors(firstSurface, grid2);
        }
    }
}

// Call it after stitching: growing a grid releases the old one with ri.Free, which fits the
// ri.Malloc blocks but not these hunk copies.
void R_MoveGridsToHunk(void) {
    for (int i = 0; i < s_worldData.numSurfaces; i++) {
        GridSurface *grid = R_SurfaceGrid(i);
        if (!grid)
            continue;
        int size = R_GridSurfaceSize(grid->width, grid->height);
        GridSurface *copy = (GridSurface *)ri.Hunk_Alloc(size, HUNK_PREFER_LOW);
        memcpy(copy, grid, size);
        // The copied header still points at the old arrays, which are freed below, so both
        // pointers must be replaced first.
        copy->widthLodError = (float *)ri.Hunk_Alloc(grid->width * 4, HUNK_PREFER_LOW);
        memcpy(copy->widthLodError, grid->widthLodError, grid->width * 4);
        copy->heightLodError = (float *)ri.Hunk_Alloc(grid->height * 4, HUNK_PREFER_LOW);
        memcpy(copy->heightLodError, grid->heightLodError, grid->height * 4);
        R_FreeGridSurface(grid);
        s_worldData.surfaces[i].data = (int *)copy;
    }
}

// Adds up what one grid needs over all its batches at the current r_lodCurveError. A 5 by 5 grid
// that keeps every line and fits one batch gives 25 vertexes and 6 * 4 * 4 = 96 indexes.
void R_GridBufferCounts(GridSurface *grid, int *vertexes, int *indexes) {
    // As the tessellation takes it: a negative error is 0 (else the baked counts
    // would not match and the map would be refused).
    float error = r_lodCurveError->value < 0 ? 0 : r_lodCurveError->value;
    int lodWidth = 2, lodHeight = 2;
    for (int i = 1; i < grid->width - 1; i++)
        if (grid->widthLodError[i] <= error)
            lodWidth++;
    for (int i = 1; i < grid->height - 1; i++)
        if (grid->heightLodError[i] <= error)
            lodHeight++;
    int totalVertexes = 0, totalIndexes = 0, batchVertexes = 0, batchIndexes = 0;
    for (int used = 0; used < lodHeight - 1;) {
        // Whole rows that still fit. The index side reckons with lodWidth quads per row, one more
        // than there are, so it errs on the small side.
        int vrows = (SHADER_MAX_VERTEXES - batchVertexes) / lodWidth;
        int irows = (SHADER_MAX_INDEXES - batchIndexes) / (6 * lodWidth);
        // A chunk of one row would add vertexes and no triangles: close the batch.
        if (irows < 1 || vrows < 2 || (vrows <= irows ? vrows - 1 : irows) < 2) {
            totalVertexes += batchVertexes;
            totalIndexes += batchIndexes;
            batchVertexes = batchIndexes = 0;
            vrows = SHADER_MAX_VERTEXES / lodWidth;
            irows = SHADER_MAX_INDEXES / (6 * lodWidth);
        }
        int rows = vrows <= irows ? vrows - 1 : irows;
        // At least 2 rows remain whenever the loop runs, so the last chunk also has triangles.
        if (rows > lodHeight - used)
            rows = lodHeight - used;
        batchVertexes += rows * lodWidth;
        batchIndexes += 6 * (lodWidth - 1) * (rows - 1);
        // The last row is stored again as the first of the next chunk to join the two: 4 rows from
        // row 0 continue at row 3. Progress depends on an empty batch holding at least two rows.
        used += rows - 1;
    }
    *vertexes = totalVertexes + batchVertexes;
    *indexes = totalIndexes + batchIndexes;
}
