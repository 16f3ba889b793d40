// The navigation file: loading "maps/%s.aas" into the world's arrays, checking
// every count, index and offset before the other files trust them, and writing
// the world back (version 5, scrambled header).
#include "botlib/navigation/aas_local.h"
#include "core/byte_reader.h"

#include <stdarg.h>
#include <string.h>

// Loads a navigation file into the arrays of one global world record, refuses it when its
// cross-references do not fit, and writes that record back out. Reading drops the old arrays,
// checks the header, the map checksum and the lump ranges, fills the arrays and then runs the
// checker; `loaded` is set only after that passes. Loading, writing and forgetting share one table
// that ties each lump to its array, count and record size. A load that fails leaves the arrays
// empty, so no half-read map stays behind.
AasWorld aasworld;

// The text is formatted first and then passed as an argument to "%s", so a percent sign that came
// in with a file name is not expanded a second time.
void AAS_FatalPrint(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    Y_vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    botImport.Print(BOTLIB_PRINT_FATAL, "%s", text);
}

// Decimal with leading blanks and a sign; reading stops at the first
// non-digit. Wraps like the 32-bit field it is compared with.
int AAS_ParseMapChecksum(const char *text) {
    while (*text == ' ' || *text == '\t')
        text++;
    int negative = 0;
    // Either sign is consumed, but only a minus sets the flag.
    if (*text == '-' || *text == '+')
        negative = *text++ == '-';
    // Unsigned arithmetic makes overflow wrap: "4294967295" ends as 0xffffffff and returns -1, the
    // same as "-1". Text without digits gives 0.
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; text++)
        value = value * 10u + (uint32_t)(*text - '0');
    return (int)(negative ? 0u - value : value);
}

// XOR undoes itself, so the same call scrambles a header for writing and restores one that was
// read. The first 8 bytes, ident and version, stay plain because the reader needs them to decide
// whether to unscramble at all.
static void AAS_ScrambleHeader(AasFileHeader *header) {
    uint8_t *p = (uint8_t *)header + 8;
    // The mask is the low byte of the product: 0x00, 0x5d, 0xba, then 0x117 cut to 0x17.
    for (int i = 0; i < (int)sizeof(*header) - 8; i++)
        p[i] ^= (uint8_t)(i * AAS_HEADER_KEY);
}

// Where each lump lands in the world, in directory order.
struct AasLumpTarget {
    // Bytes per record, the same on disk and in memory; counts are lump lengths divided by it.
    int   recordSize;
    int  *count;
    void **array;
};

// Callers pass an uninitialised array and loop over all AAS_LUMPS entries, so a new lump number
// needs a line here. The sizes must agree with the record sizes asserted in the header.
static void AAS_LumpTargets(AasLumpTarget t[AAS_LUMPS]) {
    AasWorld &w = aasworld;
    t[AASLUMP_BBOXES] = {32, &w.numBBoxes, (void **)&w.bboxes};
    t[AASLUMP_VERTEXES] = {12, &w.numVertexes, (void **)&w.vertexes};
    t[AASLUMP_PLANES] = {20, &w.numPlanes, (void **)&w.planes};
    t[AASLUMP_EDGES] = {8, &w.numEdges, (void **)&w.edges};
    t[AASLUMP_EDGEINDEX] = {4, &w.edgeIndexSize, (void **)&w.edgeIndex};
    t[AASLUMP_FACES] = {24, &w.numFaces, (void **)&w.faces};
    t[AASLUMP_FACEINDEX] = {4, &w.faceIndexSize, (void **)&w.faceIndex};
    t[AASLUMP_AREAS] = {48, &w.numAreas, (void **)&w.areas};
    t[AASLUMP_AREASETTINGS] = {28, &w.numAreaSettings, (void **)&w.areaSettings};
    t[AASLUMP_REACHABILITY] = {44, &w.numReachability, (void **)&w.reachability};
    t[AASLUMP_NODES] = {12, &w.numNodes, (void **)&w.nodes};
    t[AASLUMP_PORTALS] = {20, &w.numPortals, (void **)&w.portals};
    t[AASLUMP_PORTALINDEX] = {4, &w.portalIndexSize, (void **)&w.portalIndex};
    t[AASLUMP_CLUSTERS] = {16, &w.numClusters, (void **)&w.clusters};
}

