// The model registry and the MD3, MDR and IQM loaders on the fixtures of
// tools/mkmodel.py: every generated model loads or is refused with its text,
// the extension fallback, "modellist", tags, extents, skinned vertexes against
// hand-computed poses, and a drop inside a load leaving the registry as it was.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "renderer/tr_model.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

// Set once in SetUpTestSuite and null before that, so only tests on the Models fixture may use it.
const RendererExportTable *re;

std::string ModelDir() { return VORN_RENDERER_MODELS; }

// Reads from the host's disk, not through the game's file system. A file that cannot be opened
// gives an empty vector and no error, so its size counts as 0.
std::vector<uint8_t> ReadHostFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// One line of cases.txt. An outcome other than "ok" means the model must be refused. The text is
// the message to look for, with "%s" standing for the file name; an empty text means that no
// warning may be printed.
struct Case {
    std::string id, file, outcome, text;
};

// Splits each line at tabs. A line with too few fields leaves the remaining ones empty, and a
// missing file gives an empty list, which the caller has to check for.
std::vector<Case> LoadCases() {
    std::vector<Case> cases;
    std::ifstream f(ModelDir() + "/cases.txt");
    std::string line;
    while (std::getline(f, line)) {
        std::stringstream s(line);
        Case c;
        std::getline(s, c.id, '\t');
        std::getline(s, c.file, '\t');
        std::getline(s, c.outcome, '\t');
        std::getline(s, c.text, '\t');
        cases.push_back(c);
    }
    return cases;
}

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty: it would match at every position and the loop
// would not end.
std::string Replace(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The fixture files are written once for the suite, while the renderer is started again before
// each test. Tests still compare tr_numModels with a value taken beforehand instead of assuming a
// fixed count.
class Models : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        re = TestRenderer();
        StartTestRenderer();
        // Every generated file goes into the game folder under its own name.
        std::string dir = ModelDir() + "/models/test";
        DIR *d = opendir(dir.c_str());
        ASSERT_NE(d, nullptr);
        while (dirent *e = readdir(d)) {
            // Skips "." and ".." along with hidden files.
            if (e->d_name[0] == '.')
                continue;
            WriteGameFile(("models/test/" + std::string(e->d_name)).c_str(), ReadHostFile(dir + "/" + e->d_name));
        }
        closedir(d);
    }
    void SetUp() override {
        StartTestRenderer();
        Cvar_Set("developer", "1");
    }
    // Runs even when a failed ASSERT leaves the test body early, so the developer setting does not
    // leak into other tests.
    void TearDown() override { Cvar_Set("developer", "0"); }
};

// Uses EXPECT for each component, so one failure reports all the wrong ones. The tolerance is
// absolute; callers widen it for normals that were packed into 16 bits.
void ExpectNear3(const float *v, float x, float y, float z, float eps = 1e-4f) {
    EXPECT_NEAR(v[0], x, eps);
    EXPECT_NEAR(v[1], y, eps);
    EXPECT_NEAR(v[2], z, eps);
}

std::vector<std::string> reads;
int (*realRead)(const char *, void **);
// Passes the read on and records the path only when it succeeded. Probes for files that do not
// exist therefore leave no entry. realRead must be set before this is installed, or the call goes
// through a null pointer.
int CountingRead(const char *path, void **buffer) {
    int length = realRead(path, buffer);
    if (length >= 0)
        reads.push_back(path);
    return length;
}

// Casts without looking at the model type, so the handle must belong to an IQM model.
const IQMData *IQM(ModelHandle h) { return (const IQMData *)R_ModelForHandle(h)->modelData; }

}  // namespace

