/*
 * Plays the engine's part for the bot library in tests: it answers the library's calls for
 * printing, tracing, memory, files, debug shapes and time, and records them in the shared standIn
 * for the test to inspect. A test calls StandIn_Reset for clean state and a fresh game folder,
 * adds boxes, models or files, then calls StandIn_Bind to hand the callbacks to the library. File
 * callbacks work below standIn.root, and traces run against standIn.boxes. Memory counts outlive a
 * reset, and hunk blocks stay until StandIn_ClearHunk.
 */
#include "bl_standin.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <filesystem>
#include <map>
#include <random>
#include <system_error>

#include "filesystem/filesystem.h"

StandInState standIn;

namespace {

// Never destroyed, so blocks still held at exit stay reachable.
std::map<void *, int> &liveZone = *new std::map<void *, int>;
// Keeps the hunk blocks so that StandIn_ClearHunk can free them together.
std::vector<void *> &hunk = *new std::vector<void *>;
// A file handle is an index into this table. Index 0 is never used, because 0 means "no file", so
// 63 files can be open at once.
FILE *files[64];

// Text beyond 2047 characters is cut off by vsnprintf.
void StandIn_Print(int kind, const char *format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // Recorded before the exit case raises its error, so a test that catches the error can still
    // find the message.
    standIn.prints.push_back({kind, text});
    if (kind == BOTLIB_PRINT_EXIT)
        Com_Error(ERROR_DROP, "^1Exit: %s", text);
}

// A box swept from start to end against one box: the Minkowski sum turns it
// into a ray against a larger box (slab test).
bool StandIn_SweepBox(const StandInBox &b, const float *start, const float *mins, const float *maxs,
                      const float *end, BspTraceResult *trace) {
    // The range the mover's origin may not enter. For a box from 0 to 100 and a mover from -15 to
    // 15, it runs from -15 to 115. Null mins or maxs count as a point.
    float lo[3], hi[3];
    for (int i = 0; i < 3; i++) {
        lo[i] = b.mins[i] - (maxs ? maxs[i] : 0);
        hi[i] = b.maxs[i] - (mins ? mins[i] : 0);
    }
    // The comparisons are strict, so a mover that only touches a face is not inside and can still
    // slide along it or move away.
    bool startIn = true, endIn = true;
    for (int i = 0; i < 3; i++) {
        startIn = startIn && start[i] > lo[i] && start[i] < hi[i];
        endIn = endIn && end[i] > lo[i] && end[i] < hi[i];
    }
    // Starting inside overrides any nearer hit found before. The plane is not set here, since no
    // face was crossed.
    if (startIn) {
        trace->startSolid = 1;
        trace->allSolid = endIn ? 1 : 0;
        trace->fraction = 0;
        trace->entityNumber = b.entity;
        return true;
    }
    // The part of the move that lies inside the slabs tested so far, as fractions of its length.
    // Each axis can only narrow it.
    float enter = 0, leave = 1;
    int axis = -1;
    float sign = 0;
    for (int i = 0; i < 3; i++) {
        float d = end[i] - start[i];
        // With no movement on this axis there is nothing to divide by: the path is either between
        // the two faces throughout, or it misses. Lying exactly on a face counts as a miss.
        if (d == 0) {
            if (start[i] <= lo[i] || start[i] >= hi[i])
                return false;
            continue;
        }
        // Fractions at which the two faces are crossed. Moving from 0 to 10 against 4..6 gives 0.4
        // and 0.6, entering by the low face with normal -1. Moving the other way swaps them, and
        // the normal becomes 1.
        float t1 = (lo[i] - start[i]) / d, t2 = (hi[i] - start[i]) / d;
        float s = -1;
        if (t1 > t2) {
            float t = t1;
            t1 = t2;
            t2 = t;
            s = 1;
        }
        // a start on the face moving in hits at once
        if (t1 > enter || (axis < 0 && t1 >= enter)) {
            // On a tie the earlier axis keeps the hit, since a later one must enter strictly later
            // to replace it.
            enter = t1;
            axis = i;
            sign = s;
        }
        if (t2 < leave)
            leave = t2;
        // The path leaves one slab before it enters another, so it misses. A box wholly behind the
        // start also ends here, because its leave is negative while enter never falls below 0.
        if (enter > leave)
            return false;
    }
    // Without an entry face there is no hit. A hit no nearer than the one already in the trace is
    // dropped, so equal distances keep the earlier box, and a path that only reaches the face at
    // its very end is a miss.
    if (axis < 0 || enter >= trace->fraction)
        return false;
    trace->fraction = enter;
    memset(&trace->plane, 0, sizeof(trace->plane));
    trace->plane.normal[axis] = sign;
    trace->plane.type = (uint8_t)axis;
    trace->plane.signbits = sign < 0 ? (uint8_t)(1 << axis) : 0;
    // The distance is that of the real face, not of the enlarged one. For a low face at 64 the
    // normal is -1 and the distance -64.
    trace->plane.dist = sign < 0 ? -(b.mins[axis]) : b.maxs[axis];
    trace->entityNumber = b.entity;
    return true;
}

// Boxes are filtered by contents, then by passEntity, which is skipped, and onlyEntity, which
// limits the trace to one entity unless it is negative. With no hit the fraction stays 1 and the
// entity number 1023.
void StandIn_TraceBoxes(BspTraceResult *trace, const float *start, const float *mins, const float *maxs,
                        const float *end, int passEntity, int onlyEntity, int mask) {
    memset(trace, 0, sizeof(*trace));
    trace->fraction = 1;
    trace->entityNumber = 1023;
    for (const StandInBox &b : standIn.boxes) {
        if (!(b.contents & mask) || b.entity == passEntity || (onlyEntity >= 0 && b.entity != onlyEntity))
            continue;
        // The return value is not needed: each call lowers trace->fraction when it finds a nearer
        // hit, and the next box is measured against that.
        StandIn_SweepBox(b, start, mins, maxs, end, trace);
        // Nothing can be nearer than a start inside a box, so the rest are not tried.
        if (trace->startSolid)
            break;
    }
    for (int i = 0; i < 3; i++)
        trace->endPosition[i] = start[i] + trace->fraction * (end[i] - start[i]);
}

void StandIn_Trace(BspTraceResult *trace, const float *start, const float *mins, const float *maxs,
                   const float *end, int passEntity, int mask) {
    StandIn_TraceBoxes(trace, start, mins, maxs, end, passEntity, -1, mask);
}

void StandIn_EntityTrace(BspTraceResult *trace, const float *start, const float *mins, const float *maxs,
                         const float *end, int entity, int mask) {
    // The entity number must not be negative here, since that would switch the filter off and
    // trace against all the boxes.
    StandIn_TraceBoxes(trace, start, mins, maxs, end, -1, entity, mask);
}

// The bounds are inclusive, unlike in the traces: a point on a face is in the box. Overlapping
// boxes combine their contents bits.
int StandIn_PointContents(const float *p) {
    int contents = 0;
    for (const StandInBox &b : standIn.boxes)
        if (p[0] >= b.mins[0] && p[0] <= b.maxs[0] && p[1] >= b.mins[1] && p[1] <= b.maxs[1] &&
            p[2] >= b.mins[2] && p[2] <= b.maxs[2])
            contents |= b.contents;
    return contents;
}

// Every pair of points counts as visible, so tests need no visibility data.
int StandIn_InPVS(const float *, const float *) { return 1; }

// The pointer is good only until entityText is next changed, as by StandIn_Reset.
const char *StandIn_EntityData(void) { return standIn.entityText.c_str(); }

void StandIn_ModelBounds(int model, const float *angles, float *mins, float *maxs, float *origin) {
    Vec3 lo = {0, 0, 0}, hi = {0, 0, 0};
    // An unknown model number leaves the bounds at zero and is not an error.
    if (model >= 0 && model < (int)standIn.models.size()) {
        memcpy(lo, standIn.models[model].mins, sizeof(Vec3));
        memcpy(hi, standIn.models[model].maxs, sizeof(Vec3));
    }
    // With any rotation the box is replaced by a cube that holds it at every angle. Its half size
    // is the distance to the farthest possible corner: extents of 3, 4 and 12 give 13.
    if (angles && (angles[0] || angles[1] || angles[2])) {
        float r = 0;
        for (int i = 0; i < 3; i++) {
            float a = fabsf(lo[i]) > fabsf(hi[i]) ? fabsf(lo[i]) : fabsf(hi[i]);
            r += a * a;
        }
        r = sqrtf(r);
        for (int i = 0; i < 3; i++) {
            lo[i] = -r;
            hi[i] = r;
        }
    }
    if (mins)
        memcpy(mins, lo, sizeof(Vec3));
    if (maxs)
        memcpy(maxs, hi, sizeof(Vec3));
    if (origin)
        memset(origin, 0, sizeof(Vec3));
}

// Commands are recorded in call order and not carried out.
void StandIn_ClientCommand(int client, const char *command) {
    standIn.commands.push_back({client, command});
}

void *StandIn_GetMemory(int size) {
    // A size of zero or less still gets one byte, so the block has an address of its own to serve
    // as its key in liveZone. The contents are not cleared, unlike those of StandIn_HunkAlloc.
    void *p = malloc(size > 0 ? (size_t)size : 1);
    liveZone[p] = size;
    standIn.liveBlocks++;
    return p;
}

void StandIn_FreeMemory(void *p) {
    auto it = liveZone.find(p);
    // A pointer that is not on record, such as a block already released or one from the hunk, is
    // counted and left alone. A test can then check badFrees, where free itself might crash.
    if (it == liveZone.end()) {
        standIn.badFrees++;
        return;
    }
    liveZone.erase(it);
    standIn.liveBlocks--;
    free(p);
}

// A fixed answer that does not shrink as blocks are taken.
int StandIn_Available(void) { return 0x40000000; }

void *StandIn_HunkAlloc(int size) {
    // Hunk blocks arrive zeroed. There is no call to free a single one.
    void *p = calloc(1, size > 0 ? (size_t)size : 1);
    hunk.push_back(p);
    standIn.hunkBlocks++;
    return p;
}

// Turns a game path into a host path with forward slashes below the test's root. It does not judge
// the path; StandIn_FOpenFile does that before calling it.
std::string StandIn_HostPath(const char *qpath) {
    std::string name = qpath;
    for (char &c : name)
        if (c == '\\')
            c = '/';
    return standIn.root + "/" + name;
}

// Returns the length when reading, 0 when writing or appending, and -1 on failure. The handle is
// set to 0 first, so a failed open leaves no stale one behind.
int StandIn_FOpenFile(const char *qpath, FileHandle *file, FileOpenMode mode) {
    *file = 0;
    if (FS_IsUnsafePath(qpath))
        return -1;
    int slot = 1;
    while (slot < 64 && files[slot])
        slot++;
    if (slot >= 64)
        return -1;
    std::string path = StandIn_HostPath(qpath);
    // fopen does not create folders, so a file opened for writing gets its parents made first. An
    // error here is not reported on its own; the fopen below then fails and gives -1.
    if (mode != FS_READ) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    }
    FILE *f = fopen(path.c_str(), mode == FS_READ ? "rb" : mode == FS_WRITE ? "wb" : "ab");
    if (!f)
        return -1;
    // The slot is taken only once the file is open, so the failures above use up no handle.
    files[slot] = f;
    *file = slot;
    if (mode != FS_READ)
        return 0;
    // The length comes from seeking to the end. Going back to the start lets the first read begin
    // at byte 0.
    fseek(f, 0, SEEK_END);
    long length = ftell(f);
    fseek(f, 0, SEEK_SET);
    return (int)length;
}

