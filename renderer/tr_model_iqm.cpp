// IQM (version 2) skeletal models: every count, offset, index, parent and name of
// the file is checked before one block is built (vertex arrays, shared blend
// influences, bind matrices and their inverses, decoded poses, bounds); the scene
// pass, pose matrices, skinning arithmetic and tags.
//
// [SECTION] matrices: Mat34_Multiply Mat34_FromJoint Quat_Normalize
// [SECTION] loading: R_LoadIQM R_RegisterIQM
// [SECTION] scene and skinning: R_AddIQMSurfaces R_IQMPoseMatrices R_SkinIQMVertexes R_IQMTag
#include "renderer/tr_model.h"

#include <math.h>

// Hands back the file's bytes through buffer and its length as the result. R_RegisterIQM treats a
// negative length as nothing read and returns without releasing; otherwise it passes the buffer to
// R_FreeModelFile.
int  R_ReadModelFile(const char *name, void **buffer);
void R_FreeModelFile(void *buffer);
void R_CheckModelFrames(SceneEntity *ent, int numFrames, const char *function, const char *modelName);

namespace {

// The published magic, as bytes.
const byte iqmMagic[16] = {0x49, 0x4E, 0x54, 0x45, 0x52, 0x51, 0x55, 0x41,
                           0x4B, 0x45, 0x4D, 0x4F, 0x44, 0x45, 0x4C, 0x00};

// Values as stored in the file. R_LoadIQM also uses them as indexes into its seven-entry arrays
// table, so the accepted range must stay 0 to IQM_COLOR.
enum IQMArrayType : uint32_t {
    IQM_POSITION = 0, IQM_TEXCOORD = 1, IQM_NORMAL = 2, IQM_TANGENT = 3,
    IQM_BLENDINDEXES = 4, IQM_BLENDWEIGHTS = 5, IQM_COLOR = 6,
};
// Component formats the loader accepts; a vertex array with another format value makes it reject
// the whole file. The first two take one byte per component, the other three take four.
enum IQMFormat : uint32_t { IQM_BYTE = 0, IQM_UBYTE = 1, IQM_INT = 4, IQM_UINT = 5, IQM_FLOAT = 7 };

// Counts and offsets are unsigned, with offsets taken from the start of the file. None of them may
// be used before the check in R_LoadIQM that covers it.
struct IQMHeader {
    byte     magic[16];
    uint32_t version, filesize, flags, num_text, ofs_text, num_meshes, ofs_meshes, num_vertexarrays, num_vertexes,
        ofs_vertexarrays, num_triangles, ofs_triangles, ofs_adjacency, num_joints, ofs_joints, num_poses, ofs_poses,
        num_anims, ofs_anims, num_frames, num_framechannels, ofs_frames, ofs_bounds, num_comment, ofs_comment,
        num_extensions, ofs_extensions;
};
static_assert(sizeof(IQMHeader) == 124, "file layout");
// Here size is the number of components per vertex (1 to 4), not bytes; offset counts from the
// start of the file.
struct IQMVertexArray { uint32_t type, flags, format, size, offset; };
// The name and material fields are byte offsets into the text block, and the vertex and triangle
// ranges refer to the file-wide arrays.
struct IQMMesh { uint32_t name, material, first_vertex, num_vertexes, first_triangle, num_triangles; };
// A parent of -1 marks a root. The rotation is a quaternion with w last, and the transform is
// relative to the parent joint.
struct IQMJoint { uint32_t name; int32_t parent; float translate[3], rotate[4], scale[3]; };
// The ten channels are translation (0-2), rotation quaternion (3-6) and scale (7-9). A set mask
// bit means the channel has a 16-bit value per frame, scaled and added to its offset; a clear bit
// leaves the offset constant.
struct IQMPose { int32_t parent; uint32_t mask; float channeloffset[10], channelscale[10]; };
static_assert(sizeof(IQMJoint) == 48 && sizeof(IQMPose) == 88 && sizeof(IQMMesh) == 24, "file layout");

// The arguments are 64-bit so that sums and products of 32-bit file fields don't wrap at 32 bits,
// which would let a huge count pass as a small one. A range ending exactly at limit is accepted.
bool Inside(uint64_t offset, uint64_t count, uint64_t size, uint64_t limit) {
    return offset + count * size <= limit;
}

// Copies through memcpy because the records are not required to be aligned in the file; casting
// the pointer could read a misaligned int or float.
template <typename T>
T ReadRecord(const byte *file, uint64_t offset) {
    T value;
    memcpy(&value, file + offset, sizeof(T));
    return value;
}

// The blend indexes and weights of vertex v, as bytes and floats.
struct BlendArrays {
    const IQMVertexArray *indexes, *weights;
};

// Fills w in both formats because MeshInfluences compares it. For byte weights w holds the raw 0
// to 255 value, not a fraction; the scaling happens in R_SkinIQMVertexes. For float weights wb is
// just zeroed.
void VertexBlend(const byte *file, const BlendArrays *b, uint32_t v, byte idx[4], float w[4], byte wb[4]) {
    for (int k = 0; k < 4; k++) {
        if (b->indexes->format == IQM_UBYTE)
            idx[k] = file[b->indexes->offset + 4 * v + k];
        else
            idx[k] = (byte)ReadRecord<int32_t>(file, b->indexes->offset + 16 * (uint64_t)v + 4 * k);
        if (b->weights->format == IQM_UBYTE) {
            wb[k] = file[b->weights->offset + 4 * v + k];
            w[k] = wb[k];
        } else {
            w[k] = ReadRecord<float>(file, b->weights->offset + 16 * (uint64_t)v + 4 * k);
            wb[k] = 0;
        }
    }
}

// Returns the index at its full width, unlike VertexBlend which narrows it to a byte. The loader
// needs the wide value: 256 would narrow to 0 and pass the joint check.
int BlendIndex(const byte *file, const BlendArrays *b, uint32_t v, int k) {
    if (b->indexes->format == IQM_UBYTE)
        return file[b->indexes->offset + 4 * v + k];
    return ReadRecord<int32_t>(file, b->indexes->offset + 16 * (uint64_t)v + 4 * k);
}

// Influences of one mesh, counted or written: vertexes with equal indexes and
// weights share one. Found through a small hash of the influences made so far.
int MeshInfluences(const byte *file, const BlendArrays *b, const IQMMesh *mesh, IQMData *out, int firstInfluence) {
    // A mesh has at most 999 vertexes, so no more than 999 of the 2048 slots are taken and the
    // probe loop is sure to meet an empty one. The loader must check the vertex count before
    // calling.
    constexpr int SLOTS = 2048;   // more than twice the vertexes of a mesh
    static byte    keys[MD3_MAX_VERTS][20];
    static int16_t slots[SLOTS];
    // All bytes 0xFF make every int16 slot -1, the mark for empty.
    memset(slots, 0xFF, sizeof(slots));
    int count = 0;
    for (uint32_t v = mesh->first_vertex; v < mesh->first_vertex + mesh->num_vertexes; v++) {
        byte idx[4], wb[4], key[20];
        float w[4];
        VertexBlend(file, b, v, idx, w, wb);
        // The key is the 4 index bytes followed by the 16 bytes of the weights. Equality is by
        // bits, so two vertexes share an influence only when both parts match exactly.
        memcpy(key, idx, 4);
        memcpy(key + 4, w, 16);
        uint32_t hash = 2166136261u;
        for (byte k : key)
            hash = (hash ^ k) * 16777619u;
        // The mask works as a remainder because SLOTS is a power of two. Collisions step to the
        // next slot and wrap from 2047 to 0.
        uint32_t slot = hash & (SLOTS - 1);
        while (slots[slot] >= 0 && memcmp(keys[slots[slot]], key, sizeof(key)))
            slot = (slot + 1) & (SLOTS - 1);
        int found = slots[slot];
        if (found < 0) {
            // Numbers are given in order of first appearance, so the counting pass and the writing
            // pass agree on the total. The loader relies on this: it sizes the block from the
            // first pass and fills it in the second.
            found = count++;
            slots[slot] = (int16_t)found;
            memcpy(keys[found], key, sizeof(key));
            if (out) {
                int at = firstInfluence + found;
                memcpy(out->influenceBlendIndexes + 4 * at, idx, 4);
                if (out->weightsAreFloat)
                    memcpy(out->influenceBlendWeightsFloat + 4 * at, w, sizeof(w));
                else
                    memcpy(out->influenceBlendWeightsByte + 4 * at, wb, 4);
            }
        }
        // Stores a model-wide influence number. With firstInfluence 40, a vertex matching the
        // mesh's fourth influence gets 43, and skinning subtracts 40 again.
        if (out)
            out->influences[v] = firstInfluence + found;
    }
    return count;
}

struct BlockLayout {
    int64_t used;
    // Hands out offsets rounded up to 16 bytes, so each array starts aligned for its type if the
    // block does. From used 0, Take(20) returns 0 and moves used to 32; Take(0) returns the
    // current offset and reserves nothing.
    int64_t Take(int64_t size) {
        int64_t at = used;
        used += (size + 15) & ~(int64_t)15;
        return at;
    }
};

}  // namespace

