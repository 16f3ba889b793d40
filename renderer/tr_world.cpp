// World visibility: the leaf of a point, the part of the tree a view's cluster can
// see that the scene's area mask allows, and whether two points see each other.
#include "renderer/tr_world.h"

WorldNode *R_PointInLeaf(const float point[3]) {
    WorldData *world = R_CurrentWorld();
    if (!world || !world->nodes)
        ri.Error(ERROR_DROP, "R_PointInLeaf: bad model");
    WorldNode *node = world->nodes;
    while (node->contents == -1) {
        const CollisionPlane *plane = node->plane;
        float d = Vec3_Dot(point, plane->normal) - plane->dist;
        node = d > 0 ? node->children[0] : node->children[1];
    }
    return node;
}

static bool R_ClusterInRange(const WorldData *world, int cluster) {
    return cluster >= 0 && cluster < world->numClusters;
}

void R_MarkVisibleLeaves(const float pvsOrigin[3], const byte *areaMask, int areaMaskModified) {
    WorldData *world = R_CurrentWorld();
    if (!world)
        return;
    WorldNode *leaf = R_PointInLeaf(pvsOrigin);
    int cluster = leaf->cluster;
    if (cluster == trw.viewCluster && !areaMaskModified) {
        if (!r_showcluster->modified)
            return;
    }
    if (r_showcluster->modified) {
        r_showcluster->modified = 0;
        if (r_showcluster->integer)
            ri.Print(PRINT_ALL, "cluster:%i  area:%i\n", cluster, leaf->area);
    }
    trw.visCount++;
    trw.viewCluster = cluster;
    if (r_novis->integer || cluster == -1) {
        for (int i = 0; i < world->numNodes; i++)
            world->nodes[i].visframe = trw.visCount;
        return;
    }
    const byte *row = world->vis && R_ClusterInRange(world, cluster)
                          ? world->vis + (size_t)cluster * world->clusterBytes
                          : world->novis;
    for (int i = world->numDecisionNodes; i < world->numNodes; i++) {
        WorldNode *node = &world->nodes[i];
        int c = node->cluster;
        if (!R_ClusterInRange(world, c) || !(row[c >> 3] & (1 << (c & 7))))
            continue;
        // Areas outside the 256 of the mask are never masked.
        if (areaMask && node->area >= 0 && node->area < MAX_MAP_AREAS &&
            (areaMask[node->area >> 3] & (1 << (node->area & 7))))
            continue;
        for (WorldNode *parent = node; parent && parent->visframe != trw.visCount; parent = parent->parent)
            parent->visframe = trw.visCount;
    }
}

// Both points must stand in clusters of the map: a point in solid (cluster -1)
// would read a bit before the row, or another cluster's row.
int RE_PointsMutuallyVisible(const float *a, const float *b) {
    WorldData *world = R_CurrentWorld();
    if (!world || !a || !b)
        return 0;
    int from = R_PointInLeaf(a)->cluster;
    int to = R_PointInLeaf(b)->cluster;
    if (!R_ClusterInRange(world, from) || !R_ClusterInRange(world, to))
        return 0;
    const byte *row = ri.CM_ClusterPVS(from);
    if (!row)
        return 0;
    return (row[to >> 3] & (1 << (to & 7))) != 0;
}

bool R_LightTouchesBox(const float origin[3], const float end[3], int linear, float radius, const float mins[3],
                       const float maxs[3]) {
    for (int k = 0; k < 3; k++) {
        if (!linear) {
            if (maxs[k] < origin[k] - radius || mins[k] > origin[k] + radius)
                return false;
        } else {
            if ((maxs[k] < origin[k] - radius && maxs[k] < end[k] - radius) ||
                (mins[k] > origin[k] + radius && mins[k] > end[k] + radius))
                return false;
        }
    }
    return true;
}