TEST_F(Models, EveryGeneratedModelLoadsOrIsRefusedWithItsText) {
    std::vector<Case> cases = LoadCases();
    // Without this an absent or truncated cases.txt would let the loop pass with little or nothing
    // tested.
    ASSERT_GT(cases.size(), 50u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        ClearTranscript();
        int before = tr_numModels;
        ModelHandle h = re->RegisterModel(c.file.c_str());
        // A refused model takes a slot as well, which is how its failure is remembered. The count
        // grows by one only because each case names a file not registered earlier in this test.
        EXPECT_EQ(tr_numModels, before + 1);
        if (c.outcome == "ok") {
            EXPECT_GT(h, 0) << rts.printed;
        } else {
            EXPECT_EQ(h, 0);
            // The caller gets handle 0, but the failed record sits in the slot that was next free,
            // so its index is the old count.
            EXPECT_EQ(R_ModelForHandle(before)->type, MODEL_BAD);
        }
        // A refused LOD file of a model that still loads says so too.
        if (c.text.empty())
            EXPECT_EQ(rts.printed.find("WARNING"), std::string::npos) << rts.printed;
        else
            EXPECT_NE(rts.printed.find(Replace(c.text, "%s", c.file)), std::string::npos) << rts.printed;
    }
}

TEST_F(Models, RegistryNamesFallbackAndLimits) {
    // The original function is kept both for CountingRead to call and for putting back once the
    // read order and the remembered failure have been checked.
    realRead = ri.FS_ReadFile;
    ri.FS_ReadFile = CountingRead;
    reads.clear();
    ModelHandle cube = re->RegisterModel("models/test/cube.md3");
    ASSERT_GT(cube, 0);
    // The LOD files, least detailed first.
    EXPECT_EQ(reads, (std::vector<std::string>{"models/test/cube_2.md3", "models/test/cube_1.md3", "models/test/cube.md3"}));
    ClearTranscript();
    // A known name returns the handle it already has, without loading or printing again.
    EXPECT_EQ(re->RegisterModel("models/test/cube.md3"), cube);
    EXPECT_EQ(rts.printed, "");
    // A failed name stays failed without a second attempt (and its messages).
    EXPECT_EQ(re->RegisterModel("models/test/version.md3"), 0);
    reads.clear();
    ClearTranscript();
    EXPECT_EQ(re->RegisterModel("models/test/version.md3"), 0);
    EXPECT_EQ(rts.printed, "");
    EXPECT_TRUE(reads.empty());
    ri.FS_ReadFile = realRead;

    // Only an MDR on disk: the md3 name finds it and says so; no extension is silent.
    ClearTranscript();
    ModelHandle only = re->RegisterModel("models/test/only.md3");
    EXPECT_GT(only, 0);
    // The type follows the file that was found, not the extension that was asked for.
    EXPECT_EQ(R_ModelForHandle(only)->type, MODEL_MDR);
    EXPECT_NE(rts.printed.find("WARNING: models/test/only.md3 not present, using models/test/only.mdr instead\n"),
              std::string::npos);
    ClearTranscript();
    EXPECT_GT(re->RegisterModel("models/test/bar"), 0);
    EXPECT_EQ(rts.printed, "");

    struct {
        const char *name;
        const char *text;
    } bad[] = {{nullptr, "RE_RegisterModel: NULL name\n"},
               {"", "RE_RegisterModel: NULL name\n"},
               {"models/test/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.md3", "Model name exceeds MAX_QPATH\n"}};
    for (auto &b : bad) {
        ClearTranscript();
        EXPECT_EQ(re->RegisterModel(b.name), 0);
        // Compares the whole output, so a second message or a partial load after the refusal would
        // fail too.
        EXPECT_EQ(rts.printed, b.text);
    }
    // 63 characters is a name; the table holds 1024 models.
    std::string longest = "models/test/" + std::string(47, 'b') + ".md3";
    // 12 characters of folder, 47 of name and 4 of extension make 63, which leaves room for the
    // terminator in a 64 byte name.
    ASSERT_EQ(longest.size(), 63u);
    EXPECT_EQ(re->RegisterModel(longest.c_str()), 0);
    // A handle outside the table yields record 0 instead of null, so callers can use the result
    // without a check.
    EXPECT_EQ(R_ModelForHandle(999999), tr_models[0]);
    Cvar_Set("developer", "0");
    // Relies on missing models taking a slot each. The current count is part of the name, which
    // keeps every name new; a repeated name would add nothing and the loop would never end.
    while (tr_numModels < MAX_MOD_KNOWN) {
        char name[64];
        snprintf(name, sizeof(name), "models/none/%d", tr_numModels);
        re->RegisterModel(name);
    }
    ClearTranscript();
    // This file loads in the skinning test, so the 0 here comes from the full table and not from
    // the file.
    EXPECT_EQ(re->RegisterModel("models/test/iqmfloatw.iqm"), 0);
    EXPECT_EQ(rts.printed, "RE_RegisterModel: R_AllocModel() failed for 'models/test/iqmfloatw.iqm'\n");
    EXPECT_EQ(tr_numModels, MAX_MOD_KNOWN);
}