// [SECTION] matrices

void Mat34_Multiply(const float *a, const float *b, float *out) {
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 4; c++) {
            float v = a[4 * r + 0] * b[c] + a[4 * r + 1] * b[4 + c] + a[4 * r + 2] * b[8 + c];
            if (c == 3)
                v += a[4 * r + 3];
            out[4 * r + c] = v;
        }
    }
}

// Builds a matrix for column vectors and expects q to be of unit length, hence the Quat_Normalize
// calls on the loading side. Scale multiplies whole rows, so it acts after the rotation. Example:
// q = (0, 0, 0.7071, 0.7071) with scale 1 gives m[0] = 0 and m[4] = 1, turning the x axis onto y.
void Mat34_FromJoint(const float q[4], const float s[3], const float t[3], float *m) {
    float x = q[0], y = q[1], z = q[2], w = q[3];
    m[0] = s[0] * (1 - 2 * y * y - 2 * z * z);
    m[1] = s[0] * (2 * x * y - 2 * z * w);
    m[2] = s[0] * (2 * x * z + 2 * y * w);
    m[3] = t[0];
    m[4] = s[1] * (2 * x * y + 2 * z * w);
    m[5] = s[1] * (1 - 2 * z * z - 2 * x * x);
    m[6] = s[1] * (2 * y * z - 2 * x * w);
    m[7] = t[1];
    m[8] = s[2] * (2 * x * z - 2 * y * w);
    m[9] = s[2] * (2 * x * w + 2 * y * z);
    m[10] = s[2] * (1 - 2 * x * x - 2 * y * y);
    m[11] = t[2];
}

// The length is taken before anything is written, so in and out may be the same array, as the pose
// decoding does. (0, 0, 3, 4) becomes (0, 0, 0.6, 0.8). A zero quaternion would divide by zero and
// becomes (0, 0, 0, -1) instead, which is no rotation.
void Quat_Normalize(const float in[4], float out[4]) {
    float length = sqrtf(in[0] * in[0] + in[1] * in[1] + in[2] * in[2] + in[3] * in[3]);
    if (length == 0) {
        out[0] = out[1] = out[2] = 0;
        out[3] = -1;
        return;
    }
    for (int i = 0; i < 4; i++)
        out[i] = in[i] / length;
}