// Gives null for 0, for numbers outside the table and for closed handles, so the callbacks below
// need only this one test.
FILE *StandIn_File(FileHandle f) {
    return f > 0 && f < 64 ? files[f] : nullptr;
}

int StandIn_Read(void *buffer, int length, FileHandle f) {
    FILE *file = StandIn_File(f);
    // Counted in single bytes, so a read at the end of the file returns the number of bytes it
    // really got.
    return file ? (int)fread(buffer, 1, (size_t)length, file) : 0;
}

int StandIn_Write(const void *buffer, int length, FileHandle f) {
    FILE *file = StandIn_File(f);
    return file ? (int)fwrite(buffer, 1, (size_t)length, file) : 0;
}

void StandIn_CloseFile(FileHandle f) {
    if (FILE *file = StandIn_File(f)) {
        fclose(file);
        // Emptying the slot frees the handle for reuse and makes a second close do nothing.
        files[f] = nullptr;
    }
}

int StandIn_Seek(FileHandle f, long offset, int origin) {
    FILE *file = StandIn_File(f);
    if (!file)
        return -1;
    // An origin that is neither the start nor the end counts from the current position. The result
    // is fseek's own: 0 on success.
    int whence = origin == FS_SEEK_SET ? SEEK_SET : origin == FS_SEEK_END ? SEEK_END : SEEK_CUR;
    return fseek(file, offset, whence);
}

