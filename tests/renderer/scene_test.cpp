// Scenes and views: the add entry points and their limits, two scenes in one
// frame, the sort keys and their order, culling, entity lighting values and the
// model entities of the scene pass (frames, LODs), with pixels on llvmpipe.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "renderer/tr_model.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

const RendererExportTable *re;

std::vector<uint8_t> ReadHostFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class Scene : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        re = TestRenderer();
        for (const char *f : {"cube.md3", "cube_1.md3", "bar.mdr", "iqmflag.iqm", "iqmnoframes.iqm"})
            WriteGameFile((std::string("models/test/") + f).c_str(),
                          ReadHostFile(std::string(VORN_RENDERER_MODELS) + "/models/test/" + f));
    }
    void SetUp() override {
        StartTestRenderer();
        Cvar_Set("developer", "1");
    }
    void TearDown() override {
        Cvar_Set("developer", "0");
        Cvar_Set("r_lodbias", "0");
        Cvar_Set("r_dlightMode", "1");
        Cvar_Set("r_maxpolys", "8192");
        Cvar_Set("r_maxpolyverts", "32768");
    }
};

refEntity Entity(int type, float x, float y, float z) {
    refEntity e;
    memset(&e, 0, sizeof(e));
    e.reType = type;
    e.origin[0] = x;
    e.origin[1] = y;
    e.origin[2] = z;
    Axis_Clear(e.axis);
    e.radius = 4;
    return e;
}

SceneDefinition View(int x, int y, int w, int h, int flags = RDF_NOWORLDMODEL) {
    SceneDefinition fd;
    memset(&fd, 0, sizeof(fd));
    fd.x = x;
    fd.y = y;
    fd.width = w;
    fd.height = h;
    fd.fovX = 90;
    fd.fovY = 90;
    Axis_Clear(fd.viewAxis);
    fd.flags = flags;
    return fd;
}

void ExpectDir(const float *v, float x, float y, float z) {
    EXPECT_NEAR(v[0], x, 1e-4f);
    EXPECT_NEAR(v[1], y, 1e-4f);
    EXPECT_NEAR(v[2], z, 1e-4f);
}

// The draw-surfaces commands queued so far.
std::vector<const DrawSurfsCommand *> QueuedViews() {
    std::vector<const DrawSurfsCommand *> views;
    const byte *at = backEndData->commands.cmds, *end = at + backEndData->commands.used;
    while (at < end) {
        int id = *(const int *)at;
        if (id == RC_DRAW_SURFS) {
            views.push_back((const DrawSurfsCommand *)at);
            at += (sizeof(DrawSurfsCommand) + 7) & ~7;
        } else if (id == RC_DRAW_BUFFER) {
            at += (sizeof(DrawBufferCommand) + 7) & ~7;
        } else {
            // Only frame starts and views are queued by these tests.
            ADD_FAILURE() << "command " << id;
            break;
        }
    }
    return views;
}

// Script shaders of the shadow and model-mirror tests; the renderer is restarted
// by the caller to read them.
void InstallSceneScripts() {
    const char *script =
        "projectionShadow\n{\n deformVertexes projectionShadow\n {\n  map $whiteimage\n"
        "  blendFunc GL_DST_COLOR GL_ZERO\n  rgbGen const ( 0.5 0.5 0.5 )\n }\n}\n"
        "stest/solid\n{\n cull none\n {\n  map $whiteimage\n  rgbGen vertex\n }\n}\n"
        "stest/mirror\n{\n portal\n {\n  map $whiteimage\n  blendFunc GL_ZERO GL_ONE\n  depthWrite\n }\n}\n";
    WriteGameFile("scripts/stest.shader", std::vector<uint8_t>(script, script + strlen(script)));
}

}  // namespace

TEST_F(Scene, EntityLimitNaNAndBadTypes) {
    refEntity e = Entity(RT_SPRITE, 10, 0, 0);
    for (int i = 0; i < MAX_REFENTITIES; i++)
        re->AddRefEntityToScene(&e, 0);
    ClearTranscript();
    re->AddRefEntityToScene(&e, 0);
    EXPECT_EQ(tr_scene->numEntities, MAX_REFENTITIES);
    EXPECT_EQ(rts.printed, "RE_AddRefEntityToScene: Dropping refEntity, reached MAX_REFENTITIES\n");
    re->FinishFrame(nullptr, nullptr);
    EXPECT_EQ(tr_scene->numEntities, 0);

    refEntity nan = Entity(RT_SPRITE, 0, NAN, 0);
    ClearTranscript();
    re->AddRefEntityToScene(&nan, 0);
    re->AddRefEntityToScene(&nan, 0);
    EXPECT_EQ(tr_scene->numEntities, 0);
    // Once per run: an earlier test program start may not have printed it yet.
    const char *warning = "RE_AddRefEntityToScene passed a refEntity which has an origin with a NaN component\n";
    size_t first = rts.printed.find(warning);
    EXPECT_EQ(rts.printed.find(warning, first == std::string::npos ? 0 : first + 1), std::string::npos);

    for (int type : {8, -1}) {
        refEntity bad = Entity(type, 0, 0, 0);
        EXPECT_TRUE(RaisesDrop([&] { re->AddRefEntityToScene(&bad, 0); }));
        EXPECT_NE(std::string(Cvar_StringValue("com_errorMessage")).find("RE_AddRefEntityToScene: bad reType " + std::to_string(type)),
                  std::string::npos);
    }
    // A poly entity is accepted when added and refused by the view.
    refEntity poly = Entity(RT_POLY, 0, 0, 0);
    re->AddRefEntityToScene(&poly, 0);
    SceneDefinition fd = View(0, 0, 64, 64);
    EXPECT_TRUE(RaisesDrop([&] { re->RenderScene(&fd); }));
    EXPECT_NE(std::string(Cvar_StringValue("com_errorMessage")).find("R_AddEntitySurfaces: Bad reType"), std::string::npos);
}