// [SECTION] loading

int R_LoadIQM(ModelRecord *model, void *buffer, int length, const char *name) {
    const byte *file = (const byte *)buffer;
    if (length < (int)sizeof(IQMHeader) || memcmp(file, iqmMagic, 16))
        return 0;
    IQMHeader h;
    memcpy(&h, file, sizeof(h));
    if (h.version != IQM_VERSION) {
        ri.Print(PRINT_WARNING, "R_LoadIQM: %s is a unsupported IQM version (%d), only version %d is supported.\n",
                 name, (int)h.version, IQM_VERSION);
        return 0;
    }
    // The stated size must fit in the buffer, stay within the 16 MB cap and cover at least the
    // header. From here on it is the limit for the offset checks, so extra bytes after it are
    // ignored.
    if (h.filesize > (uint32_t)length || h.filesize > (uint32_t)IQM_MAX_FILESIZE || h.filesize < sizeof(IQMHeader))
        return 0;
    if (h.num_joints > (uint32_t)IQM_MAX_JOINTS) {
        ri.Print(PRINT_WARNING, "R_LoadIQM: %s has more than %d joints (%d).\n", name, IQM_MAX_JOINTS,
                 (int)h.num_joints);
        return 0;
    }
    const uint64_t size = h.filesize;
    // Names are read from the text block, which must end in a terminator.
    if (h.num_text && (!Inside(h.ofs_text, h.num_text, 1, size) || file[h.ofs_text + h.num_text - 1] != 0))
        return 0;

    // Indexed by IQMArrayType; an entry stays null when the file lacks that array. The pointers
    // lead into arrayStore, so they are valid only during this call.
    const IQMVertexArray *arrays[7] = {};
    IQMVertexArray arrayStore[7];
    BlendArrays blend = {nullptr, nullptr};
    uint64_t numInfluences = 0;
    if (h.num_meshes) {
        if (!h.ofs_vertexarrays || !Inside(h.ofs_vertexarrays, h.num_vertexarrays, sizeof(IQMVertexArray), size))
            return 0;
        for (uint32_t i = 0; i < h.num_vertexarrays; i++) {
            // If a type occurs twice, the last one is used. Types above IQM_COLOR still have to
            // pass the size, format and range checks but are then dropped. Tangents are checked
            // and recorded, but not copied into the block.
            IQMVertexArray va = ReadRecord<IQMVertexArray>(file, h.ofs_vertexarrays + 20 * (uint64_t)i);
            if (va.size < 1 || va.size > 4)
                return 0;
            uint64_t componentSize;
            if (va.format == IQM_BYTE || va.format == IQM_UBYTE)
                componentSize = 1;
            else if (va.format == IQM_INT || va.format == IQM_UINT || va.format == IQM_FLOAT)
                componentSize = 4;
            else
                return 0;
            // The count is vertexes times components: 100 vertexes of 3 floats need 100 * 3 * 4 =
            // 1200 bytes from the offset. An offset of 0 is refused, since the header lies there.
            if (!va.offset || !Inside(va.offset, (uint64_t)h.num_vertexes * va.size, componentSize, size))
                return 0;
            bool ok = true;
            switch (va.type) {
            case IQM_POSITION: case IQM_NORMAL: ok = va.format == IQM_FLOAT && va.size == 3; break;
            case IQM_TEXCOORD: ok = va.format == IQM_FLOAT && va.size == 2; break;
            case IQM_TANGENT: ok = va.format == IQM_FLOAT && va.size == 4; break;
            case IQM_BLENDINDEXES: ok = (va.format == IQM_UBYTE || va.format == IQM_INT) && va.size == 4; break;
            case IQM_BLENDWEIGHTS: ok = (va.format == IQM_UBYTE || va.format == IQM_FLOAT) && va.size == 4; break;
            case IQM_COLOR: ok = va.format == IQM_UBYTE && va.size == 4; break;
            default: break;
            }
            if (!ok)
                return 0;
            if (va.type <= IQM_COLOR) {
                arrayStore[va.type] = va;
                arrays[va.type] = &arrayStore[va.type];
            }
        }
        if (!arrays[IQM_POSITION] || !arrays[IQM_NORMAL] || !arrays[IQM_TEXCOORD]) {
            ri.Print(PRINT_WARNING, "R_LoadIQM: %s is missing IQM_POSITION, IQM_NORMAL, and/or IQM_TEXCOORD array.\n",
                     name);
            return 0;
        }
        if (h.num_joints) {
            if (!arrays[IQM_BLENDINDEXES] || !arrays[IQM_BLENDWEIGHTS]) {
                ri.Print(PRINT_WARNING, "R_LoadIQM: %s is missing IQM_BLENDINDEXES and/or IQM_BLENDWEIGHTS array.\n",
                         name);
                return 0;
            }
            // Set only for a file with both meshes and joints; the pointers stay null otherwise.
            // That is why the influence code is guarded by the joint count and floatWeights tests
            // the pointer first.
            blend.indexes = arrays[IQM_BLENDINDEXES];
            blend.weights = arrays[IQM_BLENDWEIGHTS];
            // Skinning reads a pose matrix per blend index: each must name a joint.
            for (uint32_t v = 0; v < h.num_vertexes; v++)
                for (int k = 0; k < 4; k++) {
                    int index = BlendIndex(file, &blend, v, k);
                    if (index < 0 || index >= (int)h.num_joints)
                        return 0;
                }
        }
        // Triangles.
        if (h.num_triangles < 1 || !Inside(h.ofs_triangles, h.num_triangles, 12, size))
            return 0;
        // Checked over the whole file first, then again per mesh below against the mesh's own
        // vertex range.
        for (uint64_t i = 0; i < 3 * (uint64_t)h.num_triangles; i++)
            if (ReadRecord<uint32_t>(file, h.ofs_triangles + 4 * i) >= h.num_vertexes)
                return 0;
        // Meshes.
        if (!Inside(h.ofs_meshes, h.num_meshes, sizeof(IQMMesh), size))
            return 0;
        for (uint32_t m = 0; m < h.num_meshes; m++) {
            IQMMesh mesh = ReadRecord<IQMMesh>(file, h.ofs_meshes + 24 * (uint64_t)m);
            // This name is only for the warnings, which come before the name offset is checked; an
            // offset outside the text block therefore yields an empty string rather than a read.
            const char *meshName = mesh.name < h.num_text ? (const char *)file + h.ofs_text + mesh.name : "";
            if (mesh.num_vertexes > (uint32_t)MD3_MAX_VERTS) {
                ri.Print(PRINT_WARNING, "R_LoadIQM: %s has more than %i verts on %s (%i).\n", name, MD3_MAX_VERTS,
                         meshName[0] ? meshName : "a surface", (int)mesh.num_vertexes);
                return 0;
            }
            if (mesh.num_triangles > (uint32_t)MD3_MAX_TRIANGLES) {
                ri.Print(PRINT_WARNING, "R_LoadIQM: %s has more than %i triangles on %s (%i).\n", name,
                         MD3_MAX_TRIANGLES, meshName[0] ? meshName : "a surface", (int)mesh.num_triangles);
                return 0;
            }
            // Sums are made in 64 bits so that first plus count can't wrap. Name and material must
            // lie inside the text block, so a file with meshes but no text is rejected here.
            if ((uint64_t)mesh.first_vertex + mesh.num_vertexes > h.num_vertexes ||
                (uint64_t)mesh.first_triangle + mesh.num_triangles > h.num_triangles || mesh.name >= h.num_text ||
                mesh.material >= h.num_text)
                return 0;
            // Skinning rebases indexes on the mesh's first vertex: a triangle may
            // only name vertexes of its own mesh.
            for (uint64_t i = 0; i < 3 * (uint64_t)mesh.num_triangles; i++) {
                uint32_t index = ReadRecord<uint32_t>(file, h.ofs_triangles + 12 * (uint64_t)mesh.first_triangle + 4 * i);
                if (index < mesh.first_vertex || index >= mesh.first_vertex + mesh.num_vertexes)
                    return 0;
            }
            // First pass with no output: it only counts the influences so that the block can be
            // sized. It runs after the vertex limit check because its tables hold MD3_MAX_VERTS
            // entries.
            if (h.num_joints)
                numInfluences += MeshInfluences(file, &blend, &mesh, nullptr, 0);
        }
    }
    // Poses are matched to joints by index, so the counts must agree. Zero poses is allowed and
    // gives a model that stays in its bind pose.
    if (h.num_poses != h.num_joints && h.num_poses != 0) {
        ri.Print(PRINT_WARNING, "R_LoadIQM: %s has %d poses and %d joints, must have the same number or 0 poses\n",
                 name, (int)h.num_poses, (int)h.num_joints);
        return 0;
    }
    uint64_t jointNamesSize = 0;
    if (h.num_joints) {
        if (!Inside(h.ofs_joints, h.num_joints, sizeof(IQMJoint), size))
            return 0;
        for (uint32_t j = 0; j < h.num_joints; j++) {
            IQMJoint joint = ReadRecord<IQMJoint>(file, h.ofs_joints + 48 * (uint64_t)j);
            // Matrices are built in order from the parent's: a parent comes first.
            if (joint.parent < -1 || joint.parent >= (int32_t)j || joint.name >= h.num_text)
                return 0;
            // The scan can't leave the text block: the name starts inside it and the block's last
            // byte was checked to be a terminator. The sum includes terminators because the names
            // are stored back to back.
            jointNamesSize += strlen((const char *)file + h.ofs_text + joint.name) + 1;
        }
    }
    if (h.num_poses) {
        if (!Inside(h.ofs_poses, h.num_poses, sizeof(IQMPose), size))
            return 0;
        // Counts the mask bits within the ten channels. They say how many 16-bit values the
        // decoder reads per frame, which must not exceed the num_framechannels the file has room
        // for.
        uint64_t channels = 0;
        for (uint32_t p = 0; p < h.num_poses; p++) {
            IQMPose pose = ReadRecord<IQMPose>(file, h.ofs_poses + 88 * (uint64_t)p);
            for (int c = 0; c < 10; c++)
                channels += (pose.mask >> c) & 1;
        }
        if (h.num_frames && (channels > h.num_framechannels ||
                             !Inside(h.ofs_frames, (uint64_t)h.num_frames * h.num_framechannels, 2, size)))
            return 0;
    }
    // A bounds record takes 32 bytes in the file, of which only the first 24 (mins and maxs) are
    // kept.
    if (h.ofs_bounds && (h.num_frames < 1 || !Inside(h.ofs_bounds, h.num_frames, 32, size)))
        return 0;

    // The block.
    uint64_t numVertexes = h.num_meshes ? h.num_vertexes : 0, numTriangles = h.num_meshes ? h.num_triangles : 0;
    // Without meshes, the vertex arrays and triangles were not checked, so the two counts above
    // are taken as 0 and nothing is copied from them.
    uint64_t numFrames = h.num_frames, numPoses = h.num_poses, numJoints = h.num_joints;
    bool floatWeights = blend.weights && blend.weights->format == IQM_FLOAT;
    // Boxes come from the file when it has them. A model with meshes but no frames gets one box
    // built from its vertexes. Frames without stored boxes leave bounds null, and R_AddIQMSurfaces
    // then skips culling.
    bool hasBounds = h.ofs_bounds || (h.num_meshes && !h.num_frames);
    uint64_t numBounds = h.ofs_bounds ? numFrames : (hasBounds ? 1 : 0);
    // Everything goes into one block, so offsets are collected first and turned into pointers
    // after the allocation. The sizes here must match what the copying below writes.
    BlockLayout layout = {0};
    int64_t atData = layout.Take(sizeof(IQMData));
    int64_t atSurfaces = layout.Take(sizeof(IQMSurface) * (int64_t)h.num_meshes);
    int64_t atTriangles = layout.Take(12 * (int64_t)numTriangles);
    int64_t atPositions = layout.Take(12 * (int64_t)numVertexes);
    int64_t atTexcoords = layout.Take(8 * (int64_t)numVertexes);
    int64_t atNormals = layout.Take(12 * (int64_t)numVertexes);
    int64_t atColors = layout.Take(arrays[IQM_COLOR] ? 4 * (int64_t)numVertexes : 0);
    int64_t atInfluences = layout.Take(numJoints ? 4 * (int64_t)numVertexes : 0);
    int64_t atBlendIndexes = layout.Take(4 * (int64_t)numInfluences);
    int64_t atBlendWeights = layout.Take((floatWeights ? 16 : 4) * (int64_t)numInfluences);
    int64_t atJointNames = layout.Take((int64_t)jointNamesSize);
    int64_t atParents = layout.Take(4 * (int64_t)numJoints);
    int64_t atJoints = layout.Take(48 * (int64_t)numJoints);
    int64_t atInverse = layout.Take(48 * (int64_t)numJoints);
    int64_t atPoses = layout.Take(40 * (int64_t)(numFrames * numPoses));
    int64_t atBounds = layout.Take(24 * (int64_t)numBounds);
    // Frames without channel data take no room in the file, so their count alone
    // could ask for any size: the block is held to four times the file cap.
    if (layout.used > 4 * (int64_t)IQM_MAX_FILESIZE)
        return 0;
    // The cast to int can't truncate: the test above holds the size to 64 MB.
    byte *block = (byte *)ri.Hunk_Alloc((int)layout.used, HUNK_PREFER_LOW);
    IQMData *data = (IQMData *)(block + atData);
    model->type = MODEL_IQM;
    model->modelData = data;
    data->numVertexes = (int32_t)numVertexes;
    data->numTriangles = (int32_t)numTriangles;
    data->numFrames = (int32_t)numFrames;
    data->numSurfaces = (int32_t)h.num_meshes;
    data->numJoints = (int32_t)numJoints;
    data->numPoses = (int32_t)numPoses;
    data->numInfluences = (int32_t)numInfluences;
    data->weightsAreFloat = floatWeights;
    data->surfaces = (IQMSurface *)(block + atSurfaces);
    data->triangles = (int32_t *)(block + atTriangles);
    data->positions = (float *)(block + atPositions);
    data->texcoords = (float *)(block + atTexcoords);
    data->normals = (float *)(block + atNormals);
    data->colors = arrays[IQM_COLOR] ? block + atColors : nullptr;
    data->influences = (int32_t *)(block + atInfluences);
    data->influenceBlendIndexes = block + atBlendIndexes;
    data->influenceBlendWeightsByte = floatWeights ? nullptr : block + atBlendWeights;
    data->influenceBlendWeightsFloat = floatWeights ? (float *)(block + atBlendWeights) : nullptr;
    data->jointNames = (char *)(block + atJointNames);
    data->jointParents = (int32_t *)(block + atParents);
    data->jointMatrices = (float *)(block + atJoints);
    data->inverseJointMatrices = (float *)(block + atInverse);
    data->poses = (float *)(block + atPoses);
    data->bounds = numBounds ? (float *)(block + atBounds) : nullptr;
    data->numBounds = (int32_t)numBounds;

    const char *text = (const char *)file + h.ofs_text;
    // Meshes must be walked in file order with the same blend data as in the counting pass, so
    // that the running start ends at numInfluences.
    int influenceAt = 0;
    for (uint32_t m = 0; m < h.num_meshes; m++) {
        IQMMesh mesh = ReadRecord<IQMMesh>(file, h.ofs_meshes + 24 * (uint64_t)m);
        IQMSurface *surf = &data->surfaces[m];
        surf->surfaceType = MODEL_SURFACE_IQM;
        Y_strncpyz(surf->name, text + mesh.name, sizeof(surf->name));
        // Lower-cased here because the stored name is what R_AddIQMSurfaces later gives to the
        // skin lookup.
        Y_strlwr(surf->name);
        surf->shader = R_GetShaderByHandle(R_ModelShaderIndex(text + mesh.material));
        surf->data = data;
        surf->firstVertex = (int32_t)mesh.first_vertex;
        surf->numVertexes = (int32_t)mesh.num_vertexes;
        surf->firstTriangle = (int32_t)mesh.first_triangle;
        surf->numTriangles = (int32_t)mesh.num_triangles;
        surf->firstInfluence = influenceAt;
        surf->numInfluences = numJoints ? MeshInfluences(file, &blend, &mesh, data, influenceAt) : 0;
        influenceAt += surf->numInfluences;
    }
    // Triangle indexes stay relative to the whole model's vertexes, as in the file, not to the
    // surface.
    if (numTriangles)
        memcpy(data->triangles, file + h.ofs_triangles, 12 * numTriangles);
    if (numVertexes) {
        memcpy(data->positions, file + arrays[IQM_POSITION]->offset, 12 * numVertexes);
        memcpy(data->texcoords, file + arrays[IQM_TEXCOORD]->offset, 8 * numVertexes);
        memcpy(data->normals, file + arrays[IQM_NORMAL]->offset, 12 * numVertexes);
        if (data->colors)
            memcpy(data->colors, file + arrays[IQM_COLOR]->offset, 4 * numVertexes);
    }
    // Joints: the bind pose in model space and its inverse.
    char *names = data->jointNames;
    for (uint32_t j = 0; j < numJoints; j++) {
        IQMJoint joint = ReadRecord<IQMJoint>(file, h.ofs_joints + 48 * (uint64_t)j);
        size_t len = strlen(text + joint.name) + 1;
        memcpy(names, text + joint.name, len);
        names += len;
        data->jointParents[j] = joint.parent;
        float q[4], m[12], inv[12];
        Quat_Normalize(joint.rotate, q);
        Mat34_FromJoint(q, joint.scale, joint.translate, m);
        // The 3x3 part is transposed and divided by the squared length of the column each row came
        // from. With a uniform scale of 2 and no rotation, the squared length is 4 and the
        // diagonal 2 becomes 2 / 4 = 0.5. A zero column gives a zero row instead of a division by
        // zero.
        for (int r = 0; r < 3; r++) {
            float lengthSq = m[r] * m[r] + m[4 + r] * m[4 + r] + m[8 + r] * m[8 + r];
            float k = lengthSq != 0 ? 1 / lengthSq : 0;
            for (int c = 0; c < 3; c++)
                inv[4 * r + c] = m[4 * c + r] * k;
        }
        // The inverse must undo the translation after the rotation and scale are inverted.
        // Continuing with scale 2 and a translation of 5 along x: -(0.5 * 5) = -2.5, so the point
        // 5 maps back to 0.
        for (int r = 0; r < 3; r++)
            inv[4 * r + 3] = -(inv[4 * r] * m[3] + inv[4 * r + 1] * m[7] + inv[4 * r + 2] * m[11]);
        float *outJoint = data->jointMatrices + 12 * j, *outInverse = data->inverseJointMatrices + 12 * j;
        if (joint.parent < 0) {
            memcpy(outJoint, m, sizeof(m));
            memcpy(outInverse, inv, sizeof(inv));
        } else {
            // The parent's matrices are already final because a parent's index is lower. The bind
            // matrix is parent times local; the inverse reverses the order, local inverse times
            // parent inverse.
            Mat34_Multiply(data->jointMatrices + 12 * joint.parent, m, outJoint);
            Mat34_Multiply(inv, data->inverseJointMatrices + 12 * joint.parent, outInverse);
        }
    }
    // Poses: channel offsets plus the frame data of the masked channels.
    uint64_t frameValue = 0;
    for (uint64_t f = 0; f < numFrames && numPoses; f++) {
        for (uint32_t p = 0; p < numPoses; p++) {
            IQMPose pose = ReadRecord<IQMPose>(file, h.ofs_poses + 88 * (uint64_t)p);
            float *out = data->poses + 10 * (f * numPoses + p);
            for (int c = 0; c < 10; c++) {
                // Example: offset -1, scale 0.001 and a stored 1500 give -1 + 1500 * 0.001 = 0.5.
                out[c] = pose.channeloffset[c];
                if (pose.mask & (1u << c))
                    out[c] += ReadRecord<uint16_t>(file, h.ofs_frames + 2 * frameValue++) * pose.channelscale[c];
            }
            // The 16-bit channels leave the quaternion slightly off unit length, and both
            // Mat34_FromJoint and the blend between frames need unit quaternions.
            Quat_Normalize(out + 3, out + 3);
        }
    }
    if (h.ofs_bounds) {
        for (uint64_t f = 0; f < numFrames; f++)
            memcpy(data->bounds + 6 * f, file + h.ofs_bounds + 32 * f, 24);
    } else if (numBounds) {
        // The box starts out empty and grows by each vertex position.
        Bounds_Clear(data->bounds, data->bounds + 3);
        for (uint64_t v = 0; v < numVertexes; v++)
            Bounds_AddPoint(data->positions + 3 * v, data->bounds, data->bounds + 3);
    }
    return 1;
}