// Lines and polygons take their handles from this one table. Handle 0 is never given out and means
// the table is full, so a capacity of 2048 allows 2047 at once. A test can lower debugCapacity to
// reach that case.
int StandIn_DebugCreate(void) {
    if ((int)standIn.debugInUse.size() < standIn.debugCapacity)
        standIn.debugInUse.resize((size_t)standIn.debugCapacity);
    for (int i = 1; i < standIn.debugCapacity; i++) {
        if (!standIn.debugInUse[(size_t)i]) {
            standIn.debugInUse[(size_t)i] = 1;
            standIn.debugCreates++;
            return i;
        }
    }
    return 0;
}

void StandIn_DebugDelete(int line) {
    // A handle out of range touches no slot, yet the call is still counted, so debugDeletes counts
    // calls and not shapes removed.
    if (line > 0 && line < (int)standIn.debugInUse.size())
        standIn.debugInUse[(size_t)line] = 0;
    standIn.debugDeletes++;
}

void StandIn_DebugLineShow(int line, const float *, const float *, int) {
    standIn.debugShows++;
}

int StandIn_DebugPolygonCreate(int, int, const Vec3 *) {
    return StandIn_DebugCreate();
}

// Time stands still during library calls unless standIn.clock is changed, which makes timed
// behaviour repeatable.
int StandIn_Clock(void) { return standIn.clock; }

}  // namespace