TEST_F(Scene, PolyLimitsAndVertexCounts) {
    Cvar_Set("r_maxpolys", "2");
    StartTestRenderer();
    PolyVertex verts[9];
    memset(verts, 0, sizeof(verts));
    ClearTranscript();
    re->AddPolyToScene(0, 3, verts, 3);
    EXPECT_EQ(tr_scene->numPolys, 2);
    EXPECT_EQ(rts.printed, "WARNING: RE_AddPolyToScene: r_max_polys or r_max_polyverts reached\n");
    re->FinishFrame(nullptr, nullptr);
    // Fewer than three or more than the tessellator takes are ignored.
    for (int n : {-5, 0, 2, 1000}) {
        re->AddPolyToScene(0, n, verts, 1);
        EXPECT_EQ(tr_scene->numPolys, 0) << n;
    }
    Cvar_Set("r_maxpolys", "8192");
    Cvar_Set("r_maxpolyverts", "5");
    StartTestRenderer();
    re->AddPolyToScene(0, 3, verts, 2);
    EXPECT_EQ(tr_scene->numPolys, 1);
    EXPECT_EQ(tr_scene->numPolyVerts, 3);
}

TEST_F(Scene, LightsIntensityColourAndLinearEnds) {
    float a[3] = {1, 2, 3}, b[3] = {1, 2, 3}, c[3] = {4, 2, 3};
    re->AddDynamicLight(a, 0, 1, 1, 1);   // no intensity
    re->AddLinearDynamicLight(a, b, 100, 1, 0.5f, 0);
    re->AddAdditiveDynamicLight(a, 50, 1, 1, 1);
    re->AddLinearDynamicLight(a, c, 70, 1, 1, 1);
    ASSERT_EQ(tr_scene->numDlights, 3);
    const DynamicLight *d = tr_scene->dlights;
    EXPECT_EQ(d[0].linear, 0);
    EXPECT_EQ(d[0].additive, 0);
    EXPECT_FLOAT_EQ(d[0].radius, 100);
    EXPECT_EQ(d[1].additive, 1);
    EXPECT_EQ(d[2].linear, 1);
    EXPECT_FLOAT_EQ(d[2].origin2[0], 4);
    for (int i = 3; i < 70; i++)
        re->AddDynamicLight(a, 10, 1, 1, 1);
    EXPECT_EQ(tr_scene->numDlights, MAX_DLIGHTS);
}

TEST_F(Scene, TwoScenesInOneFrameStaySeparate) {
    re->BeginFrame(STEREO_CENTER);
    refEntity e = Entity(RT_SPRITE, 10, 0, 0);
    re->AddRefEntityToScene(&e, 0);
    re->AddRefEntityToScene(&e, 0);
    SceneDefinition left = View(0, 0, 160, 240, RDF_NOWORLDMODEL | RDF_CLEAR_GREY);
    left.time = 64;
    re->RenderScene(&left);
    EXPECT_EQ(tr_refdef.numEntities, 2);
    re->AddRefEntityToScene(&e, 0);
    SceneDefinition right = View(160, 0, 160, 240, RDF_NOWORLDMODEL | RDF_CLEAR_GREY);
    right.time = 192;
    re->RenderScene(&right);
    EXPECT_EQ(tr_refdef.numEntities, 1);
    EXPECT_EQ(tr_refdef.entities, &tr_scene->entities[2]);
    std::vector<const DrawSurfsCommand *> views = QueuedViews();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0]->numDrawSurfs, 2);
    EXPECT_EQ(views[1]->numDrawSurfs, 1);
    EXPECT_EQ(views[1]->drawSurfs, views[0]->drawSurfs + 2);
    EXPECT_EQ(views[0]->viewParms.zFar, 2048);
    EXPECT_EQ(views[1]->viewParms.viewportX, 160);
    // The second view's entity is number 0 of its scene.
    int shader, entity, fog, light;
    R_SplitSortKey(views[1]->drawSurfs[0].sort, &shader, &entity, &fog, &light);
    EXPECT_EQ(entity, 0);
    // A zero-width scene counts but queues nothing.
    int sceneNum = tr.frameSceneNum;
    SceneDefinition empty = View(0, 0, 0, 240);
    re->RenderScene(&empty);
    EXPECT_EQ(tr.frameSceneNum, sceneNum + 1);
    EXPECT_EQ(QueuedViews().size(), 2u);
    re->FinishFrame(nullptr, nullptr);
    // Each half shows its own grey (below the sprites, drawn with the default shader).
    std::vector<uint8_t> frame = ReadFrame(320, 240);
    EXPECT_EQ(frame[(20 * 320 + 80) * 3], 64);
    EXPECT_EQ(frame[(20 * 320 + 240) * 3], 192);
    EXPECT_EQ(tr_scene->numDrawSurfs, 0);

    // Without a world only flag 0x1 scenes render.
    SceneDefinition world = View(0, 0, 64, 64, 0);
    EXPECT_TRUE(RaisesDrop([&] { re->RenderScene(&world); }));
    EXPECT_NE(std::string(Cvar_StringValue("com_errorMessage")).find("R_RenderScene: NULL worldmodel"), std::string::npos);
}

