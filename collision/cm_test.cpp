// Queries on the loaded map: the leaf of a point, the leafs and brushes a box touches,
// cluster visibility rows, point contents, and the area portals with their flood groups.
#include "collision/cm_local.h"

#include <string.h>

// ---------------------------------------------------------------------------
// Leafs
// ---------------------------------------------------------------------------
int CM_PointLeafnum_r(const Vec3 p, int num) {
    c_pointcontents++;
    // Child numbers also end the loop: a node is 0 or more, a leaf is negative. Reaching child -5
    // stops the walk and returns leaf 4.
    while (num >= 0) {
        const CollisionNode  *node = &cm.nodes[num];
        const CollisionPlane *plane = node->plane;
        float d;
        // For types 0 to 2 the type is also the index of the component to read, which saves the
        // dot product.
        if (plane->type < 3) {
            d = p[plane->type] - plane->dist;
        } else {
            d = Vec3_Dot(plane->normal, p) - plane->dist;
        }
        // A point exactly on the plane has d == 0 and goes to the front child.
        num = d < 0 ? node->children[1] : node->children[0];
    }
    return -1 - num;
}

int CM_PointLeafnum(const Vec3 point) {
    if (!cm.numNodes) {
        return 0;
    }
    return CM_PointLeafnum_r(point, 0);
}

// Takes the negative child number of a leaf. lastLeaf is set before the room check, so it keeps
// following leafs that have a cluster after the list is full, while count stays at maxCount.
void CM_StoreLeafs(LeafList *ll, int nodenum) {
    int leafNum = -1 - nodenum;
    if (cm.leafs[leafNum].cluster != -1) {
        ll->lastLeaf = leafNum;
    }
    if (ll->count >= ll->maxCount) {
        ll->overflowed = true;
        return;
    }
    ll->list[ll->count++] = leafNum;
}

// Recursion is needed only where the box straddles a plane; otherwise the loop moves on to one
// child. The front subtree is stored before the back one, which fixes the list order and so
// decides lastLeaf.
void CM_BoxLeafnums_r(LeafList *ll, int nodenum) {
    while (nodenum >= 0) {
        const CollisionNode *node = &cm.nodes[nodenum];
        int s = Plane_BoxSide(ll->bounds[0], ll->bounds[1], node->plane);
        if (s == 1) {
            nodenum = node->children[0];
        } else if (s == 2) {
            nodenum = node->children[1];
        } else {
            CM_BoxLeafnums_r(ll, node->children[0]);
            nodenum = node->children[1];
        }
    }
    ll->storeLeafs(ll, nodenum);
}

int CM_BoxLeafnums(const Vec3 mins, const Vec3 maxs, int *list, int listsize, int *lastLeaf) {
    cm.checkCount++;
    LeafList ll = {};
    Vec3_Copy(mins, ll.bounds[0]);
    Vec3_Copy(maxs, ll.bounds[1]);
    ll.maxCount = listsize;
    ll.list = list;
    ll.storeLeafs = CM_StoreLeafs;
    if (cm.numNodes) {
        CM_BoxLeafnums_r(&ll, 0);
    }
    *lastLeaf = ll.lastLeaf;
    return ll.count;
}

// ---------------------------------------------------------------------------
// Visibility and contents
// ---------------------------------------------------------------------------
const uint8_t *CM_ClusterPVS(int cluster) {
    // Rows are clusterBytes apart, so with 16-byte rows cluster 3 starts at byte 48. A cluster out
    // of range, such as -1, gets the start of the array, which is cluster 0's row when the map is
    // vised.
    if (cm.vised && cluster >= 0 && cluster < cm.numClusters) {
        return cm.visibility + (size_t)cluster * cm.clusterBytes;
    }
    return cm.visibility;
}

// The epsilon widens the second box on both sides, so boxes that touch or nearly touch still count
// as intersecting.
bool CM_BoundsIntersect(const Vec3 mins, const Vec3 maxs, const Vec3 mins2, const Vec3 maxs2) {
    for (int k = 0; k < 3; k++) {
        if (maxs[k] < mins2[k] - BOUNDS_EPSILON || mins[k] > maxs2[k] + BOUNDS_EPSILON) {
            return false;
        }
    }
    return true;
}

bool CM_BoundsIntersectPoint(const Vec3 mins, const Vec3 maxs, const Vec3 point) {
    for (int k = 0; k < 3; k++) {
        if (point[k] < mins[k] - BOUNDS_EPSILON || point[k] > maxs[k] + BOUNDS_EPSILON) {
            return false;
        }
    }
    return true;
}