TEST_F(Models, ModelListCountsDistinctLods) {
    ModelHandle cube = re->RegisterModel("models/test/cube.md3");
    ModelHandle gap = re->RegisterModel("models/test/gap.md3");
    ModelHandle bar = re->RegisterModel("models/test/bar.mdr");
    ASSERT_TRUE(cube && gap && bar);
    // The expected size of an MD3 entry is the sum of its LOD files as they are on disk.
    int cubeSize = 0;
    for (const char *f : {"cube.md3", "cube_1.md3", "cube_2.md3"})
        cubeSize += (int)ReadHostFile(ModelDir() + "/models/test/" + f).size();
    int gapSize = (int)(ReadHostFile(ModelDir() + "/models/test/gap.md3").size() +
                        ReadHostFile(ModelDir() + "/models/test/gap_2.md3").size());
    EXPECT_EQ(R_ModelForHandle(cube)->numLods, 3);
    // A missing middle LOD: the slots below numLods hold accepted files in detail order.
    ModelRecord *g = R_ModelForHandle(gap);
    // gap.md3 and gap_2.md3 exist without a gap_1.md3. The two accepted files move together into
    // slots 0 and 1, so code may walk every slot below numLods without testing for null.
    ASSERT_EQ(g->numLods, 2);
    EXPECT_TRUE(g->md3[0] && g->md3[1] && !g->md3[2]);
    EXPECT_GT(g->md3[0]->ofsEnd, g->md3[1]->ofsEnd);
    ClearTranscript();
    R_ModelListCommand();
    // The MDR size is taken from the loaded record, not from the length of the file.
    int barSize = R_ModelForHandle(bar)->dataSize;
    char expected[512];
    // The rows follow the order of registration, with the number of LODs in brackets. The total is
    // the sum of the three sizes.
    snprintf(expected, sizeof(expected), "%8i : (3) models/test/cube.md3\n%8i : (2) models/test/gap.md3\n"
             "%8i : (1) models/test/bar.mdr\n%8i : Total models\n", cubeSize, gapSize, barSize,
             cubeSize + gapSize + barSize);
    EXPECT_EQ(rts.printed, expected);
}

TEST_F(Models, Md3SurfacesAreFixedUpAtLoad) {
    ModelRecord *m = R_ModelForHandle(re->RegisterModel("models/test/cube.md3"));
    ASSERT_EQ(m->type, MODEL_MD3);
    // ofsSurfaces counts bytes from the start of the MD3 header, while ofsEnd counts from the
    // surface itself and leads to the next one. That is why both steps go through byte pointers.
    MD3Surface *s = (MD3Surface *)((byte *)m->md3[0] + m->md3[0]->ofsSurfaces);
    // The loader has to write the renderer's own surface type here, since drawing code tells
    // surfaces apart by this field.
    EXPECT_EQ(s->ident, MODEL_SURFACE_MD3);
    EXPECT_STREQ(s->name, "body");
    EXPECT_EQ(s->numTriangles, 12);
    s = (MD3Surface *)((byte *)s + s->ofsEnd);
    EXPECT_STREQ(s->name, "head");   // "head_1" loses its LOD suffix
    EXPECT_EQ(s->numTriangles, 6);
}