TEST_F(Scene, SortOrderAndKeys) {
    // Same shader: entity surfaces by entity number, then the scene's polys (the world).
    PolyVertex verts[3];
    memset(verts, 0, sizeof(verts));
    re->AddPolyToScene(0, 3, verts, 1);
    refEntity e = Entity(RT_SPRITE, 10, 0, 0);
    re->AddRefEntityToScene(&e, 0);
    re->AddRefEntityToScene(&e, 0);
    SceneDefinition fd = View(0, 0, 64, 64);
    re->RenderScene(&fd);
    std::vector<const DrawSurfsCommand *> views = QueuedViews();
    ASSERT_EQ(views.size(), 1u);
    ASSERT_EQ(views[0]->numDrawSurfs, 3);
    int expected[3] = {0, 1, REFENTITYNUM_WORLD};
    for (int i = 0; i < 3; i++) {
        int shader, entity, fog, light;
        R_SplitSortKey(views[0]->drawSurfs[i].sort, &shader, &entity, &fog, &light);
        EXPECT_EQ(entity, expected[i]);
    }
    EXPECT_EQ(*views[0]->drawSurfs[2].surface, 5);   // the poly

    // Key layout: shader 18..31, entity 6..17, fog 1..5, light 0.
    tr_view.shiftedEntityNum = 1234 << QSORT_REFENTITYNUM_SHIFT;
    int before = tr_scene->numDrawSurfs;
    int surface = 10;
    R_QueueDrawSurface(&surface, 9999, 17, 1);
    R_QueueDrawSurface(&surface, 1, 40, 0);   // fog past five bits is fog 0
    uint32_t key = tr_scene->drawSurfs[before].sort;
    EXPECT_EQ(key, (9999u << 18) | (1234u << 6) | (17u << 1) | 1u);
    EXPECT_EQ(tr_scene->drawSurfs[before + 1].sort, (1u << 18) | (1234u << 6));

    // The radix sort orders like a stable sort of the unsigned keys.
    std::mt19937 rng(7);
    std::vector<DrawSurface> surfs(5000);
    for (size_t i = 0; i < surfs.size(); i++) {
        surfs[i].sort = (uint32_t)rng() & (i % 3 ? 0xFFFFFFFFu : 0x0000FF0Fu);
        surfs[i].surface = (int *)(uintptr_t)(i * 8);
    }
    std::vector<DrawSurface> reference = surfs;
    std::stable_sort(reference.begin(), reference.end(),
                     [](const DrawSurface &a, const DrawSurface &b) { return a.sort < b.sort; });
    R_RadixSort(surfs.data(), (int)surfs.size());
    for (size_t i = 0; i < surfs.size(); i++) {
        ASSERT_EQ(surfs[i].sort, reference[i].sort);
        ASSERT_EQ(surfs[i].surface, reference[i].surface);
    }

    // The lit lists sort stably in place.
    DynamicLight light;
    memset(&light, 0, sizeof(light));
    int surfaces[7];
    uint32_t keys[7] = {5u << 18, 2u << 18, 5u << 18, 1u << 18, 2u << 18, 9u << 18, 1u << 18};
    tr_view.shiftedEntityNum = 0;
    for (int i = 0; i < 7; i++)
        R_QueueLitSurface(&light, &surfaces[i], (int)(keys[i] >> 18), 0);
    R_SortLitSurfaces(&light);
    int order[7] = {3, 6, 1, 4, 0, 2, 5}, n = 0;
    for (LitSurface *ls = light.head; ls; ls = ls->next, n++)
        EXPECT_EQ(ls->surface, &surfaces[order[n]]);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(light.tail->surface, &surfaces[5]);
}

TEST_F(Scene, CullingAndWindowRounding) {
    ViewParameters view;
    memset(&view, 0, sizeof(view));
    Axis_Clear(view.orientation.axis);
    view.fovX = view.fovY = 90;
    view.viewportWidth = 320;
    view.viewportHeight = 240;
    tr_view.viewParms = view;
    R_SetViewerOrientation(&tr_view.viewParms);
    R_BuildProjection(&tr_view.viewParms, 4, 1);
    memset(&tr_view.orientation, 0, sizeof(tr_view.orientation));
    Axis_Clear(tr_view.orientation.axis);
    struct {
        float p[3], r;
        int sphere;
    } spheres[] = {
        {{100, 0, 0}, 10, CULL_IN},   {{100, 95, 0}, 10, CULL_CLIP}, {{100, 120, 0}, 10, CULL_OUT},
        {{-50, 0, 0}, 10, CULL_OUT},  {{10, 0, 0}, 10, CULL_CLIP},   {{100, 0, 120}, 10, CULL_OUT},
    };
    for (auto &s : spheres) {
        EXPECT_EQ(R_CullSphereInView(s.p, s.r), s.sphere) << s.p[0] << " " << s.p[1] << " " << s.p[2];
        EXPECT_EQ(R_CullLocalSphere(s.p, s.r), s.sphere);
        EXPECT_EQ(R_CullSphereOrCapsule(s.p, nullptr, s.r), s.sphere);
    }
    float a[3] = {100, 120, 0}, b[3] = {100, -120, 0};
    EXPECT_EQ(R_CullSphereOrCapsule(a, b, 1), CULL_CLIP);
    float in[2][3] = {{90, -5, -5}, {110, 5, 5}}, clip[2][3] = {{90, 80, -5}, {110, 120, 5}},
          out[2][3] = {{-20, -5, -5}, {-10, 5, 5}};
    EXPECT_EQ(R_CullModelBox(in), CULL_IN);
    EXPECT_EQ(R_CullModelBox(clip), CULL_CLIP);
    EXPECT_EQ(R_CullModelBox(out), CULL_OUT);
    Cvar_Set("r_nocull", "1");
    EXPECT_EQ(R_CullModelBox(out), CULL_CLIP);
    EXPECT_EQ(R_CullSphereInView(spheres[3].p, 10), CULL_CLIP);
    Cvar_Set("r_nocull", "0");

    // Window coordinates are the value plus 0.5, truncated.
    float c[4] = {0.5f, -0.25f, 0, 1}, normalized[4], window[2];
    R_ClipToWindow(c, &view, normalized, window);
    EXPECT_EQ(window[0], 240);   // 0.75 * 320
    EXPECT_EQ(window[1], 90);    // 0.375 * 240
    float c2[4] = {0.003f, 0, 0, 1};
    R_ClipToWindow(c2, &view, normalized, window);
    EXPECT_EQ(window[0], 160);   // 160.48 + 0.5 truncates to 160
}

