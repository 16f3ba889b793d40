// Mirror and portal views on this build's real GL: the nested view's camera and
// clip plane, the portal entity and range rules, r_noportals, r_fastsky's scissor
// and r_portalOnly, and the pictures they give (hand-built scenes without a world).
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "renderer/tr_model.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

const RendererExportTable *re;

// Portal shaders keep the colour below them and write depth, so what lies behind
// the portal face in the outer view stays hidden.
const char *kScript =
    "ptest/mirror\n{\n portal\n {\n  map $whiteimage\n  blendFunc GL_ZERO GL_ONE\n  depthWrite\n }\n}\n"
    "ptest/portal\n{\n portal\n {\n  map $whiteimage\n  blendFunc GL_ZERO GL_ONE\n  depthWrite\n"
    "  alphaGen portal 256\n }\n}\n"
    "ptest/portal_near\n{\n portal\n {\n  map $whiteimage\n  blendFunc GL_ZERO GL_ONE\n  depthWrite\n"
    "  alphaGen portal 100\n }\n}\n"
    "ptest/bad\n{\n {\n  map $whiteimage\n }\n}\n"
    "ptest/solid\n{\n {\n  map $whiteimage\n  rgbGen vertex\n }\n}\n"
    "ptest/backdrop\n{\n cull none\n {\n  map $whiteimage\n  rgbGen vertex\n }\n}\n";

class Portals : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        re = TestRenderer();
        TestRendererImports();
        WriteGameFile("scripts/ptest.shader", std::vector<uint8_t>(kScript, kScript + strlen(kScript)));
    }
    void SetUp() override {
        StartTestRenderer();
        Cvar_Set("developer", "1");
        Cvar_Set("r_clear", "1");   // the frame starts pink: what no view drew shows
    }
    void TearDown() override {
        for (const char *name : {"developer", "r_clear", "r_noportals", "r_fastsky", "r_portalOnly"})
            Cvar_Set(name, "0");
    }
};

refEntity Entity(int type, float x, float y, float z) {
    refEntity e;
    memset(&e, 0, sizeof(e));
    e.reType = type;
    e.origin[0] = x;
    e.origin[1] = y;
    e.origin[2] = z;
    Vec3_Copy(e.origin, e.oldOrigin);
    Axis_Clear(e.axis);
    e.radius = 6;
    return e;
}

void AddQuad(ShaderHandle shader, const float corners[4][3], const byte color[4]) {
    PolyVertex quad[4];
    memset(quad, 0, sizeof(quad));
    for (int i = 0; i < 4; i++) {
        Vec3_Copy(corners[i], quad[i].xyz);
        memcpy(quad[i].modulate, color, 4);
    }
    re->AddPolyToScene(shader, 4, quad, 1);
}

// The camera at the origin looks along +x (left +y, up +z), 90 degrees, 320 x 240.
// The portal face covers the right half of the view at x 100, facing the camera
// (clockwise on screen), z from -75 to 75.
const float kFace[4][3] = {{100, 0, 75}, {100, -100, 75}, {100, -100, -75}, {100, 0, -75}};

SceneDefinition View() {
    SceneDefinition fd;
    memset(&fd, 0, sizeof(fd));
    fd.width = 320;
    fd.height = 240;
    fd.fovX = fd.fovY = 90;
    Axis_Clear(fd.viewAxis);
    fd.flags = RDF_NOWORLDMODEL;
    return fd;
}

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
            ADD_FAILURE() << "command " << id;
            break;
        }
    }
    return views;
}

const byte kRed[4] = {255, 0, 0, 255}, kGreen[4] = {0, 255, 0, 255}, kBlue[4] = {0, 0, 255, 255},
           kYellow[4] = {255, 255, 0, 255};

// The backdrops: yellow far ahead (the outer view's), blue behind the camera (seen
// only through the mirror).
void AddBackdrops() {
    ShaderHandle back = re->RegisterShader2D("ptest/backdrop");
    const float ahead[4][3] = {{1000, 3000, 3000}, {1000, -3000, 3000}, {1000, -3000, -3000}, {1000, 3000, -3000}};
    const float behind[4][3] = {{-400, 3000, 3000}, {-400, -3000, 3000}, {-400, -3000, -3000}, {-400, 3000, -3000}};
    AddQuad(back, ahead, kYellow);
    AddQuad(back, behind, kBlue);
}

void AddSprite(float x, float y, float z, float radius, const byte color[4]) {
    refEntity s = Entity(RT_SPRITE, x, y, z);
    s.shaderHandle = re->RegisterShader2D("ptest/solid");   // depth-tested, front faces only
    s.radius = radius;
    memcpy(s.shaderColor, color, 4);
    re->AddRefEntityToScene(&s, 0);
}