TEST_F(Models, TagsInterpolateAndMissOnUnknownNames) {
    TagOrientation tag;
    ModelHandle cube = re->RegisterModel("models/test/cube.md3");
    // Halfway between the frames the origin is a plain average. Averaging perpendicular axes would
    // give (0.5, 0.5, 0), of length 0.707, so 0.70710678 in both components shows that the axes
    // are scaled back to unit length.
    ASSERT_EQ(re->InterpolateTag(&tag, cube, 0, 1, 0.5f, "tag_head"), 1);
    ExpectNear3(tag.origin, 0, 0, 8.5f);
    ExpectNear3(tag.axis[0], 0.70710678f, 0.70710678f, 0);
    ExpectNear3(tag.axis[1], -0.70710678f, 0.70710678f, 0);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(Vec3_Length(tag.axis[i]), 1.0f, 1e-5f);
    // Frames past the end use the last frame.
    ASSERT_EQ(re->InterpolateTag(&tag, cube, 99, 99, 0, "tag_weapon"), 1);
    ExpectNear3(tag.origin, 4, 0, 0);
    // Spoils the origin first, so the checks below prove that a miss writes a zero origin and
    // identity axes instead of leaving the caller's tag alone.
    tag.origin[0] = 5;
    EXPECT_EQ(re->InterpolateTag(&tag, cube, 0, 1, 0.5f, "tag_none"), 0);
    ExpectNear3(tag.origin, 0, 0, 0);
    ExpectNear3(tag.axis[0], 1, 0, 0);
    ExpectNear3(tag.axis[2], 0, 0, 1);
    // Handle 0 has no tags and misses in the same way.
    EXPECT_EQ(re->InterpolateTag(&tag, 0, 0, 1, 0.5f, "tag_head"), 0);

    // MDR: origin from the bone's translation column, axis rows = rotation columns.
    ModelHandle bar = re->RegisterModel("models/test/bar.mdr");
    ASSERT_EQ(re->InterpolateTag(&tag, bar, 1, 1, 0, "tag_tip"), 1);
    ExpectNear3(tag.origin, 0, 0, 8);
    ExpectNear3(tag.axis[0], 0, 1, 0);
    ExpectNear3(tag.axis[1], -1, 0, 0);

    // IQM: the joint at the pose, and at the bind pose without poses.
    ModelHandle flag = re->RegisterModel("models/test/iqmflag.iqm");
    ASSERT_EQ(re->InterpolateTag(&tag, flag, 1, 1, 0, "tip"), 1);
    ExpectNear3(tag.origin, 0, 0, 8);
    ExpectNear3(tag.axis[0], 0, 1, 0);
    ASSERT_EQ(re->InterpolateTag(&tag, flag, 0, 1, 0.5f, "tip"), 1);
    ExpectNear3(tag.axis[0], 0.70710678f, 0.70710678f, 0);
    // A module's frame far outside the model stays inside the poses.
    EXPECT_EQ(re->InterpolateTag(&tag, flag, -7, 100001, 0.25f, "tip"), 1);
    ModelHandle noposes = re->RegisterModel("models/test/iqmnoposes.iqm");
    // Frames 3 and 4 mean nothing to a model without poses, so the lookup must ignore them and
    // still succeed.
    ASSERT_EQ(re->InterpolateTag(&tag, noposes, 3, 4, 0.5f, "tip"), 1);
    ExpectNear3(tag.origin, 0, 0, 8);
    ExpectNear3(tag.axis[0], 1, 0, 0);
}