TEST_F(Scene, EntityLightingValues) {
    SceneRecord scene;
    memset(&scene, 0, sizeof(scene));
    scene.flags = RDF_NOWORLDMODEL;
    DynamicLight lights[2];
    memset(lights, 0, sizeof(lights));
    lights[0].radius = 100;
    Vec3_Copy(std::array<float, 3>{1, 0.5f, 0}.data(), lights[0].color);
    scene.dlights = lights;
    scene.numDlights = 1;
    struct {
        float distance;
        int mode;
        float directedRed;
    } rows[] = {
        {16, 1, 150 + 100 * 100 * 16 / 256.0f},
        {4, 1, 150 + 100 * 100 * 16 / 256.0f},   // nearer than 16 weighs as 16
        {64, 1, 150 + 100 * 100 * 16 / 4096.0f},
        {16, 2, 150},                            // dynamic lights drawn in their own pass
    };
    for (auto &row : rows) {
        Cvar_Set("r_dlightMode", std::to_string(row.mode).c_str());
        SceneEntity ent;
        memset(&ent, 0, sizeof(ent));
        ent.e = Entity(RT_MODEL, 0, 0, 0);
        lights[0].origin[0] = row.distance;
        R_LightEntity(&scene, &ent);
        EXPECT_NEAR(ent.directedLight[0], row.directedRed, 1e-2f) << row.distance;
        // The ambient bonus, clamped to the identity light byte.
        EXPECT_FLOAT_EQ(ent.ambientLight[0], 150 + 32);
        EXPECT_EQ(ent.ambientLightInt[0], 182);
        EXPECT_EQ(ent.ambientLightInt[3], 255);
        if (row.mode == 1)
            EXPECT_NEAR(ent.lightDir[0], 1, 1e-4f);
        // Lighting is worked out once per scene.
        lights[0].radius = 0;
        R_LightEntity(&scene, &ent);
        EXPECT_NEAR(ent.directedLight[0], row.directedRed, 1e-2f);
        lights[0].radius = 100;
    }
    float point[3] = {0, 0, 0}, amb[3] = {7, 7, 7}, dir[3], directed[3];
    EXPECT_EQ(re->LightAtPoint(point, amb, directed, dir), 0);
    EXPECT_EQ(amb[0], 7);
}