int R_RegisterIQM(const char *name, ModelRecord *model) {
    void *buffer;
    int length = R_ReadModelFile(name, &buffer);
    if (length < 0)
        return 0;
    int ok = R_LoadIQM(model, buffer, length, name);
    // Can be released whether or not loading succeeded: what the model needs was copied into its
    // own block, which holds no pointers into the file.
    R_FreeModelFile(buffer);
    if (!ok) {
        ri.Print(PRINT_WARNING, "R_RegisterIQM: couldn't load iqm file %s\n", name);
        model->type = MODEL_BAD;
        model->modelData = nullptr;
        return 0;
    }
    // The record's index serves as the success value, while 0 reports failure.
    return model->index;
}

// [SECTION] scene and skinning

void R_IQMPoseMatrices(const IQMData *data, int frame, int oldFrame, float backLerp, float *out) {
    // Drawing and tags treat a model without frames as one without poses.
    frame = R_PositiveModulo(frame, data->numFrames);
    // Wraps frame numbers into range, negative ones included: with 10 frames, 12 becomes 2 and -1
    // becomes 9. Callers must make sure that there are frames, since with none the poses array is
    // empty.
    oldFrame = R_PositiveModulo(oldFrame, data->numFrames);
    for (int i = 0; i < data->numPoses; i++) {
        const float *np = data->poses + 10 * ((size_t)frame * data->numPoses + i);
        const float *op = data->poses + 10 * ((size_t)oldFrame * data->numPoses + i);
        float pose[10];
        // Equal frames need no blending. Otherwise backLerp is the share of oldFrame: 0 gives
        // frame alone, 1 gives oldFrame alone.
        if (frame == oldFrame) {
            memcpy(pose, np, sizeof(pose));
        } else {
            for (int c = 0; c < 3; c++) {
                pose[c] = op[c] * backLerp + np[c] * (1 - backLerp);
                pose[7 + c] = op[7 + c] * backLerp + np[7 + c] * (1 - backLerp);
            }
            float nq[4] = {np[3], np[4], np[5], np[6]};
            float cosom = nq[0] * op[3] + nq[1] * op[4] + nq[2] * op[5] + nq[3] * op[6];
            // A quaternion and its negative are the same rotation. Flipping one when the dot
            // product is negative makes the blend take the shorter way round.
            if (cosom < 0) {
                for (int k = 0; k < 4; k++)
                    nq[k] = -nq[k];
                cosom = -cosom;
            }
            float wNew, wOld;
            // Spherical blend. With cosom 0.5 (omega 60 degrees) and backLerp 0.25, wNew is sin 45
            // / sin 60 = 0.816 and wOld is sin 15 / sin 60 = 0.299. For nearly equal rotations
            // sinom approaches 0, so plain linear weights avoid the division.
            if (cosom < 0.999999f) {
                float omega = acosf(cosom), sinom = sinf(omega);
                wNew = sinf((1 - backLerp) * omega) / sinom;
                wOld = sinf(backLerp * omega) / sinom;
            } else {
                wNew = 1 - backLerp;
                wOld = backLerp;
            }
            for (int k = 0; k < 4; k++)
                pose[3 + k] = wNew * nq[k] + wOld * op[3 + k];
        }
        float p[12], tmp[12], local[12];
        Mat34_FromJoint(pose + 3, pose + 7, pose, p);
        int parent = data->jointParents[i];
        // The output takes a bind-pose point to its animated place, so the inverse bind matrix is
        // applied first. For a child, out[parent] * jointMatrices[parent] cancels the parent's
        // inverse bind and leaves the parent's animated matrix, onto which the local pose p is
        // applied. This needs out[parent] finished, which the parent-first order guarantees.
        if (parent < 0) {
            Mat34_Multiply(p, data->inverseJointMatrices + 12 * i, out + 12 * i);
        } else {
            Mat34_Multiply(data->jointMatrices + 12 * parent, p, tmp);
            Mat34_Multiply(tmp, data->inverseJointMatrices + 12 * i, local);
            Mat34_Multiply(out + 12 * parent, local, out + 12 * i);
        }
    }
}