// Pointers are nulled and counts zeroed together, so a second call frees nothing and loops over
// the records run zero times. The map checksum is left as it was.
void AAS_ForgetNavData(void) {
    AasLumpTarget t[AAS_LUMPS];
    AAS_LumpTargets(t);
    for (int i = 0; i < AAS_LUMPS; i++) {
        if (*t[i].array)
            BotMemFree(*t[i].array);   // hunk arrays are only dropped; zone ones (clusters, optimizer) freed
        *t[i].array = nullptr;
        *t[i].count = 0;
    }
    aasworld.loaded = 0;
    aasworld.initialized = 0;
    aasworld.needsWrite = 0;
}

// ---------------------------------------------------------------------------
// [SECTION] Checking the loaded data
//
// Every later file indexes arrays with the numbers stored in these records, and
// navigation files come along the search path, so each cross-reference is
// checked once here. Signed entries are compared through their magnitude as an
// unsigned value, which also refuses INT_MIN.

static int AAS_BadIndex(int32_t value, int count) {
    // With a count of 10, -9 passes and -10 fails. Negating as unsigned turns INT_MIN into
    // 2147483648, above any int count. Zero passes for a non-empty array, so callers that must
    // refuse it test for it themselves.
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    return magnitude >= (uint32_t)count;
}

// Returns 0 so that a check can report and fail in one statement.
static int AAS_NavError(const char *fileName, const char *what, int index) {
    AAS_FatalPrint("AAS_ReadNavFile: %s: %s %d is invalid\n", fileName, what, index);
    return 0;
}

// The node tree must be a tree: every walk from the root ends. Each node is
// entered at most once; a second visit means a cycle or a shared subtree.
static int AAS_CheckNodeTree(const char *fileName) {
    const AasWorld &w = aasworld;
    // The root is node 1, so with fewer than two records there is nothing to walk.
    if (w.numNodes < 2)
        return 1;
    uint8_t *seen = (uint8_t *)BotMemAllocCleared(w.numNodes);
    // One slot per node is enough, because `seen` lets a node be pushed only once.
    int32_t *stack = (int32_t *)BotMemAlloc(w.numNodes * (int)sizeof(int32_t));
    int ok = 1;
    int depth = 0;
    stack[depth++] = 1;
    seen[1] = 1;
    while (depth > 0 && ok) {
        const AasNode &node = w.nodes[stack[--depth]];
        for (int side = 0; side < 2; side++) {
            int child = node.children[side];
            // Zero (solid) and negative (area) children are leaves. Positive ones index `seen`
            // without a bound test here, which relies on the caller having checked the range of
            // every child.
            if (child <= 0)
                continue;
            // If node 1 has children 2 and 3, and node 3 names 2 again, the second sight of 2 is
            // refused. A link back to the root is caught too, as the root is marked before the
            // loop.
            if (seen[child]) {
                ok = AAS_NavError(fileName, "node", child);
                // This leaves only the inner loop; the cleared `ok` ends the outer one, so both
                // buffers are still freed.
                break;
            }
            seen[child] = 1;
            stack[depth++] = child;
        }
    }
    BotMemFree(stack);
    BotMemFree(seen);
    return ok;
}