TEST_F(Scene, ModelEntitiesFramesAndLods) {
    ModelHandle cube = re->RegisterModel("models/test/cube.md3");
    ModelHandle bar = re->RegisterModel("models/test/bar.mdr");
    ModelHandle flag = re->RegisterModel("models/test/iqmflag.iqm");
    ASSERT_TRUE(cube && bar && flag);
    refEntity e = Entity(RT_MODEL, 100, 0, 0);
    e.model = cube;
    e.frame = -1;
    e.oldFrame = -1;
    e.renderFlags = RF_WRAP_FRAMES;
    ClearTranscript();
    re->AddRefEntityToScene(&e, 0);
    e.model = bar;
    e.frame = 7;
    e.renderFlags = 0;
    re->AddRefEntityToScene(&e, 0);
    e.model = flag;
    e.frame = 1;
    e.oldFrame = 0;
    re->AddRefEntityToScene(&e, 0);
    refEntity behind = e;
    behind.origin[0] = -200;
    re->AddRefEntityToScene(&behind, 0);
    SceneDefinition fd = View(0, 0, 320, 240);
    re->RenderScene(&fd);
    EXPECT_NE(rts.printed.find("R_AddMD3Surfaces: no such frame -1 to -1 for 'models/test/cube.md3'\n"),
              std::string::npos);
    EXPECT_NE(rts.printed.find("R_MDRAddAnimSurfaces: no such frame -1 to 7 for 'models/test/bar.mdr'\n"),
              std::string::npos);
    // The corrected frames are the ones the back end reads.
    EXPECT_EQ(tr_scene->entities[0].e.frame, 0);
    EXPECT_EQ(tr_scene->entities[1].e.oldFrame, 0);
    EXPECT_EQ(tr_scene->entities[2].e.frame, 1);
    EXPECT_TRUE(tr_scene->entities[2].lightingCalculated);
    std::vector<const DrawSurfsCommand *> views = QueuedViews();
    ASSERT_EQ(views.size(), 1u);
    // Two MD3 surfaces, one MDR surface, two IQM surfaces; the IQM behind the camera is culled.
    ASSERT_EQ(views[0]->numDrawSurfs, 5);
    int kinds[9] = {0};
    for (int i = 0; i < views[0]->numDrawSurfs; i++)
        kinds[*views[0]->drawSurfs[i].surface]++;
    EXPECT_EQ(kinds[MODEL_SURFACE_MD3], 2);
    EXPECT_EQ(kinds[MODEL_SURFACE_MDR], 1);
    EXPECT_EQ(kinds[MODEL_SURFACE_IQM], 2);
    EXPECT_FALSE(tr_scene->entities[3].lightingCalculated);
    re->FinishFrame(nullptr, nullptr);

    // A model without frames says so each time it is drawn.
    ModelHandle still = re->RegisterModel("models/test/iqmnoframes.iqm");
    ASSERT_GT(still, 0);
    for (int i = 0; i < 2; i++) {
        refEntity s = Entity(RT_MODEL, 100, 0, 0);
        s.model = still;
        re->AddRefEntityToScene(&s, 0);
    }
    ClearTranscript();
    re->RenderScene(&fd);
    const char *message = "R_AddIQMSurfaces: no such frame 0 to 0 for 'models/test/iqmnoframes.iqm'\n";
    size_t first = rts.printed.find(message);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(rts.printed.find(message, first + 1), std::string::npos);
    re->FinishFrame(nullptr, nullptr);

    // r_lodbias picks the lower-detail LOD, clamped to the ones there are.
    ModelRecord *m = R_ModelForHandle(cube);
    ASSERT_GE(m->numLods, 2);
    Cvar_Set("r_lodbias", "5");
    e = Entity(RT_MODEL, 100, 0, 0);
    e.model = cube;
    re->AddRefEntityToScene(&e, 0);
    e.model = bar;
    re->AddRefEntityToScene(&e, 0);
    re->RenderScene(&fd);
    views = QueuedViews();
    ASSERT_EQ(views.size(), 1u);
    const MD3Header *last = m->md3[m->numLods - 1];
    const byte *lod1 = (const byte *)last;
    const MDRHeader *mdr = (const MDRHeader *)R_ModelForHandle(bar)->modelData;
    const MDRLod *mdrLod0 = (const MDRLod *)((const byte *)mdr + mdr->ofsLods);
    const byte *mdrLod1 = (const byte *)mdrLod0 + mdrLod0->ofsEnd;
    int md3Second = 0, mdrSecond = 0;
    for (int i = 0; i < views[0]->numDrawSurfs; i++) {
        const byte *s = (const byte *)views[0]->drawSurfs[i].surface;
        md3Second += s > lod1 && s < lod1 + last->ofsEnd;
        mdrSecond += s > mdrLod1 && s < (const byte *)mdr + mdr->ofsTags;
    }
    EXPECT_EQ(md3Second, last->numSurfaces);
    EXPECT_LT(last->numSurfaces, m->md3[0]->numSurfaces);
    EXPECT_EQ(mdrSecond, 1);
}

TEST_F(Scene, LightGridSamples) {
    // A 2 x 2 x 2 grid: ambient 40, directed red 80, straight up; cell (1, 0, 0)
    // holds no light.
    byte cells[8][8];
    for (auto &c : cells) {
        const byte lit[8] = {40, 40, 40, 80, 0, 0, 0, 0};
        memcpy(c, lit, 8);
    }
    memset(cells[1], 0, 8);
    LightGrid saved = tr_lightGrid;
    tr_lightGrid.data = &cells[0][0];
    const float inverse[3] = {1 / 64.0f, 1 / 64.0f, 1 / 128.0f};
    Vec3_Copy(inverse, tr_lightGrid.inverseSize);
    memset(tr_lightGrid.origin, 0, sizeof(tr_lightGrid.origin));
    tr_lightGrid.bounds[0] = tr_lightGrid.bounds[1] = tr_lightGrid.bounds[2] = 2;
    int worldLoaded = tr.worldLoaded;
    tr.worldLoaded = 1;
    struct {
        float p[3];
        float ambient, directedRed;
    } rows[] = {
        {{0, 0, 0}, 24, 80},            // a grid point: the bytes times the scales
        {{16, 0, 0}, 24, 80},           // a quarter of the weight dark: renormalised
        {{32, 0, 0}, 24, 80},           // half of it
        {{1000, 1000, 1000}, 24, 80},   // clamped to the last cell, stepped corners skipped
        {{-500, 64, 64}, 24, 80},       // clamped on x and y, a full total on the rest
    };
    for (auto &row : rows) {
        float ambient[3], directed[3], dir[3];
        ASSERT_EQ(re->LightAtPoint(row.p, ambient, directed, dir), 1);
        EXPECT_NEAR(ambient[0], row.ambient, 1e-3f) << row.p[0];
        EXPECT_NEAR(directed[0], row.directedRed, 1e-3f) << row.p[0];
        ExpectDir(dir, 0, 0, 1);
    }
    // All eight cells dark: the ambient bonus alone and no direction.
    byte dark[8][8];
    memset(dark, 0, sizeof(dark));
    tr_lightGrid.data = &dark[0][0];
    SceneRecord scene;
    memset(&scene, 0, sizeof(scene));
    SceneEntity ent;
    memset(&ent, 0, sizeof(ent));
    ent.e = Entity(RT_MODEL, 10, 10, 10);
    R_LightEntity(&scene, &ent);
    EXPECT_FLOAT_EQ(ent.ambientLight[0], 32);
    EXPECT_FLOAT_EQ(ent.directedLight[0], 0);
    ExpectDir(ent.lightDir, 0, 0, 0);
    tr_lightGrid = saved;
    tr.worldLoaded = worldLoaded;
}