// The mirror scene: the face with a mirror entity (origin = oldOrigin), a red sprite
// between the camera and the mirror and a green one behind the mirror.
void AddMirrorScene() {
    AddBackdrops();
    AddQuad(re->RegisterShader2D("ptest/mirror"), kFace, kRed);
    refEntity mirror = Entity(RT_PORTALSURFACE, 100, -50, 0);
    re->AddRefEntityToScene(&mirror, 0);
    AddSprite(60, -30, 0, 6, kRed);
    AddSprite(130, -20, 0, 6, kGreen);
    // Entities 3 and 4, out of sight: a third-person body and a first-person weapon.
    for (int flag : {RF_THIRD_PERSON, RF_FIRST_PERSON}) {
        refEntity s = Entity(RT_SPRITE, -50, 0, 0);
        s.renderFlags = flag;
        re->AddRefEntityToScene(&s, 0);
    }
}

const uint8_t *Pixel(const std::vector<uint8_t> &frame, int x, int yFromTop) {
    return &frame[((239 - yFromTop) * 320 + x) * 3];
}

struct Sample {
    int x, y;
    byte r, g, b;
    const char *what;
};

void ExpectSamples(const std::vector<uint8_t> &frame, const Sample *samples, int count, const char *setting) {
    for (int i = 0; i < count; i++) {
        const Sample &s = samples[i];
        const uint8_t *p = Pixel(frame, s.x, s.y);
        EXPECT_NEAR(p[0], s.r, 2) << s.what << " " << setting;
        EXPECT_NEAR(p[1], s.g, 2) << s.what << " " << setting;
        EXPECT_NEAR(p[2], s.b, 2) << s.what << " " << setting;
    }
}

}  // namespace

TEST_F(Portals, MirrorShowsTheReflectionAndClipsWhatIsBehindIt) {
    // The red sprite (60, -30, 0) is reflected to (140, -30, 0): screen x 194. The
    // green one behind the mirror would cover that place unclipped.
    const Sample mirrored[] = {
        {80, 120, 255, 255, 0, "outer backdrop"},
        {240, 120, 255, 0, 0, "the red sprite itself"},
        {194, 120, 255, 0, 0, "its reflection"},
        {290, 60, 0, 0, 255, "the backdrop behind the camera, in the mirror"},
        {180, 120, 0, 0, 255, "no green: clipped in the mirror, hidden by the face outside it"},
    };
    const Sample plain[] = {
        {80, 120, 255, 255, 0, "outer backdrop"},
        {240, 120, 255, 0, 0, "the red sprite itself"},
        {194, 120, 255, 0, 127, "the cleared frame: no nested view"},
        {290, 60, 255, 0, 127, "the cleared frame"},
    };
    struct {
        const char *noportals;
        bool drawn;
    } rows[] = {{"0", true}, {"1", true}, {"2", false}};
    for (auto &row : rows) {
        Cvar_Set("r_noportals", row.noportals);
        re->BeginFrame(STEREO_CENTER);
        AddMirrorScene();
        ClearTranscript();
        SceneDefinition fd = View();
        re->RenderScene(&fd);
        std::vector<const DrawSurfsCommand *> views = QueuedViews();
        ASSERT_EQ(views.size(), row.drawn ? 2u : 1u) << row.noportals;
        if (row.drawn) {
            const ViewParameters &nested = views[0]->viewParms;
            EXPECT_TRUE(nested.isPortal && nested.isMirror);
            EXPECT_NEAR(nested.orientation.origin[0], 200, 1e-3f);
            EXPECT_NEAR(nested.orientation.axis[0][0], -1, 1e-5f);
            EXPECT_NEAR(nested.orientation.axis[1][1], 1, 1e-5f);
            EXPECT_NEAR(nested.pvsOrigin[0], 0, 1e-5f);   // a mirror keeps the viewer's
            EXPECT_NEAR(nested.portalPlane.normal[0], -1, 1e-5f);
            EXPECT_NEAR(nested.portalPlane.dist, -100, 1e-3f);
            EXPECT_FALSE(views[1]->viewParms.isPortal);
            // The player's own body shows only in the mirror, the first-person
            // weapon only in the outer view.
            for (int v = 0; v < 2; v++) {
                bool own = false, weapon = false;
                for (int i = 0; i < views[v]->numDrawSurfs; i++) {
                    int shader, entity, fog, light;
                    R_SplitSortKey(views[v]->drawSurfs[i].sort, &shader, &entity, &fog, &light);
                    own |= entity == 3;
                    weapon |= entity == 4;
                }
                EXPECT_EQ(own, v == 0);
                EXPECT_EQ(weapon, v == 1);
            }
            // The nested view holds the mirror face again: not rendered, said once.
            EXPECT_NE(rts.printed.find("WARNING: recursive mirror/portal found\n"), std::string::npos);
        }
        re->FinishFrame(nullptr, nullptr);
        std::vector<uint8_t> frame = ReadFrame(320, 240);
        if (row.drawn)
            ExpectSamples(frame, mirrored, 5, row.noportals);
        else
            ExpectSamples(frame, plain, 4, row.noportals);
    }
}