// Stops at the first bad record and returns 0. The order matters: areas look up portals and
// clusters by number, and the tree walk at the end needs node children already known to be in
// range.
int AAS_CheckNavData(const char *fileName) {
    const AasWorld &w = aasworld;
    // The area loop below uses one index for both arrays.
    if (w.numAreaSettings != w.numAreas) {
        AAS_FatalPrint("AAS_ReadNavFile: %s: %d area settings for %d areas\n", fileName, w.numAreaSettings,
                       w.numAreas);
        return 0;
    }
    // AAS_BadIndex lets negative values through, and vertex numbers carry no sign, hence the extra
    // tests.
    for (int i = 0; i < w.numEdges; i++)
        if (AAS_BadIndex(w.edges[i].v[0], w.numVertexes) || w.edges[i].v[0] < 0 ||
            AAS_BadIndex(w.edges[i].v[1], w.numVertexes) || w.edges[i].v[1] < 0)
            return AAS_NavError(fileName, "edge", i);
    // Entries may be negative, -5 naming edge 5, but zero would name the dummy record.
    for (int i = 0; i < w.edgeIndexSize; i++)
        if (!w.edgeIndex[i] || AAS_BadIndex(w.edgeIndex[i], w.numEdges))
            return AAS_NavError(fileName, "edge index entry", i);
    // Record 0 of faces and nodes is a dummy that no index may name.
    for (int i = 1; i < w.numFaces; i++) {
        const AasFace &f = w.faces[i];
        // Planes are paired as 2k and 2k+1: plane 6 needs 7 to exist as well, so a file with 7
        // planes fails here.
        if (f.planeNumber < 0 || (f.planeNumber | 1) >= w.numPlanes)   // the pair partner too
            return AAS_NavError(fileName, "face", i);
        if (!Com_RangeInside(f.firstEdge, f.numEdges, 1, w.edgeIndexSize) || f.frontArea < 0 || f.backArea < 0 ||
            f.frontArea >= w.numAreas || f.backArea >= w.numAreas)
            return AAS_NavError(fileName, "face", i);
    }
    for (int i = 0; i < w.faceIndexSize; i++)
        if (!w.faceIndex[i] || AAS_BadIndex(w.faceIndex[i], w.numFaces))
            return AAS_NavError(fileName, "face index entry", i);
    // 64 bits, since many clusters that each pass the limit could together overflow an int.
    int64_t clusterAreaTotal = 0;
    for (int i = 0; i < w.numClusters; i++) {
        const AasCluster &c = w.clusters[i];
        if (c.numAreas < 0 || c.numAreas > w.numAreas || c.numReachabilityAreas < 0 ||
            c.numReachabilityAreas > c.numAreas || !Com_RangeInside(c.firstPortal, c.numPortals, 1, w.portalIndexSize))
            return AAS_NavError(fileName, "cluster", i);
        clusterAreaTotal += c.numAreas;
    }
    // A portal area belongs to two clusters, every other area to at most one.
    if (clusterAreaTotal > 2 * (int64_t)w.numAreas) {
        AAS_FatalPrint("AAS_ReadNavFile: %s: clusters hold more areas than the file\n", fileName);
        return 0;
    }
    // Unlike edge and face index entries, these are unsigned in use and may be 0.
    for (int i = 0; i < w.portalIndexSize; i++)
        if (w.portalIndex[i] < 0 || w.portalIndex[i] >= w.numPortals)
            return AAS_NavError(fileName, "portal index entry", i);
    for (int i = 0; i < w.numPortals; i++) {
        const AasPortal &p = w.portals[i];
        if (p.areaNumber < 0 || p.areaNumber >= w.numAreas)
            return AAS_NavError(fileName, "portal", i);
        const int32_t cluster[2] = {p.frontCluster, p.backCluster};
        for (int side = 0; side < 2; side++) {
            if (cluster[side] < 0 || cluster[side] >= w.numClusters || p.clusterAreaNumber[side] < 0)
                return AAS_NavError(fileName, "portal", i);
            // Cluster 0 is accepted without this bound. For a real cluster of 12 areas, the
            // numbers 0 to 11 pass.
            if (cluster[side] > 0 && p.clusterAreaNumber[side] >= w.clusters[cluster[side]].numAreas)
                return AAS_NavError(fileName, "portal", i);
        }
    }
    for (int i = 0; i < w.numAreas; i++) {
        const AasArea &a = w.areas[i];
        if (!Com_RangeInside(a.firstFace, a.numFaces, 1, w.faceIndexSize))
            return AAS_NavError(fileName, "area", i);
        const AasAreaSettings &s = w.areaSettings[i];
        if (!Com_RangeInside(s.firstReachableArea, s.numReachableAreas, 1, w.numReachability) ||
            s.clusterAreaNumber < 0)
            return AAS_NavError(fileName, "area settings", i);
        if (s.cluster > 0 && (s.cluster >= w.numClusters || s.clusterAreaNumber >= w.clusters[s.cluster].numAreas))
            return AAS_NavError(fileName, "area settings", i);
        // A cluster of -3 means portal 3, and that portal must name this same area. The range test
        // has to come first: it keeps the negated index inside the array and stops INT_MIN from
        // being negated.
        if (s.cluster < 0 && (AAS_BadIndex(s.cluster, w.numPortals) || w.portals[-s.cluster].areaNumber != i))
            return AAS_NavError(fileName, "area settings", i);
    }
    for (int i = 0; i < w.numReachability; i++)
        if (w.reachability[i].areaNumber < 0 || w.reachability[i].areaNumber >= w.numAreas)
            return AAS_NavError(fileName, "reachability", i);
    for (int i = 1; i < w.numNodes; i++) {
        const AasNode &n = w.nodes[i];
        if (n.planeNumber < 0 || n.planeNumber >= w.numPlanes)
            return AAS_NavError(fileName, "node", i);
        for (int side = 0; side < 2; side++) {
            int child = n.children[side];
            // A child of 7 is node 7, while -7 is area 7, so each sign is held against a different
            // count.
            if ((child > 0 && child >= w.numNodes) || (child < 0 && AAS_BadIndex(child, w.numAreas)))
                return AAS_NavError(fileName, "node", i);
        }
    }
    return AAS_CheckNodeTree(fileName);
}