TEST_F(Scene, SpritePolyAndModelEntitiesDrawnAtTheirPlaces) {
    ShaderHandle white = re->RegisterShader2D("*white");
    ASSERT_GT(white, 0);
    ModelHandle cube = re->RegisterModel("models/test/cube.md3");
    ModelHandle bar = re->RegisterModel("models/test/bar.mdr");
    ModelHandle flag = re->RegisterModel("models/test/iqmflag.iqm");
    re->BeginFrame(STEREO_CENTER);
    // Camera at the origin looking along +x; left is +y, up is +z; 90 degrees.
    refEntity sprite = Entity(RT_SPRITE, 100, 40, 0);
    sprite.shaderHandle = white;
    sprite.radius = 6;
    const byte red[4] = {255, 0, 0, 255};
    memcpy(sprite.shaderColor, red, 4);
    re->AddRefEntityToScene(&sprite, 0);
    refEntity md3 = Entity(RT_MODEL, 100, 0, 0);
    md3.model = cube;
    md3.shaderHandle = white;
    re->AddRefEntityToScene(&md3, 0);
    refEntity iqm = Entity(RT_MODEL, 100, -40, -8);
    iqm.model = flag;
    iqm.shaderHandle = white;
    re->AddRefEntityToScene(&iqm, 0);
    // The MDR bar's base square (normal -z) turned to face the camera, low in the
    // view: its front face, as front-sided culling keeps.
    refEntity mdr = Entity(RT_MODEL, 20, 0, -8);
    mdr.model = bar;
    mdr.shaderHandle = white;
    const float axis[3][3] = {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}};
    memcpy(mdr.axis, axis, sizeof(axis));
    re->AddRefEntityToScene(&mdr, 0);
    PolyVertex quad[4];
    memset(quad, 0, sizeof(quad));
    const float corners[4][3] = {{100, -30, 50}, {100, -50, 50}, {100, -50, 30}, {100, -30, 30}};
    for (int i = 0; i < 4; i++) {
        Vec3_Copy(corners[i], quad[i].xyz);
        quad[i].modulate[1] = quad[i].modulate[3] = 255;
    }
    re->AddPolyToScene(white, 4, quad, 1);
    // A beam across the top, from (100, 20, 30) to (100, -20, 30): red, added.
    refEntity beam = Entity(RT_BEAM, 100, 20, 30);
    const float beamEnd[3] = {100, -20, 30};
    Vec3_Copy(beamEnd, beam.oldOrigin);
    re->AddRefEntityToScene(&beam, 0);
    SceneDefinition fd = View(0, 0, 320, 240, RDF_NOWORLDMODEL | RDF_CLEAR_GREY);
    re->RenderScene(&fd);
    re->FinishFrame(nullptr, nullptr);
    std::vector<uint8_t> frame = ReadFrame(320, 240);
    auto pixel = [&](int x, int yFromTop) { return &frame[((239 - yFromTop) * 320 + x) * 3]; };
    struct {
        int x, y;
        byte r, g, b;
        const char *what;
    } samples[] = {
        {96, 120, 255, 0, 0, "sprite, red"},
        {160, 120, 255, 255, 255, "md3 cube, white"},
        {224, 120, 0, 20, 30, "iqm cube, the model's colours"},   // red varies per vertex
        {160, 168, 255, 255, 255, "mdr square, white"},
        {224, 72, 0, 255, 0, "poly, green"},
        {150, 84, 255, 0, 0, "beam, red"},
        {150, 96, 0, 0, 0, "nothing below the beam"},
        {40, 40, 0, 0, 0, "nothing"},
        {160, 200, 0, 0, 0, "nothing below the square"},
    };
    for (auto &s : samples) {
        const uint8_t *p = pixel(s.x, s.y);
        SCOPED_TRACE(s.what);
        if (s.r || !strstr(s.what, "iqm"))
            EXPECT_NEAR(p[0], s.r, 2);
        EXPECT_NEAR(p[1], s.g, 2);
        EXPECT_NEAR(p[2], s.b, 2);
    }
}

TEST_F(Scene, LightOriginsFarOutsideTheGrid) {
    byte cells[8] = {40, 40, 40, 80, 0, 0, 0, 0};
    LightGrid saved = tr_lightGrid;
    tr_lightGrid.data = cells;
    const float inverse[3] = {1 / 64.0f, 1 / 64.0f, 1 / 128.0f};
    Vec3_Copy(inverse, tr_lightGrid.inverseSize);
    tr_lightGrid.bounds[0] = tr_lightGrid.bounds[1] = tr_lightGrid.bounds[2] = 1;
    SceneRecord scene;
    memset(&scene, 0, sizeof(scene));
    // The light origin is the module's and is not checked when added.
    for (float v : {1e30f, -1e30f, (float)NAN, (float)INFINITY}) {
        SceneEntity ent;
        memset(&ent, 0, sizeof(ent));
        ent.e = Entity(RT_MODEL, 0, 0, 0);
        ent.e.renderFlags = RF_LIGHTING_ORIGIN;
        ent.e.lightOrigin[0] = ent.e.lightOrigin[1] = v;
        R_LightEntity(&scene, &ent);
        EXPECT_NEAR(ent.ambientLight[2], 24 + 32, 1e-3f) << v;
    }
    tr_lightGrid = saved;
}

