// The navigation data optimizer: before the file is written back, keeps only
// the ladder faces in the areas' face lists, and only the edges and vertexes
// they use, renumbering the reachabilities that name faces and edges.
#include "botlib/navigation/aas_local.h"

#include <string.h>

// Builds a second, smaller set of vertex, edge, face and area arrays beside the world's and swaps
// them in at the end. The walk starts from the areas: a ladder face taken by AAS_OptFace pulls in
// its edges through AAS_OptEdge, and those pull in their vertexes through AAS_OptVertex. The
// struct carries the growing arrays and the maps from old to new numbers, so a record with several
// users is copied once. The reachabilities are renumbered from those maps before the maps and the
// old arrays are freed.
struct AasOptimized {
    AasVertex *vertexes;
    int        numVertexes;
    AasEdge   *edges;
    int        numEdges;
    int32_t   *edgeIndex;
    int        edgeIndexSize;
    AasFace   *faces;
    int        numFaces;
    int32_t   *faceIndex;
    int        faceIndexSize;
    AasArea   *areas;
    // Old number to new number + 1 (0: not taken yet), so vertex 0 is taken
    // once like any other instead of again for every edge that uses it.
    int32_t   *vertexMap;
    int32_t   *edgeMap;
    int32_t   *faceMap;
};

// A count of 0 still gives room for one record, so an empty array gets a real block that the world
// can own and free later.
static void *AAS_OptBlock(int count, int recordSize) {
    return BotMemAllocCleared((count > 0 ? count : 1) * recordSize);
}

static int AAS_OptVertex(AasOptimized *o, int old) {
    if (o->vertexMap[old])
        return o->vertexMap[old] - 1;
    int number = o->numVertexes++;
    o->vertexes[number] = aasworld.vertexes[old];
    o->vertexMap[old] = number + 1;
    return number;
}

// The sign of an entry is the direction in which a face runs along the edge. It is taken off for
// the lookup and put back on the new number: if old edge 12 became 3, entry -12 gives -3.
static int AAS_OptEdge(AasOptimized *o, int entry) {
    int old = entry < 0 ? -entry : entry;
    if (!o->edgeMap[old]) {
        int number = o->numEdges++;
        const AasEdge &e = aasworld.edges[old];
        o->edges[number].v[0] = AAS_OptVertex(o, e.v[0]);
        o->edges[number].v[1] = AAS_OptVertex(o, e.v[1]);
        o->edgeMap[old] = number + 1;
    }
    int number = o->edgeMap[old] - 1;
    return entry < 0 ? -number : number;
}

static int AAS_OptFace(AasOptimized *o, int entry) {
    int old = entry < 0 ? -entry : entry;
    const AasFace &face = aasworld.faces[old];
    if (!(face.faceFlags & NAV_FACE_LADDER))
        return 0;
    if (!o->faceMap[old]) {
        int number = o->numFaces++;
        AasFace &copy = o->faces[number];
        copy = face;
        // The face's edge entries lie in one run starting here. AAS_OptEdge adds edges and
        // vertexes but no index entries, so nothing can get in between.
        copy.firstEdge = o->edgeIndexSize;
        copy.numEdges = 0;
        for (int i = 0; i < face.numEdges; i++) {
            int edge = AAS_OptEdge(o, aasworld.edgeIndex[face.firstEdge + i]);
            if (edge) {
                o->edgeIndex[o->edgeIndexSize++] = edge;
                copy.numEdges++;
            }
        }
        o->faceMap[old] = number + 1;
    }
    int number = o->faceMap[old] - 1;
    return entry < 0 ? -number : number;
}

// Gives 0 for a number outside the old array and for a face or edge that was not kept; a
// reachability then names none.
static int AAS_OptRenumber(const int32_t *map, int count, int32_t value) {
    int old = value < 0 ? -value : value;
    if (value == INT32_MIN || old >= count || !map[old])
        return 0;
    int number = map[old] - 1;
    return value < 0 ? -number : number;
}

void AAS_OptimizeNavData(void) {
    AasWorld &w = aasworld;
    AasOptimized o;
    memset(&o, 0, sizeof(o));
    o.vertexes = (AasVertex *)AAS_OptBlock(w.numVertexes, (int)sizeof(AasVertex));
    o.edges = (AasEdge *)AAS_OptBlock(w.numEdges, (int)sizeof(AasEdge));
    o.edgeIndex = (int32_t *)AAS_OptBlock(w.edgeIndexSize, 4);
    o.faces = (AasFace *)AAS_OptBlock(w.numFaces, (int)sizeof(AasFace));
    o.faceIndex = (int32_t *)AAS_OptBlock(w.faceIndexSize, 4);
    o.areas = (AasArea *)AAS_OptBlock(w.numAreas, (int)sizeof(AasArea));
    o.vertexMap = (int32_t *)AAS_OptBlock(w.numVertexes, 4);
    o.edgeMap = (int32_t *)AAS_OptBlock(w.numEdges, 4);
    o.faceMap = (int32_t *)AAS_OptBlock(w.numFaces, 4);
    o.numEdges = 1;   // edges and faces count from 1
    o.numFaces = 1;
    if (w.numAreas > 0)
        o.areas[0] = w.areas[0];
    for (int i = 1; i < w.numAreas; i++) {
        AasArea &area = o.areas[i];
        area = w.areas[i];
        area.firstFace = o.faceIndexSize;
        area.numFaces = 0;
        for (int j = 0; j < w.areas[i].numFaces; j++) {
            int face = AAS_OptFace(&o, w.faceIndex[w.areas[i].firstFace + j]);
            if (face) {
                o.faceIndex[o.faceIndexSize++] = face;
                area.numFaces++;
            }
        }
    }
    for (int i = 0; i < w.numReachability; i++) {
        AasReachability &r = w.reachability[i];
        int type = r.travelType & TRAV_TYPE_MASK;
        // These travel types keep other values in the two fields, such as a model number and
        // height or launch speeds, which renumbering would destroy.
        if (type == TRAV_ELEVATOR || type == TRAV_JUMP_PAD || type == TRAV_FUNC_BOB)
            continue;
        // The limits are the old counts, so this has to run before the world takes over the new
        // ones.
        r.faceNumber = AAS_OptRenumber(o.faceMap, w.numFaces, r.faceNumber);
        r.edgeNumber = AAS_OptRenumber(o.edgeMap, w.numEdges, r.edgeNumber);
    }
    // An empty world keeps the dummy records it started with.
    if (w.numEdges == 0)
        o.numEdges = 0;
    if (w.numFaces == 0)
        o.numFaces = 0;
    BotMemFree(o.vertexMap);
    BotMemFree(o.edgeMap);
    BotMemFree(o.faceMap);
    BotMemFree(w.vertexes);
    BotMemFree(w.edges);
    BotMemFree(w.edgeIndex);
    BotMemFree(w.faces);
    BotMemFree(w.faceIndex);
    BotMemFree(w.areas);
    w.vertexes = o.vertexes;
    w.numVertexes = o.numVertexes;
    w.edges = o.edges;
    w.numEdges = o.numEdges;
    w.edgeIndex = o.edgeIndex;
    w.edgeIndexSize = o.edgeIndexSize;
    w.faces = o.faces;
    w.numFaces = o.numFaces;
    w.faceIndex = o.faceIndex;
    w.faceIndexSize = o.faceIndexSize;
    w.areas = o.areas;
    botImport.Print(BOTLIB_PRINT_MESSAGE, "AAS data optimized.\n");
}