TEST_F(Models, ExtentsOfEveryType) {
    float mins[3], maxs[3];
    re->ModelExtents(re->RegisterModel("models/test/cube.md3"), mins, maxs);
    ExpectNear3(mins, -8, -8, -8);
    ExpectNear3(maxs, 8, 8, 8);
    re->ModelExtents(re->RegisterModel("models/test/bar.mdr"), mins, maxs);
    ExpectNear3(mins, -9, -9, -1);
    ExpectNear3(maxs, 9, 9, 17);
    re->ModelExtents(re->RegisterModel("models/test/iqmflag.iqm"), mins, maxs);
    ExpectNear3(mins, -8, -8, 0);
    ExpectNear3(maxs, 8, 8, 16);
    // No frames: one box around the positions.
    re->ModelExtents(re->RegisterModel("models/test/iqmnoframes.iqm"), mins, maxs);
    ExpectNear3(mins, -8, -8, 0);
    ExpectNear3(maxs, 8, 8, 16);
    // maxs still holds 8, 8, 16 from the previous call, so zeros here show that the box is written
    // even when there is no model.
    re->ModelExtents(0, mins, maxs);
    ExpectNear3(maxs, 0, 0, 0);
}

TEST_F(Models, Md3FramesInterpolateWithTheirNormals) {
    // One surface of two frames and three vertexes, built in place: positions in
    // 64ths, normals packed as azimuth (high byte) and zenith (low byte).
    struct {
        // The vertexes follow the surface directly, frame after frame, because the loader's format
        // finds them by a byte offset from the surface: frame 1 starts three vertexes after frame
        // 0.
        MD3Surface surf;
        MD3Vertex  verts[2][3];
    } m;
    memset(&m, 0, sizeof(m));
    m.surf.numFrames = 2;
    m.surf.numVerts = 3;
    m.surf.ofsXyzNormals = offsetof(decltype(m), verts);
    // A full turn is 256 steps, so 0x40 is 90 degrees. Vertex 1 turns from +x to +y between the
    // frames, vertex 2 turns the other way and vertex 0 points up in both.
    const int16_t normals[2][3] = {{0x0000, 0x0040, 0x4040}, {0x0000, 0x4040, 0x0040}};
    for (int f = 0; f < 2; f++)
        for (int i = 0; i < 3; i++) {
            // Divided by 64, x becomes 1, 2 and 3 in both frames, and z is 0 in frame 0 and 8 in
            // frame 1. Only z and the normals change with the lerp.
            m.verts[f][i].xyz[0] = (int16_t)(64 * (i + 1));
            m.verts[f][i].xyz[2] = (int16_t)(64 * 8 * f);
            m.verts[f][i].normal = normals[f][i];
        }
    // backLerp is the weight of the old frame. At 0.25 from frame 0 to 1, z is 0.75 * 8 = 6, and
    // the normal of vertex 1 is (0.25, 0.75, 0), of length 0.79057, which scales to (0.31623,
    // 0.94868, 0).
    struct {
        int frame, oldFrame;
        float backLerp;
        float z, n1[3], n2[3];
    } rows[] = {
        // Straight up, +x (zenith a quarter turn), +y (azimuth a quarter turn too).
        {0, 0, 0.7f, 0, {1, 0, 0}, {0, 1, 0}},
        {1, 1, 0.7f, 8, {0, 1, 0}, {1, 0, 0}},   // the same frame ignores the lerp
        {1, 0, 0.25f, 6, {0.31623f, 0.94868f, 0}, {0.94868f, 0.31623f, 0}},
        {1, 0, 0.5f, 4, {0.70711f, 0.70711f, 0}, {0.70711f, 0.70711f, 0}},
    };
    for (auto &row : rows) {
        SCOPED_TRACE(row.backLerp);
        float xyz[3][4], normal[3][4];
        R_LerpMD3Vertexes(&m.surf, row.frame, row.oldFrame, row.backLerp, xyz, normal);
        EXPECT_NEAR(xyz[1][0], 2, 1e-5f);
        EXPECT_NEAR(xyz[1][2], row.z, 1e-5f);
        ExpectNear3(normal[0], 0, 0, 1, 5e-3f);
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(normal[1][k], row.n1[k], 5e-3f);   // renormalised by the fast inverse root
            EXPECT_NEAR(normal[2][k], row.n2[k], 5e-3f);
        }
    }
}