TEST_F(Portals, PortalCameraRangeAndNoPortals) {
    // The portal entity sits on the face; its camera at (500, 500, 0) looks along
    // +y at a green sprite. The viewer, 100 in front of the face and 50 to its side,
    // looks through from (550, 400, 0).
    const Sample through[] = {{200, 120, 0, 255, 0, "the camera's green sprite"}};
    const Sample closed[] = {{200, 120, 255, 0, 127, "the cleared frame"}};
    struct {
        const char *shader, *noportals;
        bool drawn;
    } rows[] = {
        {"ptest/portal", "0", true},
        {"ptest/portal_near", "0", false},   // the nearest point is 125 away
        {"ptest/portal", "1", false},
    };
    for (auto &row : rows) {
        Cvar_Set("r_noportals", row.noportals);
        re->BeginFrame(STEREO_CENTER);
        AddQuad(re->RegisterShader2D(row.shader), kFace, kRed);
        refEntity portal = Entity(RT_PORTALSURFACE, 100, -50, 0);
        const float camera[3] = {500, 500, 0};
        Vec3_Copy(camera, portal.oldOrigin);
        const float axis[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
        memcpy(portal.axis, axis, sizeof(axis));
        re->AddRefEntityToScene(&portal, 0);
        AddSprite(500, 600, 0, 16, kGreen);
        SceneDefinition fd = View();
        re->RenderScene(&fd);
        std::vector<const DrawSurfsCommand *> views = QueuedViews();
        ASSERT_EQ(views.size(), row.drawn ? 2u : 1u) << row.shader << " " << row.noportals;
        if (row.drawn) {
            const ViewParameters &nested = views[0]->viewParms;
            EXPECT_TRUE(nested.isPortal);
            EXPECT_FALSE(nested.isMirror);
            EXPECT_NEAR(nested.orientation.origin[0], 550, 1e-3f);
            EXPECT_NEAR(nested.orientation.origin[1], 400, 1e-3f);
            EXPECT_NEAR(nested.orientation.axis[0][1], 1, 1e-5f);
            EXPECT_NEAR(nested.pvsOrigin[0], 500, 1e-5f);   // the camera's
            EXPECT_NEAR(nested.portalPlane.normal[1], 1, 1e-5f);
            EXPECT_NEAR(nested.portalPlane.dist, 500, 1e-3f);
        }
        re->FinishFrame(nullptr, nullptr);
        ExpectSamples(ReadFrame(320, 240), row.drawn ? through : closed, 1, row.shader);
    }
}

TEST_F(Portals, CameraRotationScissorFirstPortalAndErrors) {
    // The camera's roll about its forward axis: the nested view's left axis turns
    // by the angle.
    struct {
        int oldFrame, frame, skin, time;
        float degrees;
    } rolls[] = {
        {0, 0, 0, 0, 0},      {0, 0, 30, 0, 30},       // a fixed angle
        {1, 0, 20, 0, 20},    {1, 0, 20, 523, 20 + 4 * sinf(523 * 0.003f)},   // swaying
        {1, 45, 0, 2000, 90}, // turning at 45 degrees a second
    };
    float baseLeft[3] = {0, 0, 0};
    for (auto &roll : rolls) {
        AddQuad(re->RegisterShader2D("ptest/portal"), kFace, kRed);
        refEntity portal = Entity(RT_PORTALSURFACE, 100, -50, 0);
        portal.oldOrigin[0] = 500;
        portal.oldFrame = roll.oldFrame;
        portal.frame = roll.frame;
        portal.skinIndex = roll.skin;
        re->AddRefEntityToScene(&portal, 0);
        SceneDefinition fd = View();
        fd.time = roll.time;
        re->RenderScene(&fd);
        std::vector<const DrawSurfsCommand *> views = QueuedViews();
        ASSERT_EQ(views.size(), 2u);
        const float *left = views[0]->viewParms.orientation.axis[1];
        if (roll.degrees == 0)
            Vec3_Copy(left, baseLeft);
        EXPECT_NEAR(Vec3_Dot(left, baseLeft), cosf(roll.degrees * (float)Y_PI / 180), 1e-4f) << roll.degrees;
        R_ResetFrameScene();
    }

    // With r_fastsky every portal is tried and each nested view is cut to its face's
    // screen bounds; without it only the first; r_portalOnly queues the nested view alone.
    const float leftFace[4][3] = {{100, 100, 75}, {100, 10, 75}, {100, 10, -75}, {100, 100, -75}};
    struct {
        const char *fastsky, *portalOnly;
        size_t views;
    } rows[] = {{"0", "0", 2}, {"1", "0", 3}, {"0", "1", 1}};
    for (auto &row : rows) {
        Cvar_Set("r_fastsky", row.fastsky);
        Cvar_Set("r_portalOnly", row.portalOnly);
        ShaderHandle mirrorShader = re->RegisterShader2D("ptest/mirror");
        AddQuad(mirrorShader, kFace, kRed);
        AddQuad(mirrorShader, leftFace, kRed);
        refEntity right = Entity(RT_PORTALSURFACE, 100, -50, 0), left = Entity(RT_PORTALSURFACE, 100, 50, 0);
        re->AddRefEntityToScene(&right, 0);
        re->AddRefEntityToScene(&left, 0);
        SceneDefinition fd = View();
        re->RenderScene(&fd);
        std::vector<const DrawSurfsCommand *> views = QueuedViews();
        ASSERT_EQ(views.size(), row.views) << row.fastsky << row.portalOnly;
        if (row.views == 3) {
            // The right face spans x 0..1 and y -0.75..0.75 of the view.
            const ViewParameters *v = nullptr;
            for (int i = 0; i < 2; i++)
                if (views[i]->viewParms.scissorX == 159)
                    v = &views[i]->viewParms;
            ASSERT_TRUE(v);
            EXPECT_EQ(v->scissorY, 29);
            EXPECT_EQ(v->scissorWidth, 161);
            EXPECT_EQ(v->scissorHeight, 181);
            EXPECT_EQ(views[2]->viewParms.scissorWidth, 320);
        }
        R_ResetFrameScene();
    }
    Cvar_Set("r_fastsky", "0");
    Cvar_Set("r_portalOnly", "0");

    // The nested view lights with copies of the scene's lights, while the frame's
    // light array has room for them.
    for (int lights : {2, 40}) {
        const float at[3] = {50, 0, 0};
        for (int i = 0; i < lights; i++)
            re->AddDynamicLight(at, 100, 1, 1, 1);
        AddQuad(re->RegisterShader2D("ptest/mirror"), kFace, kRed);
        refEntity mirror = Entity(RT_PORTALSURFACE, 100, -50, 0);
        re->AddRefEntityToScene(&mirror, 0);
        SceneDefinition fd = View();
        re->RenderScene(&fd);
        std::vector<const DrawSurfsCommand *> views = QueuedViews();
        ASSERT_EQ(views.size(), 2u);
        EXPECT_EQ(views[0]->viewParms.numDlights, lights);
        EXPECT_EQ(views[1]->viewParms.dlights, tr_scene->dlights);
        bool copied = lights == 2;
        EXPECT_EQ(views[0]->viewParms.dlights, copied ? tr_scene->dlights + lights : tr_scene->dlights);
        EXPECT_EQ(views[0]->refdef.dlights, views[0]->viewParms.dlights);
        EXPECT_EQ(tr_scene->numDlights, copied ? 2 * lights : lights);
        R_ResetFrameScene();
    }

    // A face behind the camera is no portal; a shader of sort 0 among the first
    // surfaces is refused.
    const float behind[4][3] = {{-100, 0, 75}, {-100, 100, 75}, {-100, 100, -75}, {-100, 0, -75}};
    AddQuad(re->RegisterShader2D("ptest/mirror"), behind, kRed);
    refEntity mirror = Entity(RT_PORTALSURFACE, -100, 50, 0);
    re->AddRefEntityToScene(&mirror, 0);
    SceneDefinition fd = View();
    re->RenderScene(&fd);
    EXPECT_EQ(QueuedViews().size(), 1u);
    R_ResetFrameScene();
    // Scripts cannot give sort 0 (it becomes opaque): set on the record.
    ShaderHandle bad = re->RegisterShader2D("ptest/bad");
    Shader *badShader = R_GetShaderByHandle(bad);
    float sort = badShader->sort;
    badShader->sort = SS_BAD;
    AddQuad(bad, kFace, kRed);
    EXPECT_TRUE(RaisesDrop([&] { re->RenderScene(&fd); }));
    badShader->sort = sort;
    EXPECT_NE(std::string(Cvar_StringValue("com_errorMessage")).find("Shader 'ptest/bad'with sort == SS_BAD"),
              std::string::npos);
}