TEST_F(Scene, FullDrawSurfacesAndBadFieldsOfView) {
    // Past the capacity further surfaces are dropped: the earliest slots belong
    // to views already queued.
    int surface = 10;
    tr_view.shiftedEntityNum = 0;
    R_QueueDrawSurface(&surface, 1, 0, 0);
    ClearTranscript();
    for (int i = 1; i < MAX_DRAWSURFS + 5; i++)
        R_QueueDrawSurface(&surface, 2, 0, 0);
    EXPECT_EQ(tr_scene->numDrawSurfs, MAX_DRAWSURFS);
    EXPECT_EQ(tr_scene->drawSurfs[0].sort, 1u << QSORT_SHADERNUM_SHIFT);
    EXPECT_EQ(rts.printed, "WARNING: R_QueueDrawSurface: 131072 draw surfaces reached, further ones dropped\n");
    re->FinishFrame(nullptr, nullptr);

    // A field of view of 0 or 180 degrees has no projection: the scene is refused.
    for (float fov : {0.0f, 180.0f, -10.0f, (float)NAN}) {
        SceneDefinition fd = View(0, 0, 64, 64);
        fd.fovY = fov;
        int used = backEndData->commands.used;
        ClearTranscript();
        re->RenderScene(&fd);
        EXPECT_EQ(backEndData->commands.used, used) << fov;
        EXPECT_NE(rts.printed.find("field of view"), std::string::npos);
    }
}

TEST_F(Scene, LodFollowsTheProjectedRadius) {
    ModelHandle cube = re->RegisterModel("models/test/cube.md3");
    ASSERT_EQ(R_ModelForHandle(cube)->numLods, 2);   // cube.md3 and cube_1.md3 in this folder
    SceneDefinition fd = View(0, 0, 320, 240);
    re->RenderScene(&fd);   // the view the choice projects with (90 degrees)
    tr_view.currentModel = R_ModelForHandle(cube);
    // Frame 0 has radius sqrt(3) * 8; r_lodscale 5: base = 2 * (1 - 5 * radius / depth).
    struct {
        float depth;
        const char *bias;
        int lod;
    } rows[] = {
        {100, "0", 0}, {1000, "0", 1}, {-50, "0", 0}, {1000, "-5", 0}, {100, "5", 1},
    };
    for (auto &row : rows) {
        Cvar_Set("r_lodbias", row.bias);
        SceneEntity ent;
        memset(&ent, 0, sizeof(ent));
        ent.e = Entity(RT_MODEL, row.depth, 0, 0);
        EXPECT_EQ(R_ChooseModelLod(&ent), row.lod) << row.depth << " " << row.bias;
    }
}

TEST_F(Scene, ProjectedShadowOnItsPlaneAndSkins) {
    // The projection shadow darkens what it is flattened onto to half, a shadow
    // volume the floor inside it to 0.6; the cube and the floor are opaque and take
    // the vertex colours.
    InstallSceneScripts();
    const char *skinText = "body,textures/skin/body\ntag_head,\n";
    WriteGameFile("models/test/cube.skin", std::vector<uint8_t>(skinText, skinText + strlen(skinText)));
    StartTestRenderer();
    ShaderHandle solid = re->RegisterShader2D("stest/solid");
    ModelHandle cube = re->RegisterModel("models/test/cube.md3");
    ASSERT_TRUE(solid && cube);
    ASSERT_FALSE(tr_shaders.projectionShadowShader->defaulted);
    LightGrid saved = tr_lightGrid;
    // Lit from above and +x: the shadow falls towards -x by the height over the plane.
    const float sun[3] = {0.70710678f, 0, 0.70710678f};
    Vec3_Copy(sun, tr_lightGrid.sunDirection);

    // The camera 100 above the cube looks straight down (up on screen is +x).
    SceneDefinition fd = View(0, 0, 320, 240, RDF_NOWORLDMODEL | RDF_CLEAR_GREY);
    const float eye[3] = {100, 0, 100}, axis[3][3] = {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}};
    Vec3_Copy(eye, fd.viewOrigin);
    memcpy(fd.viewAxis, axis, sizeof(axis));
    auto scene = [&](int shadows, int flags) {
        Cvar_Set("cg_shadows", std::to_string(shadows).c_str());
        re->BeginFrame(STEREO_CENTER);
        PolyVertex floor[4];
        memset(floor, 0, sizeof(floor));
        const float corners[4][3] = {{300, 200, -30}, {300, -200, -30}, {-100, -200, -30}, {-100, 200, -30}};
        for (int i = 0; i < 4; i++) {
            Vec3_Copy(corners[i], floor[i].xyz);
            memset(floor[i].modulate, 200, 4);
        }
        re->AddPolyToScene(solid, 4, floor, 1);
        refEntity e = Entity(RT_MODEL, 100, 0, 0);
        e.model = cube;
        e.shaderHandle = solid;
        e.renderFlags = flags;
        e.shadowPlaneZ = -29;   // just above the floor
        re->AddRefEntityToScene(&e, 0);
        re->RenderScene(&fd);
        int queued = QueuedViews()[0]->numDrawSurfs;
        re->FinishFrame(nullptr, nullptr);
        return queued;
    };
    // The flattened cube reaches from x 55 to 87 on the plane, the volume meets the
    // floor from x 54 to 86: below the cube on screen.
    struct {
        int shadows, flags;
        int surfaces;
        byte shadowed;
    } rows[] = {
        {3, RF_SHADOW_PLANE, 1 + 2 * 2, 100},
        {3, 0, 1 + 2, 200},                 // no plane given: no shadow
        {1, RF_SHADOW_PLANE, 1 + 2, 200},
        {2, 0, 1 + 2 * 2, 120},             // shadow volumes darken to 0.6
        {2, RF_NOSHADOW, 1 + 2, 200},
    };
    for (auto &row : rows) {
        SCOPED_TRACE(row.shadows * 1000 + row.flags);
        EXPECT_EQ(scene(row.shadows, row.flags), row.surfaces);
        std::vector<uint8_t> frame = ReadFrame(320, 240);
        auto pixel = [&](int x, int yFromTop) { return frame[((239 - yFromTop) * 320 + x) * 3]; };
        EXPECT_NEAR(pixel(160, 150), row.shadowed, 2);
        EXPECT_NEAR(pixel(160, 200), 200, 2);   // the floor past the shadow
        EXPECT_NEAR(pixel(215, 150), 200, 2);   // beside it
        EXPECT_NEAR(pixel(160, 120), 255, 2);   // the cube's top
    }
    Cvar_Set("cg_shadows", "1");
    tr_lightGrid = saved;

    // A skin names a shader per surface name; a name it lacks falls back to the
    // default shader, and a shader that does not exist is used as it was registered.
    SkinHandle skin = re->RegisterSkin("models/test/cube.skin");
    ASSERT_GT(skin, 0);
    refEntity e = Entity(RT_MODEL, 100, 0, 0);
    e.model = cube;
    e.skinHandle = skin;
    re->AddRefEntityToScene(&e, 0);
    ClearTranscript();
    SceneDefinition ahead = View(0, 0, 320, 240);
    re->RenderScene(&ahead);
    EXPECT_NE(rts.printed.find("WARNING: shader textures/skin/body in skin models/test/cube.skin not found\n"),
              std::string::npos);
    EXPECT_NE(rts.printed.find("WARNING: no shader for surface head in skin models/test/cube.skin\n"),
              std::string::npos);
    std::vector<const DrawSurfsCommand *> views = QueuedViews();
    ASSERT_EQ(views.size(), 1u);
    std::vector<std::string> names;
    for (int i = 0; i < views[0]->numDrawSurfs; i++) {
        int shader, entity, fog, light;
        R_SplitSortKey(views[0]->drawSurfs[i].sort, &shader, &entity, &fog, &light);
        names.push_back(tr_shaders.sortedShaders[shader]->name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{tr_defaultShader->name, "textures/skin/body"}));
}