TEST_F(Models, MdrCompressedFramesMatchAndSkinAsComputed) {
    const MDRHeader *plain = (const MDRHeader *)R_ModelForHandle(re->RegisterModel("models/test/bar.mdr"))->modelData;
    const MDRHeader *packed =
        (const MDRHeader *)R_ModelForHandle(re->RegisterModel("models/test/packed.mdr"))->modelData;
    ASSERT_TRUE(plain && packed);
    ASSERT_EQ(plain->numFrames, 2);
    // Both files describe the same poses, so every bone matrix must agree element by element. The
    // tolerance, about 0.00003, allows for the rounding of the packed form.
    for (int f = 0; f < 2; f++)
        for (int b = 0; b < 2; b++)
            for (int r = 0; r < 3; r++)
                for (int c = 0; c < 4; c++)
                    EXPECT_NEAR(MDR_Frame(plain, f)->bones[b][r][c], MDR_Frame(packed, f)->bones[b][r][c], 1.0f / 32766);
    // Packed frames carry no name, so theirs must come out as an empty string and not as leftover
    // memory.
    EXPECT_STREQ(MDR_Frame(packed, 0)->name, "");
    EXPECT_STREQ(MDR_Frame(plain, 1)->name, "frame1");

    const MDRLod *lod = (const MDRLod *)((const byte *)plain + plain->ofsLods);
    // Each offset counts from the structure that holds it: the LOD from the header, the surface
    // from the LOD.
    const MDRSurface *surf = (const MDRSurface *)((const byte *)lod + lod->ofsSurfaces);
    ASSERT_EQ(surf->ident, MODEL_SURFACE_MDR);
    ASSERT_EQ(surf->numVerts, 8);
    // The surface must lead back to its model header. The header lies before it in memory, so this
    // offset is negative.
    EXPECT_EQ((const byte *)surf + surf->ofsHeader, (const byte *)plain);
    float xyz[8][4], normal[8][4], st[8][2];
    // Vertex 4 turns fully with the moving bone and vertex 6 only half. In the last row vertex 6
    // lies midway between (1, 0, 4) and (0.5, 0.5, 4), which is (0.75, 0.25, 4), and the normal of
    // vertex 4 stays at length 0.707.
    struct {
        int frame, oldFrame;
        float backLerp;
        float v4[3], v6[3], n4[3];
    } rows[] = {
        {0, 0, 0, {1, 0, 8}, {1, 0, 4}, {1, 0, 0}},
        {1, 1, 0.7f, {0, 1, 8}, {0.5f, 0.5f, 4}, {0, 1, 0}},   // equal frames ignore the lerp
        {1, 0, 0.5f, {0.5f, 0.5f, 8}, {0.75f, 0.25f, 4}, {0.5f, 0.5f, 0}},   // matrices blended, not renormalised
    };
    for (auto &row : rows) {
        R_SkinMDRVertexes(surf, plain, row.frame, row.oldFrame, row.backLerp, xyz, normal, st);
        ExpectNear3(xyz[4], row.v4[0], row.v4[1], row.v4[2]);
        ExpectNear3(xyz[6], row.v6[0], row.v6[1], row.v6[2]);
        ExpectNear3(normal[4], row.n4[0], row.n4[1], row.n4[2]);
        // Vertex 0 does not move in any of the poses, so it must come out the same in every row.
        ExpectNear3(xyz[0], -1, -1, 0);
        EXPECT_FLOAT_EQ(st[5][1], 1);
    }
}