int CM_PointContents(const Vec3 point, ClipHandle model) {
    if (!cm.numNodes) {
        return 0;
    }
    const CollisionLeaf *leaf;
    // An inline or temporary model keeps its brushes in one leaf of its own; the world, handle 0,
    // needs the tree to find the leaf.
    if (model) {
        leaf = &CM_ClipHandleToModel(model)->leaf;
    } else {
        leaf = &cm.leafs[CM_PointLeafnum_r(point, 0)];
    }
    int contents = 0;
    for (int k = 0; k < leaf->numLeafBrushes; k++) {
        const CollisionBrush *b = &cm.brushes[cm.leafbrushes[leaf->firstLeafBrush + k]];
        if (!CM_BoundsIntersectPoint(b->bounds[0], b->bounds[1], point)) {
            continue;
        }
        int i;
        for (i = 0; i < b->numSides; i++) {
            const CollisionPlane *p = b->sides[i].plane;
            // A point lying on a side plane still counts as inside, since only a greater distance
            // ends the loop. Contents of overlapping brushes are ORed together.
            if (Vec3_Dot(point, p->normal) > p->dist) {
                break;
            }
        }
        if (i == b->numSides) {
            contents |= b->contents;
        }
    }
    return contents;
}

int CM_TransformedPointContents(const Vec3 point, ClipHandle model, const Vec3 origin, const Vec3 angles) {
    Vec3 p;
    Vec3_Subtract(point, origin, p);
    if (model != BOX_MODEL_HANDLE && (angles[0] || angles[1] || angles[2])) {
        Vec3 forward, right, up, t;
        Angles_ToVectors(angles, forward, right, up);
        Vec3_Copy(p, t);
        // The axes of the model frame are forward, left and up, hence the minus on right. With
        // forward (0, 1, 0), an offset of (0, 10, 0) becomes 10 on the model's x axis.
        p[0] = Vec3_Dot(t, forward);
        p[1] = -Vec3_Dot(t, right);
        p[2] = Vec3_Dot(t, up);
    }
    return CM_PointContents(p, model);
}

// ---------------------------------------------------------------------------
// Area portals
// ---------------------------------------------------------------------------
static void CM_FloodArea_r(int areaNum, int floodNum) {
    CollisionArea *area = &cm.areas[areaNum];
    // The stamp stops the recursion on loops of open portals. Finding another group's number in
    // the same pass means the portal counts differ between the two directions.
    if (area->floodValid == cm.floodValid) {
        if (area->floodNum == floodNum) {
            return;
        }
        Com_Error(ERROR_DROP, "FloodArea_r: reflooded");
    }
    area->floodNum = floodNum;
    area->floodValid = cm.floodValid;
    const int32_t *con = cm.areaPortals + (size_t)areaNum * cm.numAreas;
    for (int i = 0; i < cm.numAreas; i++) {
        if (con[i] > 0) {
            CM_FloodArea_r(i, floodNum);
        }
    }
}

void CM_FloodAreaConnections(void) {
    // Raising the stamp outdates every area's group without clearing them. If portals join areas 0
    // and 1 but not 2, the groups become 1, 1 and 2.
    cm.floodValid++;
    int floodNum = 0;
    for (int i = 0; i < cm.numAreas; i++) {
        if (cm.areas[i].floodValid == cm.floodValid) {
            continue;
        }
        floodNum++;
        CM_FloodArea_r(i, floodNum);
    }
}

void CM_AdjustAreaPortalState(int area1, int area2, bool open) {
    if (area1 < 0 || area2 < 0) {
        return;
    }
    if (area1 >= cm.numAreas || area2 >= cm.numAreas) {
        Com_Error(ERROR_DROP, "CM_ChangeAreaPortalState: bad area number");
    }
    // Both directions are counted, so the matrix stays symmetric as the flood requires. Two opens
    // and one close leave 1, and the areas stay joined.
    int32_t *a = &cm.areaPortals[area1 * cm.numAreas + area2];
    int32_t *b = &cm.areaPortals[area2 * cm.numAreas + area1];
    if (open) {
        (*a)++;
        (*b)++;
    } else {
        (*a)--;
        (*b)--;
        if (*b < 0) {
            Com_Error(ERROR_DROP, "CM_AdjustAreaPortalState: negative reference count");
        }
    }
    // Groups are rebuilt after each change, so that CM_AreasConnected need only compare two
    // numbers.
    CM_FloodAreaConnections();
}

bool CM_AreasConnected(int area1, int area2) {
    if (cm_noAreas && cm_noAreas->integer) {
        return true;
    }
    if (area1 < 0 || area2 < 0) {
        return false;
    }
    if (area1 >= cm.numAreas || area2 >= cm.numAreas) {
        Com_Error(ERROR_DROP, "area >= cm.numAreas");
    }
    return cm.areas[area1].floodNum == cm.areas[area2].floodNum;
}

// The area count is held to MAX_MAP_AREAS at load, so this never passes 32 bytes.
int CM_WriteAreaBits(uint8_t *buffer, int area) {
    int bytes = (cm.numAreas + 7) >> 3;
    if ((cm_noAreas && cm_noAreas->integer) || area < 0) {
        memset(buffer, 0xff, (size_t)bytes);
        return bytes;
    }
    if (area >= cm.numAreas) {
        Com_Error(ERROR_DROP, "area >= cm.numAreas");
    }
    int floodnum = cm.areas[area].floodNum;
    for (int i = 0; i < cm.numAreas; i++) {
        if (cm.areas[i].floodNum == floodnum) {
            // Bits are ORed in, so what the buffer held before stays set. Area 10 is bit 2 of byte
            // 1.
            buffer[i >> 3] |= (uint8_t)(1 << (i & 7));
        }
    }
    return bytes;
}