void R_SkinIQMVertexes(const IQMSurface *surface, int frame, int oldFrame, float backLerp, float (*xyz)[4],
                       float (*normal)[4], float (*st)[2], byte (*color)[4]) {
    const IQMData *data = surface->data;
    // Static scratch space, so this function can't be entered twice at once. The sizes follow the
    // loader's limits: poses don't exceed 128 joints, and a mesh has no more influences than its
    // 999 vertexes.
    static float poseMats[IQM_MAX_JOINTS * 12];
    static float influenceMats[(MD3_MAX_VERTS + 1) * 12];
    bool skinned = data->numPoses > 0 && data->numFrames > 0;
    if (skinned) {
        R_IQMPoseMatrices(data, frame, oldFrame, backLerp, poseMats);
        // Blends one matrix per influence instead of per vertex, so vertexes with the same joints
        // and weights share the work.
        for (int i = 0; i < surface->numInfluences; i++) {
            int at = surface->firstInfluence + i;
            const byte *idx = data->influenceBlendIndexes + 4 * at;
            float w[4];
            for (int k = 0; k < 4; k++)
                w[k] = data->weightsAreFloat ? data->influenceBlendWeightsFloat[4 * at + k]
                                             : data->influenceBlendWeightsByte[4 * at + k] * (1.0f / 255.0f);
            float *m = influenceMats + 12 * i;
            // Written as a negated test so that a NaN weight also lands here. An influence whose
            // first weight isn't positive leaves its vertexes in the bind pose.
            if (!(w[0] > 0)) {
                static const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
                memcpy(m, identity, sizeof(identity));
                continue;
            }
            for (int c = 0; c < 12; c++)
                m[c] = w[0] * poseMats[12 * idx[0] + c];
            // Stops at the first weight that isn't positive, so weights are expected to be packed
            // to the front: (0.5, 0, 0.5, 0) would use only the first.
            for (int k = 1; k < 4 && w[k] > 0; k++)
                for (int c = 0; c < 12; c++)
                    m[c] += w[k] * poseMats[12 * idx[k] + c];
        }
    }
    // The outputs are indexed from 0 for this surface, while v indexes the model-wide arrays; the
    // caller's arrays need room for numVertexes entries.
    for (int j = 0; j < surface->numVertexes; j++) {
        int v = surface->firstVertex + j;
        const float *p = data->positions + 3 * v, *n = data->normals + 3 * v;
        if (skinned) {
            const float *m = influenceMats + 12 * (data->influences[v] - surface->firstInfluence);
            for (int r = 0; r < 3; r++)
                xyz[j][r] = m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3];
            // Normal matrix: the cofactors of the 3x3 part (rows r1 x r2, r2 x r0, r0 x r1).
            float rows[3][3] = {{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}};
            float nm[3][3];
            Vec3_Cross(rows[1], rows[2], nm[0]);
            Vec3_Cross(rows[2], rows[0], nm[1]);
            Vec3_Cross(rows[0], rows[1], nm[2]);
            // The result is not scaled back to unit length: cofactors of a matrix with scale s
            // grow by s squared, so scale 2 gives normals of length 4.
            for (int r = 0; r < 3; r++)
                normal[j][r] = Vec3_Dot(nm[r], n);
        } else {
            for (int r = 0; r < 3; r++) {
                xyz[j][r] = p[r];
                normal[j][r] = n[r];
            }
        }
        st[j][0] = data->texcoords[2 * v];
        st[j][1] = data->texcoords[2 * v + 1];
        // Callers that don't need colours may pass null. A model without a colour array yields
        // zeros in all four components.
        if (color) {
            for (int k = 0; k < 4; k++)
                color[j][k] = data->colors ? data->colors[4 * v + k] : 0;
        }
    }
}