TEST_F(Models, IqmInfluencesPosesAndSkinning) {
    ModelHandle h = re->RegisterModel("models/test/iqmflag.iqm");
    const IQMData *d = IQM(h);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->numSurfaces, 2);
    EXPECT_STREQ(d->surfaces[0].name, "body");
    // Mesh 0: joint 0 alone, joint 1 alone and one mixed vertex; mesh 1: joint 1.
    EXPECT_EQ(d->surfaces[0].numInfluences, 3);
    EXPECT_EQ(d->surfaces[1].numInfluences, 1);
    // Vertexes 0 and 2 refer to the same entry: an identical set of joints and weights is stored
    // once and shared.
    EXPECT_EQ(d->influences[0], d->influences[2]);
    float xyz[4][4], normal[4][4], st[4][2];
    byte color[4][4];
    // Output starts at index 0 for the surface being skinned, so model vertexes 8 and 9 arrive in
    // xyz[0] and xyz[1]. Halfway between the poses they stay at distance 1 from the axis, because
    // rotations are interpolated; blended matrices, as in MDR, would pull them in to 0.707.
    struct {
        int frame, oldFrame;
        float backLerp;
        float v8[3], v9[3];
    } rows[] = {
        {0, 0, 0, {1, 0, 8}, {0, 1, 8}},
        {1, 1, 0, {0, 1, 8}, {-1, 0, 8}},
        {1, 0, 0.5f, {0.70710678f, 0.70710678f, 8}, {-0.70710678f, 0.70710678f, 8}},   // slerp: 45 degrees
        {3, -1, 0, {0, 1, 8}, {-1, 0, 8}},   // frames wrap
    };
    for (auto &row : rows) {
        R_SkinIQMVertexes(&d->surfaces[1], row.frame, row.oldFrame, row.backLerp, xyz, normal, st, color);
        ExpectNear3(xyz[0], row.v8[0], row.v8[1], row.v8[2]);
        ExpectNear3(xyz[1], row.v9[0], row.v9[1], row.v9[2]);
        ExpectNear3(normal[0], 0, 0, 1, 5e-3f);
        // Vertex colours pass through unchanged by the pose.
        EXPECT_EQ(color[0][0], 80);
        EXPECT_EQ(color[0][3], 255);
    }
    // Float weights with int indexes skin the same.
    const IQMData *f = IQM(re->RegisterModel("models/test/iqmfloatw.iqm"));
    // Makes sure that the float weights are really in use, as the positions alone would look the
    // same with byte weights.
    ASSERT_TRUE(f && f->weightsAreFloat);
    R_SkinIQMVertexes(&f->surfaces[1], 1, 1, 0, xyz, normal, st, color);
    ExpectNear3(xyz[0], 0, 1, 8);
    // Without poses the vertexes are drawn as they are; colours default to zero.
    const IQMData *n = IQM(re->RegisterModel("models/test/iqmnoposes.iqm"));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->numPoses, 0);
    R_SkinIQMVertexes(&n->surfaces[1], 5, 2, 0.5f, xyz, normal, st, color);
    ExpectNear3(xyz[0], 1, 0, 8);
    // A zero-length joint rotation is (0, 0, 0, -1): the identity.
    const IQMData *z = IQM(re->RegisterModel("models/test/iqmzerorot.iqm"));
    ASSERT_TRUE(z);
    // Three rows of four, with the translation in the last column.
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    for (int i = 0; i < 12; i++)
        EXPECT_NEAR(z->jointMatrices[i], identity[i], 1e-6f);
    float q[4];
    const float zero[4] = {0, 0, 0, 0};
    // A zero quaternion has no length to divide by, so a fixed result is used. (0, 0, 0, -1) is
    // the same rotation as (0, 0, 0, 1).
    Quat_Normalize(zero, q);
    EXPECT_EQ(q[3], -1);
}