// ---------------------------------------------------------------------------
// [SECTION] Loading and writing

int AAS_ReadNavFile(const char *fileName) {
    botImport.Print(BOTLIB_PRINT_MESSAGE, "trying to load %s\n", fileName);
    // Done before the file is opened, so even a missing file leaves no data from the previous map.
    AAS_ForgetNavData();

    FileHandle file = 0;
    int fileLength = botImport.FOpenFile(fileName, &file, FS_READ);
    if (!file) {
        AAS_FatalPrint("can't open %s\n", fileName);
        return BOTLIB_ERR_NAVFILE_OPEN;
    }
    AasFileHeader header;
    // A short read leaves zeros in the rest, so an empty file fails the ident test instead of
    // comparing stray stack bytes.
    memset(&header, 0, sizeof(header));
    int got = botImport.Read(&header, (int)sizeof(header), file);
    if (header.ident != AAS_IDENT) {
        AAS_FatalPrint("%s is not an AAS file\n", fileName);
        botImport.CloseFile(file);
        return BOTLIB_ERR_NAVFILE_IDENT;
    }
    if (header.version != AAS_VERSION_PLAIN && header.version != AAS_VERSION) {
        AAS_FatalPrint("aas file %s is version %i, not %i\n", fileName, header.version, AAS_VERSION);
        botImport.CloseFile(file);
        return BOTLIB_ERR_NAVFILE_VERSION;
    }
    // Tested after ident and version, so a short file of another kind is reported as that kind.
    if (got != (int)sizeof(header)) {
        AAS_FatalPrint("AAS_ReadNavFile: %s: header of %d bytes is short\n", fileName, got);
        botImport.CloseFile(file);
        return BOTLIB_ERR_NAVFILE_LUMP;
    }
    // Must come before the checksum comparison, because the checksum lies at offset 8, where the
    // scrambling starts.
    if (header.version == AAS_VERSION)
        AAS_ScrambleHeader(&header);
    // Kept in the world because AAS_WriteNavFile puts it into the header it writes.
    aasworld.mapChecksum = AAS_ParseMapChecksum(BotLibVarString("sv_mapChecksum"));
    if (aasworld.mapChecksum != header.mapChecksum) {
        AAS_FatalPrint("aas file %s is out of date\n", fileName);
        botImport.CloseFile(file);
        return BOTLIB_ERR_NAVFILE_VERSION;
    }
    // Every lump must lie inside the file before anything is allocated for it.
    for (int i = 0; i < AAS_LUMPS; i++) {
        const AasLump &l = header.lumps[i];
        if (l.length == 0)
            continue;
        // Subtracting avoids the overflow that offset + length could cause with two huge values.
        // The offset test runs first, so the difference is not negative.
        if (l.offset < 0 || l.length < 0 || fileLength < 0 || l.offset > fileLength ||
            l.length > fileLength - l.offset) {
            AAS_FatalPrint("AAS_ReadNavFile: %s: lump %d (offset %d, length %d) is outside the file of %d bytes\n",
                           fileName, i, l.offset, l.length, fileLength);
            botImport.CloseFile(file);
            return BOTLIB_ERR_NAVFILE_LUMP;
        }
    }

    AasLumpTarget t[AAS_LUMPS];
    AAS_LumpTargets(t);
    // Tracks where the file's read position stands, so a seek is needed only when a lump does not
    // follow the previous one directly.
    int position = (int)sizeof(header);
    for (int i = 0; i < AAS_LUMPS; i++) {
        const AasLump &l = header.lumps[i];
        // An empty lump still gets one cleared record, so its pointer can be followed while its
        // count stays 0.
        if (l.length == 0) {
            *t[i].array = BotMemHunkAllocCleared(t[i].recordSize + 1);
            *t[i].count = 0;
            continue;
        }
        if (l.offset != position) {
            botImport.Print(BOTLIB_PRINT_WARNING, "AAS file not sequentially read\n");
            // A loose file answers 0, a pack member the offset: only a negative answer fails.
            if (botImport.Seek(file, l.offset, FS_SEEK_SET) < 0) {
                AAS_FatalPrint("can't seek to aas lump\n");
                AAS_ForgetNavData();
                botImport.CloseFile(file);
                return BOTLIB_ERR_NAVFILE_LUMP;
            }
            position = l.offset;
        }
        // At least one whole record, so the dummy record 0 is always there.
        int size = l.length > t[i].recordSize ? l.length : t[i].recordSize;
        *t[i].array = BotMemHunkAllocCleared(size + 1);
        // The whole lump is read although the count rounds down: 30 bytes of 12-byte vertexes fill
        // 30 bytes but count as 2 records.
        if (!*t[i].array || botImport.Read(*t[i].array, l.length, file) != l.length) {
            AAS_FatalPrint("AAS_ReadNavFile: %s: lump %d is short\n", fileName, i);
            AAS_ForgetNavData();
            botImport.CloseFile(file);
            return BOTLIB_ERR_NAVFILE_LUMP;
        }
        position += l.length;
        *t[i].count = l.length / t[i].recordSize;
    }
    botImport.CloseFile(file);
    if (!AAS_CheckNavData(fileName)) {
        AAS_ForgetNavData();
        return BOTLIB_ERR_NAVFILE_LUMP;
    }
    aasworld.loaded = 1;
    return BOTLIB_OK;
}