void R_AddIQMSurfaces(SceneEntity *ent) {
    ModelRecord *model = tr_view.currentModel;
    const IQMData *data = (const IQMData *)model->modelData;
    // A third-person-only entity outside a portal view isn't drawn itself, but it still goes
    // through this function because it may cast shadows.
    bool personal = (ent->e.renderFlags & RF_THIRD_PERSON) && !tr_view.viewParms.isPortal;
    R_CheckModelFrames(ent, data->numFrames, "R_AddIQMSurfaces", model->name);
    float centre[3] = {0, 0, 0}, radius = 13.856406f;
    if (data->bounds) {
        // A model without frames has a single box, so a frame number past the table falls back to
        // box 0.
        const float *nb = data->bounds + 6 * (ent->e.frame < data->numBounds ? ent->e.frame : 0);
        const float *ob = data->bounds + 6 * (ent->e.oldFrame < data->numBounds ? ent->e.oldFrame : 0);
        float bounds[2][3];
        for (int i = 0; i < 3; i++) {
            // Merges the boxes of both frames, since the blended pose lies between them and
            // testing one box alone could cull a model that is still partly in view.
            bounds[0][i] = nb[i] < ob[i] ? nb[i] : ob[i];
            bounds[1][i] = nb[3 + i] > ob[3 + i] ? nb[3 + i] : ob[3 + i];
        }
        int cull = R_CullModelBox(bounds);
        if (cull == CULL_IN)
            tr.pc.cullMd3BoxIn++;
        else if (cull == CULL_CLIP)
            tr.pc.cullMd3BoxClip++;
        else {
            tr.pc.cullMd3BoxOut++;
            return;
        }
        float extent[3];
        for (int i = 0; i < 3; i++) {
            centre[i] = (nb[i] + nb[3 + i]) * 0.5f;
            extent[i] = nb[3 + i] - nb[i];
        }
        // Half the diagonal of the current frame's box, the radius of the sphere around it.
        radius = Vec3_Length(extent) * 0.5f;
    }
    // A hidden personal entity needs lighting only when shadows above mode 1 are on.
    if (!personal || cg_shadows->integer > 1)
        R_LightEntity(&tr_refdef, ent);
    int fogNum = 0;
    if (!(tr_refdef.flags & RDF_NOWORLDMODEL)) {
        float mins[3], maxs[3];
        for (int i = 0; i < 3; i++) {
            mins[i] = ent->e.origin[i] + centre[i] - radius;
            maxs[i] = ent->e.origin[i] + centre[i] + radius;
        }
        fogNum = R_FogForBox(mins, maxs, 1);
    }
    for (int s = 0; s < data->numSurfaces; s++) {
        IQMSurface *surf = &data->surfaces[s];
        Shader *shader;
        // An explicit entity shader wins over the skin, and the skin over the file's material. The
        // skin lookup gives null only when the entity names no skin, so a skin lacking this
        // surface yields the default shader, not the file's own.
        if (ent->e.shaderHandle)
            shader = R_GetShaderByHandle(ent->e.shaderHandle);
        else if (!(shader = R_ModelSkinShader(ent, surf->name, false)))
            shader = surf->shader;
        R_QueueModelSurface(&surf->surfaceType, shader, fogNum, ent, personal);
    }
}