TEST_F(Scene, ModelSurfaceAsAMirror) {
    // A cube whose surfaces carry a mirror shader, turned to face the camera: its
    // plane is the entity's forward axis through its origin, moved into the world.
    InstallSceneScripts();
    StartTestRenderer();
    ModelHandle cube = re->RegisterModel("models/test/cube.md3");
    ASSERT_GT(cube, 0);
    refEntity e = Entity(RT_MODEL, 100, 0, 0);
    e.model = cube;
    e.shaderHandle = re->RegisterShader2D("stest/mirror");
    const float axis[3][3] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
    memcpy(e.axis, axis, sizeof(axis));
    re->AddRefEntityToScene(&e, 0);
    refEntity mirror = Entity(RT_PORTALSURFACE, 110, 0, 0);
    Vec3_Copy(mirror.origin, mirror.oldOrigin);
    re->AddRefEntityToScene(&mirror, 0);
    SceneDefinition fd = View(0, 0, 320, 240);
    re->RenderScene(&fd);
    std::vector<const DrawSurfsCommand *> views = QueuedViews();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_TRUE(views[0]->viewParms.isMirror);
    ExpectDir(views[0]->viewParms.orientation.origin, 200, 0, 0);
    ExpectDir(views[0]->viewParms.orientation.axis[0], -1, 0, 0);
    re->FinishFrame(nullptr, nullptr);
    // A mirror entity beside the plane but more than 64 units off it marks no mirror.
    re->AddRefEntityToScene(&e, 0);
    mirror.origin[0] = mirror.oldOrigin[0] = 165;
    re->AddRefEntityToScene(&mirror, 0);
    re->RenderScene(&fd);
    EXPECT_EQ(QueuedViews().size(), 1u);
}

// In mode 2 a light reaches an MD3 model through its own per-pixel pass (entity
// lighting leaves it out there); a light whose sphere stops short leaves the model
// as it was, and mode 1 draws no such pass.
TEST_F(Scene, LightPassOnModelsInModeTwo) {
    std::vector<uint8_t> file(18 + 4 * 4 * 3, 64);   // a grey 4x4 skin
    memset(file.data(), 0, 18);
    file[2] = 2;
    file[12] = 4;
    file[14] = 4;
    file[16] = 24;
    WriteGameFile("models/test/grey.tga", file);
    ShaderHandle grey = R_ShaderByName("models/test/grey", -1, true)->index;   // lit by the entity
    ModelHandle cube = re->RegisterModel("models/test/cube.md3");
    ASSERT_GT(grey, 0);
    auto centre = [&](float radius) {
        re->BeginFrame(STEREO_CENTER);
        refEntity md3 = Entity(RT_MODEL, 100, 0, 0);
        md3.model = cube;
        md3.shaderHandle = grey;
        re->AddRefEntityToScene(&md3, 0);
        if (radius > 0) {
            const float at[3] = {96, 0, 24};   // above: the test cube's normals all point up
            re->AddDynamicLight(at, radius, 1, 1, 1);
        }
        SceneDefinition fd = View(0, 0, 320, 240, RDF_NOWORLDMODEL | RDF_CLEAR_GREY);
        re->RenderScene(&fd);
        re->FinishFrame(nullptr, nullptr);
        std::vector<uint8_t> frame = ReadFrame(320, 240);
        return (int)frame[(120 * 320 + 160) * 3];
    };
    Cvar_Set("r_dlightMode", "2");
    int dark = centre(0);
    EXPECT_GT(centre(100), dark + 20) << dark;
    EXPECT_EQ(centre(5), dark);
    Cvar_Set("r_dlightMode", "1");
    EXPECT_EQ(centre(0), dark);
}