static int AAS_WriteAll(FileHandle file, const void *data, int length) {
    return botImport.Write(data, length, file) == length;
}

// The header goes out twice: first with blank lumps to take up its 124 bytes, then again at the
// start once offsets and lengths are known. Returns 1 only if every step succeeded.
int AAS_WriteNavFile(const char *fileName) {
    botImport.Print(BOTLIB_PRINT_MESSAGE, "writing %s\n", fileName);
    AasFileHeader header;
    memset(&header, 0, sizeof(header));
    header.ident = AAS_IDENT;
    header.version = AAS_VERSION;
    header.mapChecksum = aasworld.mapChecksum;
    FileHandle file = 0;
    botImport.FOpenFile(fileName, &file, FS_WRITE);
    if (!file) {
        botImport.Print(BOTLIB_PRINT_ERROR, "error opening %s\n", fileName);
        return 0;
    }
    int ok = AAS_WriteAll(file, &header, (int)sizeof(header));
    AasLumpTarget t[AAS_LUMPS];
    AAS_LumpTargets(t);
    int position = (int)sizeof(header);
    for (int i = 0; i < AAS_LUMPS; i++) {
        int length = *t[i].count * t[i].recordSize;
        // With two bounding boxes, that lump starts at 124 and takes 64 bytes, so the vertexes
        // start at 188. Lumps are packed in directory order, which lets the reader go through
        // without seeking.
        header.lumps[i].offset = position;
        header.lumps[i].length = length;
        if (length > 0)
            ok = ok && AAS_WriteAll(file, *t[i].array, length);
        position += length;
    }
    // Only now, since the loop above fills the lump fields in plain form.
    AAS_ScrambleHeader(&header);
    // After a failure the `ok &&` chain skips the remaining writes, but the file is still closed.
    ok = ok && botImport.Seek(file, 0, FS_SEEK_SET) == 0;
    ok = ok && AAS_WriteAll(file, &header, (int)sizeof(header));
    botImport.CloseFile(file);
    return ok;
}