BotLibImportTable StandIn_Imports(void) {
    BotLibImportTable t;
    t.Print = StandIn_Print;
    t.Trace = StandIn_Trace;
    t.EntityTrace = StandIn_EntityTrace;
    t.PointContents = StandIn_PointContents;
    t.InPVS = StandIn_InPVS;
    t.BspEntityData = StandIn_EntityData;
    t.BspModelMinsMaxsOrigin = StandIn_ModelBounds;
    t.ClientCommand = StandIn_ClientCommand;
    t.GetMemory = StandIn_GetMemory;
    t.FreeMemory = StandIn_FreeMemory;
    t.AvailableMemory = StandIn_Available;
    t.HunkAlloc = StandIn_HunkAlloc;
    t.FOpenFile = StandIn_FOpenFile;
    t.Read = StandIn_Read;
    t.Write = StandIn_Write;
    t.CloseFile = StandIn_CloseFile;
    t.Seek = StandIn_Seek;
    t.DebugLineCreate = StandIn_DebugCreate;
    t.DebugLineDelete = StandIn_DebugDelete;
    t.DebugLineShow = StandIn_DebugLineShow;
    t.DebugPolygonCreate = StandIn_DebugPolygonCreate;
    // Polygons are deleted by the line function because both share one set of handles.
    t.DebugPolygonDelete = StandIn_DebugDelete;
    t.ElapsedMilliseconds = StandIn_Clock;
    return t;
}

// Copies a folder with its subfolders and replaces files that exist. Errors go into ec and are
// dropped, so a source folder that cannot be opened just leaves an empty target.
static void StandIn_CopyTree(const std::filesystem::path &from, const std::filesystem::path &to) {
    std::error_code ec;
    std::filesystem::create_directories(to, ec);
    for (const auto &entry : std::filesystem::directory_iterator(from, ec)) {
        if (entry.is_directory(ec))
            StandIn_CopyTree(entry.path(), to / entry.path().filename());
        else
            std::filesystem::copy_file(entry.path(), to / entry.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing, ec);
    }
}