TEST_F(Models, DropInsideALoadLeavesTheRegistryAsItWas) {
    int before = tr_numModels;
    // Marks the hunk before it is filled, so that the filler can be released later without
    // restarting the renderer.
    HunkPosition filled;
    Hunk_GetPosition(&filled);
    // Room for the file read of the last LOD but not for the copy of it: the
    // model's block allocation drops while the file is held.
    int fileSize = (int)ReadHostFile(ModelDir() + "/models/test/cube_2.md3").size();
    int room = Hunk_MemoryRemaining();
    // Guards the subtraction below: the filler size must stay positive and be most of what is
    // left.
    ASSERT_GT(room, 8 * fileSize);
    // Leaves the file size plus 600 bytes. cube_2.md3 is read first and fits, but then at most 600
    // bytes remain for a block about as large as the file.
    Hunk_Alloc(room - fileSize - 600, HUNK_PREFER_LOW);
    // Taken after the filler is in place, so any difference afterwards comes from the load that
    // was dropped.
    ArenaState arenas = TakeArenaState();
    ClearTranscript();
    EXPECT_TRUE(RaisesDrop([] { RE_RegisterModel("models/test/cube.md3"); }));
    EXPECT_EQ(ArenaDifference(arenas, TakeArenaState()), "");
    EXPECT_EQ(tr_numModels, before);
    Hunk_RestorePosition(&filled);
    // The name was not recorded as failed.
    EXPECT_GT(re->RegisterModel("models/test/cube.md3"), 0);
    EXPECT_EQ(tr_numModels, before + 1);
}

namespace {
// Calls are counted from 1 after each reset, so a dropAtCall of -1 never matches and lets every
// allocation through.
int hunkCalls, dropAtCall;
void *(*realHunkAlloc)(int, HunkPreference);
// Raises the drop before the real allocation, so the chosen call takes no memory. Everything
// allocated before it is still there, which is the state the load has to cope with.
void *DroppingHunkAlloc(int size, HunkPreference preference) {
    if (++hunkCalls == dropAtCall)
        Com_Error(ERROR_DROP, "test drop at hunk allocation %d", hunkCalls);
    return realHunkAlloc(size, preference);
}
}  // namespace

TEST_F(Models, DropAtEveryAllocationOfALoad) {
    realHunkAlloc = ri.Hunk_Alloc;
    ri.Hunk_Alloc = DroppingHunkAlloc;
    hunkCalls = 0;
    dropAtCall = -1;
    // An undisturbed load first, to learn how many allocations there are to interrupt.
    ASSERT_GT(re->RegisterModel("models/test/cube.md3"), 0);
    int allocations = hunkCalls;
    ASSERT_GE(allocations, 4);   // the record, three LOD blocks (and shaders)
    for (int k = 1; k <= allocations; k++) {
        SCOPED_TRACE(k);
        // The restart runs on the real allocator, so the renderer's own allocations are neither
        // counted nor dropped. Restarting also forgets the cube, so each round repeats the whole
        // load from its first allocation.
        ri.Hunk_Alloc = realHunkAlloc;
        StartTestRenderer();
        ri.Hunk_Alloc = DroppingHunkAlloc;
        hunkCalls = 0;
        dropAtCall = k;
        int before = tr_numModels;
        EXPECT_TRUE(RaisesDrop([] { RE_RegisterModel("models/test/cube.md3"); }));
        EXPECT_EQ(tr_numModels, before);
        // Tries again in the same renderer, without a restart, so leftovers of the interrupted
        // load would get in the way here.
        dropAtCall = -1;
        ModelHandle h = re->RegisterModel("models/test/cube.md3");
        ASSERT_GT(h, 0);
        EXPECT_EQ(R_ModelForHandle(h)->numLods, 3);
        // The shaders registered before the drop are intact.
        ClearTranscript();
        R_ListShaders_f();
        // (No image files here: every model shader is a defaulted one.)
        const char *line = " textures/test/body (DEFAULTED)\n";
        // The line must occur exactly once: none means the shader was lost in the drop, and a
        // second means the retry registered it again.
        size_t at = rts.printed.find(line);
        EXPECT_NE(at, std::string::npos) << rts.printed;
        EXPECT_EQ(rts.printed.find(line, at + 1), std::string::npos) << rts.printed;
        // A record left half built or pointing at released memory would probably show as
        // unprintable characters in the list.
        for (char c : rts.printed)
            EXPECT_TRUE(c == '\n' || (c >= 32 && c < 127)) << rts.printed;
    }
    // The import table outlives the test, so the real allocator goes back in.
    ri.Hunk_Alloc = realHunkAlloc;
}