int R_IQMTag(TagOrientation *tag, const IQMData *data, int startFrame, int endFrame, float frac, const char *name) {
    const char *jointName = data->jointNames;
    int joint = -1;
    // Names lie back to back in joint order, so the pointer moves past one terminator per joint.
    // The match is case-sensitive and the first one wins.
    for (int j = 0; j < data->numJoints; j++) {
        if (!strcmp(jointName, name)) {
            joint = j;
            break;
        }
        jointName += strlen(jointName) + 1;
    }
    // An unknown name still leaves the tag usable, with a zero origin and the cleared axis, and
    // the 0 tells the caller that nothing was found.
    if (joint < 0) {
        memset(tag->origin, 0, sizeof(tag->origin));
        Axis_Clear(tag->axis);
        return 0;
    }
    float m[12];
    if (data->numPoses > 0 && data->numFrames > 0) {
        static float poseMats[IQM_MAX_JOINTS * 12];
        // startFrame goes in as the current frame and endFrame as the old one, so frac 0 gives
        // startFrame and frac 1 gives endFrame.
        R_IQMPoseMatrices(data, startFrame, endFrame, frac, poseMats);
        // The pose matrix has the inverse bind built in, as skinning needs. Multiplying by the
        // bind matrix cancels it and leaves the joint's animated transform in model space.
        Mat34_Multiply(poseMats + 12 * joint, data->jointMatrices + 12 * joint, m);
    } else {
        memcpy(m, data->jointMatrices + 12 * joint, sizeof(m));
    }
    // The matrix's columns are the joint's axes, while the tag stores an axis per row, hence the
    // transposed copy. Joint scale is kept, so the axes need not be of unit length.
    for (int k = 0; k < 3; k++) {
        for (int r = 0; r < 3; r++)
            tag->axis[k][r] = m[4 * r + k];
        tag->origin[k] = m[4 * k + 3];
    }
    return 1;
}