void StandIn_Reset(void) {
    // Open files belong to the previous root, so they are closed before the root changes.
    for (int i = 1; i < 64; i++)
        StandIn_CloseFile(i);
    standIn.prints.clear();
    standIn.commands.clear();
    standIn.boxes.clear();
    standIn.models.clear();
    standIn.entityText.clear();
    standIn.clock = 0;
    // The counts of live blocks, bad frees and hunk blocks are left as they are, since those
    // blocks outlive a reset.
    standIn.debugCreates = standIn.debugShows = standIn.debugDeletes = 0;
    standIn.debugInUse.clear();
    standIn.debugCapacity = 2048;
    std::error_code ec;
    static int counter;
    // Test programs run in parallel and never seed rand: a per-process random
    // part keeps their game folders apart.
    static const unsigned processTag = std::random_device{}();
    // The counter separates resets made by one process within the same second.
    std::filesystem::path root = std::filesystem::temp_directory_path(ec) /
                                 ("vorn-botlib-" + std::to_string((unsigned long)time(nullptr)) + "-" +
                                  std::to_string(processTag) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(root, ec);
    standIn.root = root.string();
    for (char &c : standIn.root)
        if (c == '\\')
            c = '/';
    // The library works on a copy, so what a test writes under botfiles never changes the shared
    // fixtures.
    StandIn_CopyTree(VORN_BOTLIB_FIXTURES, root / "botfiles");
}

BotLibExportTable *StandIn_Bind(void) {
    BotLibImportTable imports = StandIn_Imports();
    return BotBuildExportTable(BOTLIB_API_VERSION, &imports);
}

void StandIn_WriteFile(const std::string &qpath, const std::string &text) {
    std::string path = StandIn_HostPath(qpath.c_str());
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // Binary mode writes the text byte for byte, with no change to line ends.
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

std::string StandIn_ReadFile(const std::string &qpath) {
    std::string out;
    FILE *f = fopen(StandIn_HostPath(qpath.c_str()).c_str(), "rb");
    // A missing file and an empty one both give an empty string.
    if (!f)
        return out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
        out.append(chunk, n);
    fclose(f);
    return out;
}

// Every pointer handed out by StandIn_HunkAlloc is dead after this, so the library must no longer
// be using its hunk data.
void StandIn_ClearHunk(void) {
    for (void *p : hunk)
        free(p);
    hunk.clear();
    standIn.hunkBlocks = 0;
}

// Returns false when the copy fails, for instance because the source is missing. An existing
// target is replaced.
bool StandIn_CopyIn(const std::string &hostPath, const std::string &qpath) {
    std::error_code ec;
    std::string to = StandIn_HostPath(qpath.c_str());
    std::filesystem::create_directories(std::filesystem::path(to).parent_path(), ec);
    return std::filesystem::copy_file(hostPath, to, std::filesystem::copy_options::overwrite_existing, ec);
}

void StandIn_LoadBoxes(const std::string &hostPath) {
    FILE *f = fopen(hostPath.c_str(), "r");
    if (!f)
        return;
    StandInBox b;
    // One box is eight numbers: mins, maxs, contents, entity. Reading stops at the first record
    // that is not complete, and the boxes are added to those already there.
    while (fscanf(f, "%f %f %f %f %f %f %d %d", &b.mins[0], &b.mins[1], &b.mins[2], &b.maxs[0], &b.maxs[1],
                  &b.maxs[2], &b.contents, &b.entity) == 8)
        standIn.boxes.push_back(b);
    fclose(f);
}

int StandIn_NavChecksum(const std::string &bytes) {
    uint8_t field[4] = {0, 0, 0, 0};
    int version = 0;
    // The version is read at byte 4 and the checksum at byte 8. Anything shorter than 12 bytes
    // leaves both at 0, so the result is 0.
    if (bytes.size() >= 12) {
        memcpy(&version, bytes.data() + 4, 4);
        memcpy(field, bytes.data() + 8, 4);
    }
    if (version == 5)   // the header key of botlib/navigation/aas_local.h
        for (int i = 0; i < 4; i++)
            field[i] ^= (uint8_t)(i * 0x5d);
    int32_t value;
    memcpy(&value, field, 4);
    return value;
}

// Joins the prints with nothing between them, so a message the library printed in several pieces
// can be searched as a whole.
std::string StandIn_PrintText(void) {
    std::string all;
    for (const StandInPrint &p : standIn.prints)
        all += p.text;
    return all;
}

// Looks inside one print at a time, so a phrase split over two prints is not found;
// StandIn_PrintText serves for that.
bool StandIn_Printed(int kind, const std::string &part) {
    for (const StandInPrint &p : standIn.prints)
        if (p.kind == kind && p.text.find(part) != std::string::npos)
            return true;
    return false;
}

// Drops the prints alone, so a test can check the output of its next step while its files, boxes
// and counts stay.
void StandIn_ClearPrints(void) {
    standIn.prints.clear();
}
