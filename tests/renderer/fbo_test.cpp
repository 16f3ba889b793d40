// GL programs and the frame-buffer path on this build's real GL (llvmpipe): the
// window picture equals the frame-buffer picture at gamma 1, gamma and greyscale
// through the copy program, render scale with its bars, the multisample
// fall-back, bloom, and clean fall-backs when a program or buffer fails.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "renderer/tr_local.h"
#include "renderer/tr_model.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

const RendererExportTable *re;

bool Has(const std::string &text, const std::string &piece) { return text.find(piece) != std::string::npos; }

// A window of that size and the frame-buffer cvars given, started afresh.
void Restart(int width, int height, const std::vector<std::pair<const char *, const char *>> &cvars) {
    re->Shutdown(1);
    rts.videoWidth = width;
    rts.videoHeight = height;
    for (auto &c : cvars)
        Cvar_Set(c.first, c.second);
    StartTestRenderer();
}

void ResetCvars() {
    static const char *const defaults[][2] = {
        {"r_fbo", "0"}, {"r_gamma", "1"}, {"r_greyscale", "0"}, {"r_renderScale", "0"}, {"r_renderWidth", "800"},
        {"r_renderHeight", "600"}, {"r_ext_multisample", "0"}, {"r_bloom", "0"}, {"r_bloom_passes", "5"},
        {"r_hdr", "0"}, {"r_overBrightBits", "1"}, {"r_dlightSpecColor", "-0.25"}, {"r_bloom_threshold_mode", "0"},
        {"r_bloom_modulate", "0"}, {"r_bloom_filter_size", "6"}, {"r_bloom_reflection", "0"}, {"r_ext_supersample", "0"},
    };
    for (auto &d : defaults)
        Cvar_Set(d[0], d[1]);
}

refEntity Sprite(float y, float z, float radius, const byte rgba[4], ShaderHandle shader) {
    refEntity e;
    memset(&e, 0, sizeof(e));
    e.reType = RT_SPRITE;
    e.origin[0] = 100;
    e.origin[1] = y;
    e.origin[2] = z;
    Axis_Clear(e.axis);
    e.radius = radius;
    e.shaderHandle = shader;
    memcpy(e.shaderColor, rgba, 4);
    return e;
}

// One frame: a view with coloured sprites (camera at the origin looking along +x)
// and a 2D rectangle; then the window read back.
std::vector<uint8_t> DrawFrame(int width, int height, bool overlay = true, bool sprites = true) {
    ShaderHandle white = re->RegisterShader2D("*white");
    re->BeginFrame(STEREO_CENTER);
    if (sprites) {
        const byte red[4] = {255, 0, 0, 255}, grey[4] = {64, 64, 64, 255}, blue[4] = {40, 120, 200, 255};
        refEntity a = Sprite(40, 0, 20, red, white), b = Sprite(0, 0, 20, grey, white), c = Sprite(-40, 0, 20, blue, white);
        re->AddRefEntityToScene(&a, 0);
        re->AddRefEntityToScene(&b, 0);
        re->AddRefEntityToScene(&c, 0);
    }
    SceneDefinition fd;
    memset(&fd, 0, sizeof(fd));
    fd.width = glConfig.vidWidth;
    fd.height = glConfig.vidHeight;
    fd.fovX = fd.fovY = 90;
    Axis_Clear(fd.viewAxis);
    fd.flags = RDF_NOWORLDMODEL | RDF_CLEAR_GREY;
    re->RenderScene(&fd);
    if (overlay) {
        const float green[4] = {0.2f, 0.8f, 0.4f, 1};
        re->SetDrawColor(green);
        re->DrawShaderRect(0, 0, 16, 8, 0, 0, 1, 1, white);
        re->SetDrawColor(nullptr);
    }
    re->FinishFrame(nullptr, nullptr);
    GLenum error = yglGetError();
    EXPECT_EQ(error, (GLenum)GL_NO_ERROR) << R_GLEnumName(error);
    yglBindFramebuffer(GL_FRAMEBUFFER, 0);
    std::vector<uint8_t> frame = ReadFrame(width, height);
    R_BindMainFramebuffer();
    return frame;
}

const uint8_t *Pixel(const std::vector<uint8_t> &frame, int width, int height, int x, int yFromTop) {
    return &frame[((size_t)(height - 1 - yFromTop) * width + x) * 3];
}

int MaxDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    int most = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        most = std::max(most, abs(a[i] - b[i]));
    return a.size() == b.size() ? most : 999;
}

class Framebuffers : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { re = TestRenderer(); }
    void SetUp() override {
        Recorder_Reset();
        rts.minimized = 0;
        ResetCvars();
    }
    void TearDown() override {
        Recorder_Reset();
        ResetCvars();
    }
};

}  // namespace

TEST(FramebufferKernels, BinomialRowsAndTheThreeTapException) {
    BlurTap taps[MAX_BLUR_TAPS];
    ASSERT_EQ(R_BlurKernel(3, taps), 3);
    EXPECT_FLOAT_EQ(taps[0].offset, -1.2f);
    EXPECT_FLOAT_EQ(taps[1].offset, 0.0f);
    EXPECT_FLOAT_EQ(taps[2].offset, 1.2f);
    EXPECT_FLOAT_EQ(taps[0].weight, 5.0f / 16);
    EXPECT_FLOAT_EQ(taps[1].weight, 6.0f / 16);
    EXPECT_FLOAT_EQ(taps[2].weight, 5.0f / 16);
    ASSERT_EQ(R_BlurKernel(5, taps), 5);
    const float five[5] = {1, 4, 6, 4, 1};
    for (int i = 0; i < 5; i++) {
        EXPECT_FLOAT_EQ(taps[i].offset, i - 2.0f);
        EXPECT_FLOAT_EQ(taps[i].weight, five[i] / 16);
    }
    ASSERT_EQ(R_BlurKernel(6, taps), 6);
    EXPECT_FLOAT_EQ(taps[0].offset, -2.5f);
    EXPECT_FLOAT_EQ(taps[0].weight, 1.0f / 32);
    for (int n = 1; n <= MAX_BLUR_TAPS; n++) {
        int count = R_BlurKernel(n, taps);
        double sum = 0;
        for (int i = 0; i < count; i++)
            sum += taps[i].weight;
        EXPECT_NEAR(sum, 1.0, 1e-5) << n;
    }
    EXPECT_EQ(R_BlurKernel(0, taps), 0);
    EXPECT_EQ(R_BlurKernel(99, taps), MAX_BLUR_TAPS);
}

TEST(FramebufferNames, KnownNamesAndRotatingHexBuffers) {
    EXPECT_STREQ(R_GLEnumName(GL_RGBA8), "GL_RGBA8");
    EXPECT_STREQ(R_GLEnumName(GL_UNSIGNED_INT_2_10_10_10_REV), "GL_UNSIGNED_INT_2_10_10_10_REV");
    EXPECT_STREQ(R_GLEnumName(GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT), "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT");
    EXPECT_STREQ(R_GLEnumName(GL_NO_ERROR), "GL_NO_ERROR");
    const char *names[9];
    for (int i = 0; i < 9; i++)
        names[i] = R_GLEnumName(0x1234 + i);
    EXPECT_STREQ(names[1], "0x1235");   // still intact after seven more
    EXPECT_EQ(names[0], names[8]);      // eight buffers in turn
    EXPECT_STREQ(R_GLEnumName(7), "0x0007");
}

// Every program text the cvars can produce compiles on the driver.
TEST_F(Framebuffers, ProgramVariantsAllCompile) {
    Restart(64, 64, {{"r_fbo", "1"}});
    ASSERT_TRUE(R_ProgramsAvailable());
    const char *const variants[][2] = {
        {"r_greyscale", "1"},           {"r_greyscale", "0.5"},        {"r_greyscale", "-0.5"},
        {"r_dlightSpecColor", "0.5"},   {"r_dlightSpecColor", "-1"},   {"r_bloom_threshold_mode", "1"},
        {"r_bloom_threshold_mode", "2"}, {"r_bloom_modulate", "1"},    {"r_bloom_modulate", "2"},
        {"r_bloom_filter_size", "1"},   {"r_bloom_filter_size", "3"},  {"r_bloom_filter_size", "20"},
    };
    for (auto &v : variants) {
        SCOPED_TRACE(std::string(v[0]) + " " + v[1]);
        Cvar_Set(v[0], v[1]);
        ClearTranscript();
        DrawFrame(64, 64);   // the end of the frame rebuilds the programs
        EXPECT_TRUE(R_ProgramsAvailable());
        EXPECT_FALSE(Has(rts.printed, "Compile Error")) << rts.printed;
    }
}

TEST_F(Framebuffers, FramebufferPictureEqualsWindowPictureAtGammaOne) {
    Restart(64, 64, {{"r_fbo", "0"}});
    EXPECT_EQ(re->FramebufferActive(), 0);
    std::vector<uint8_t> window = DrawFrame(64, 64);
    Restart(64, 64, {{"r_fbo", "1"}});
    EXPECT_TRUE(Has(rts.printed, "...using GL_RGBA8 (")) << rts.printed;
    EXPECT_EQ(re->FramebufferActive(), 1);
    EXPECT_EQ(glConfig.deviceSupportsGamma, 1);
    std::vector<uint8_t> fbo = DrawFrame(64, 64);
    EXPECT_LE(MaxDifference(window, fbo), 1);
    // The red sprite and the grey one are where they should be in both.
    EXPECT_GT(Pixel(fbo, 64, 64, 19, 32)[0], 200);
    EXPECT_NEAR(Pixel(fbo, 64, 64, 32, 32)[1], 64, 2);

    // Gamma 2 through the copy program: the buffer's x (half the grey, with one
    // overbright bit) comes out as min(1, pow(x, 1/2) * 2).
    ASSERT_EQ(tr_overbrightShift, 1);
    Cvar_Set("r_gamma", "2");
    std::vector<uint8_t> bright = DrawFrame(64, 64);
    double x = Pixel(fbo, 64, 64, 32, 32)[1] / 2 / 255.0;
    EXPECT_NEAR(Pixel(bright, 64, 64, 32, 32)[1], std::min(255.0, sqrt(x) * 2 * 255), 2);
}

TEST_F(Framebuffers, GreyscaleFullAndHalfWay) {
    Restart(64, 64, {{"r_fbo", "1"}, {"r_greyscale", "1"}});
    std::vector<uint8_t> grey = DrawFrame(64, 64);
    for (size_t i = 0; i < grey.size(); i += 3) {
        ASSERT_NEAR(grey[i], grey[i + 1], 1) << i / 3;
        ASSERT_NEAR(grey[i], grey[i + 2], 1) << i / 3;
    }
    Cvar_Set("r_greyscale", "0.5");
    DrawFrame(64, 64);
    std::vector<uint8_t> half = DrawFrame(64, 64);
    const uint8_t *red = Pixel(half, 64, 64, 19, 32);
    double luma = 0.2126 * 255;
    EXPECT_NEAR(red[0], (luma + 255) / 2, 3);
    EXPECT_NEAR(red[1], luma / 2, 3);
}

TEST_F(Framebuffers, RenderScaleKeepsAspectWithBarsAndCapturesAtRenderSize) {
    Restart(128, 64, {{"r_fbo", "1"}, {"r_renderScale", "2"}, {"r_renderWidth", "96"}, {"r_renderHeight", "72"}});
    ASSERT_EQ(re->FramebufferActive(), 1);
    EXPECT_EQ(glConfig.vidWidth, 96);
    EXPECT_EQ(glConfig.vidHeight, 72);
    EXPECT_EQ(rts.captureWidth, 96);
    EXPECT_EQ(rts.captureHeight, 72);
    EXPECT_TRUE(Has(rts.printed, "RENDER: 96 x 72, MODE: ")) << rts.printed;
    EXPECT_TRUE(Has(rts.printed, ", 128 x 64 windowed hz:"));
    // 96 x 72 in a 128 x 64 window: 85 wide, bars of 21 on each side.
    EXPECT_EQ(fboState.blitX0, 21);
    EXPECT_EQ(fboState.blitX1, 107);
    EXPECT_EQ(fboState.blitY0, 0);
    EXPECT_EQ(fboState.blitY1, 64);
    EXPECT_EQ(fboState.blitFilter, (GLenum)GL_NEAREST);
    EXPECT_EQ(fboState.clearFrames, 2);
    DrawFrame(128, 64);
    EXPECT_EQ(fboState.clearFrames, 1);
    std::vector<uint8_t> frame = DrawFrame(128, 64);
    EXPECT_EQ(fboState.clearFrames, 0);
    const uint8_t *bar = Pixel(frame, 128, 64, 5, 32), *inside = Pixel(frame, 128, 64, 40, 32);
    EXPECT_EQ(bar[0] + bar[1] + bar[2], 0);
    EXPECT_GT(inside[0] + inside[1] + inside[2], 0);

    // Buffers the driver refuses (wider than any texture): the names of the
    // failure, and the window path at the window's size.
    Restart(128, 64, {{"r_fbo", "1"}, {"r_renderScale", "1"}, {"r_renderWidth", "20000"}});
    EXPECT_TRUE(Has(rts.printed, "Failed to create GL_RGBA8 (")) << rts.printed;
    EXPECT_TRUE(Has(rts.printed, "FBO (status GL_FRAMEBUFFER_INCOMPLETE_"));
    EXPECT_EQ(re->FramebufferActive(), 0);
    EXPECT_EQ(glConfig.vidWidth, 128);
    EXPECT_EQ(rts.captureWidth, 128);
    EXPECT_TRUE(Has(rts.printed, "MODE: "));
    EXPECT_FALSE(Has(rts.printed, "RENDER: "));
    std::vector<uint8_t> fallback = DrawFrame(128, 64);
    EXPECT_GT(Pixel(fallback, 128, 64, 40, 32)[0], 200);

    // Without the frame-buffer path the render size is ignored, with its line.
    Restart(128, 64, {{"r_fbo", "0"}, {"r_renderScale", "2"}});
    EXPECT_TRUE(Has(rts.printed, "...ignoring r_renderScale due to disabled FBO\n"));
    EXPECT_EQ(glConfig.vidWidth, 128);
}

TEST_F(Framebuffers, MultisampleFallsBackThroughEvenCounts) {
    glRecorder.refusedSamples = 4;
    glRecorder.recording = true;
    Restart(64, 64, {{"r_fbo", "1"}, {"r_ext_multisample", "3"}});
    EXPECT_EQ(RecordedCalls("glRenderbufferStorageMultisample")[0], "glRenderbufferStorageMultisample(4)");
    size_t refused = rts.printed.find("...4x MSAA is not available\n");
    ASSERT_NE(refused, std::string::npos) << rts.printed;
    size_t using2 = rts.printed.find("...using 2x MSAA\n");
    ASSERT_NE(using2, std::string::npos);
    EXPECT_LT(refused, using2);
    EXPECT_EQ(fboState.multisample, 2);
    EXPECT_EQ(re->FramebufferActive(), 1);
    std::vector<uint8_t> ms = DrawFrame(64, 64);
    EXPECT_GT(Pixel(ms, 64, 64, 19, 32)[0], 200);

    // Every count refused: no multisampling, the plain buffers still.
    Recorder_Reset();
    glRecorder.refusedSamples = 2;
    Restart(64, 64, {{"r_fbo", "1"}, {"r_ext_multisample", "2"}});
    EXPECT_TRUE(Has(rts.printed, "...2x MSAA is not available\n"));
    EXPECT_EQ(fboState.multisample, 0);
    EXPECT_EQ(re->FramebufferActive(), 1);

    // The scene formats by r_hdr, re-created at the end of the frame.
    const char *const formats[][2] = {{"-1", "GL_RGBA4"}, {"1", "GL_RGBA16"}, {"0", "GL_RGBA8"}};
    for (auto &f : formats) {
        Cvar_Set("r_hdr", f[0]);
        ClearTranscript();
        DrawFrame(64, 64);
        EXPECT_TRUE(Has(rts.printed, std::string("...using ") + f[1] + " (")) << rts.printed;
        EXPECT_EQ(re->FramebufferActive(), 1);
    }
}

TEST_F(Framebuffers, BloomLevelsLinesAndBrighterNeighbours) {
    // No overbright: the red sprite is full red in the buffer, above the threshold.
    Restart(128, 96, {{"r_fbo", "1"}, {"r_bloom_passes", "8"}, {"r_overBrightBits", "0"}});
    std::vector<uint8_t> plain = DrawFrame(128, 96, false);
    Cvar_Set("r_bloom", "1");
    ClearTranscript();
    std::vector<uint8_t> bloom = DrawFrame(128, 96, false);
    // 128 x 96 halves to 4 x 3, the first level below 4: six levels.
    EXPECT_TRUE(Has(rts.printed, "...6 bloom passes\n")) << rts.printed;
    EXPECT_TRUE(Has(rts.printed, "...bloom framebuffers created\n"));
    EXPECT_EQ(fboState.bloomLevels, 6);
    // The red sprite spans x 26..51 at this size; just outside it the glow.
    const uint8_t *near0 = Pixel(plain, 128, 96, 21, 48), *near1 = Pixel(bloom, 128, 96, 21, 48);
    EXPECT_GT(near1[0], near0[0] + 4);
    // With the overlay, bloom runs before the 2D and the rectangle stays unbloomed.
    std::vector<uint8_t> overlay = DrawFrame(128, 96, true);
    const uint8_t *rect = Pixel(overlay, 128, 96, 4, 4);
    EXPECT_NEAR(rect[1], 204, 3);

    // The lens reflection adds onto the bloom, or stands in for it.
    for (const char *reflection : {"2", "-2"}) {
        Cvar_Set("r_bloom_reflection", reflection);
        std::vector<uint8_t> lens = DrawFrame(128, 96, false);
        EXPECT_GT(Pixel(lens, 128, 96, 38, 48)[0], 200) << reflection;
    }
    Cvar_Set("r_bloom_reflection", "0");

    // Too few units: the warning, bloom turned off, the frame still drawn.
    R_CreateFramebuffers();
    int units = glConfig.numTextureUnits;
    glConfig.numTextureUnits = 2;
    ClearTranscript();
    std::vector<uint8_t> after = DrawFrame(128, 96, false);
    glConfig.numTextureUnits = units;
    EXPECT_TRUE(Has(rts.transcript, "...not enough texture units (2) for 8-pass bloom\n")) << rts.transcript;
    EXPECT_EQ(Cvar_IntegerValue("r_bloom"), 0);
    EXPECT_LE(MaxDifference(after, plain), 1);
}

TEST_F(Framebuffers, BrokenProgramsLeaveTheWindowPath) {
    glRecorder.breakFragmentPrograms = true;
    Restart(64, 64, {{"r_fbo", "1"}});
    EXPECT_TRUE(Has(rts.printed, "^3FP Compile Error(")) << rts.printed;
    EXPECT_TRUE(Has(rts.printed, "...FBO is not available\n"));
    EXPECT_FALSE(R_ProgramsAvailable());
    EXPECT_EQ(re->FramebufferActive(), 0);
    std::vector<uint8_t> frame = DrawFrame(64, 64);
    EXPECT_GT(Pixel(frame, 64, 64, 19, 32)[0], 200);

    // A rebuild that fails while the path is on keeps the picture reaching the window.
    Recorder_Reset();
    Restart(64, 64, {{"r_fbo", "1"}, {"r_overBrightBits", "0"}});
    ASSERT_EQ(re->FramebufferActive(), 1);
    std::vector<uint8_t> good = DrawFrame(64, 64);
    glRecorder.breakFragmentPrograms = true;
    Cvar_Set("r_greyscale", "0.5");
    ClearTranscript();
    DrawFrame(64, 64);
    EXPECT_TRUE(Has(rts.printed, "^3FP Compile Error("));
    EXPECT_FALSE(R_ProgramsAvailable());
    Cvar_Set("r_bloom", "1");
    std::vector<uint8_t> fallback = DrawFrame(64, 64);
    EXPECT_LE(MaxDifference(good, fallback), 1);
}

namespace {

// A 64 x 64 floor quad at z 0 under an orthographic view, its depth laid down
// first (black), then the per-pixel light pass of one light; the window read back.
std::vector<uint8_t> LitFloor(const DynamicLight &light, int versionNumber, int *indexesDrawn) {
    Shader *sh = R_ShaderForName("*white", -1, true);
    EXPECT_GE(sh->dlightStage, 0);
    re->BeginFrame(STEREO_CENTER);
    R_FlushCommandList();
    yglViewport(0, 0, 64, 64);
    yglScissor(0, 0, 64, 64);
    yglMatrixMode(GL_PROJECTION);
    yglLoadIdentity();
    yglOrtho(0, 64, 0, 64, -100, 100);
    yglMatrixMode(GL_MODELVIEW);
    yglLoadIdentity();
    yglClearColor(0, 0, 0, 1);
    GL_State(GLS_DEPTHMASK_TRUE);
    yglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    RB_BeginBatch(sh, 0);
    const float corners[4][2] = {{0, 0}, {64, 0}, {64, 64}, {0, 64}};
    for (int i = 0; i < 4; i++) {
        tess.xyz[i][0] = corners[i][0];
        tess.xyz[i][1] = corners[i][1];
        tess.xyz[i][2] = tess.normal[i][0] = tess.normal[i][1] = 0;
        tess.xyz[i][3] = 1;
        tess.normal[i][2] = 1;
        tess.texCoords[i][0][0] = corners[i][0] / 64;
        tess.texCoords[i][0][1] = corners[i][1] / 64;
    }
    // Wound as the renderer's front-sided culling keeps it under this projection.
    const uint32_t quad[6] = {0, 2, 1, 0, 3, 2};
    memcpy(tess.indexes, quad, sizeof(quad));
    tess.numVertexes = 4;
    tess.numIndexes = 6;
    tess.lastSurfaceType = SF_FACE;
    yglDisableClientState(GL_COLOR_ARRAY);
    yglDisableClientState(GL_TEXTURE_COORD_ARRAY);
    yglVertexPointer(3, GL_FLOAT, 16, tess.xyz);
    yglColor4f(0, 0, 0, 1);
    RB_DrawElements(6, tess.indexes);
    yglColor4f(1, 1, 1, 1);

    tr_shading.viewOrigin[0] = tr_shading.viewOrigin[1] = 32;
    tr_shading.viewOrigin[2] = 100;
    tr_shading.fog = nullptr;
    tess.light = &light;
    int version = glStart.versionNumber;
    glStart.versionNumber = versionNumber;
    backEnd.pc.dlightIndexes = 0;
    RB_LightPass();
    glStart.versionNumber = version;
    *indexesDrawn = backEnd.pc.dlightIndexes;
    R_UnbindPrograms();
    tess.light = nullptr;
    tess.numIndexes = tess.numVertexes = 0;
    std::vector<uint8_t> frame = ReadFrame(64, 64);
    re->FinishFrame(nullptr, nullptr);
    GLenum error = yglGetError();
    EXPECT_EQ(error, (GLenum)GL_NO_ERROR) << R_GLEnumName(error);
    return frame;
}

DynamicLight Light(float x, float y, float z, float radius, int linear = 0, float x2 = 0) {
    DynamicLight dl;
    memset(&dl, 0, sizeof(dl));
    const float o[3] = {x, y, z}, o2[3] = {x2, y, z};
    Vec3_Copy(o, dl.transformed);
    Vec3_Copy(o2, dl.transformed2);
    dl.color[0] = dl.color[1] = dl.color[2] = 1;
    dl.radius = radius;
    dl.linear = linear;
    return dl;
}

}  // namespace

TEST_F(Framebuffers, PerPixelLightsFallOffWithDistanceAndCull) {
    Restart(64, 64, {{"r_fbo", "0"}});
    ASSERT_TRUE(R_ProgramsAvailable());
    auto at = [](const std::vector<uint8_t> &f, int x, int y) { return (int)f[((size_t)y * 64 + x) * 3]; };
    int drawn = 0;
    // A point light 8 above (16, 32), range 0.5 x 40: bright below it, dark 44 away.
    DynamicLight point = Light(16, 32, 8, 40);
    std::vector<uint8_t> lit = LitFloor(point, 45, &drawn);
    EXPECT_GT(at(lit, 16, 32), 200);
    EXPECT_GT(at(lit, 16, 32), at(lit, 28, 32));
    EXPECT_GT(at(lit, 28, 32), at(lit, 60, 32));
    EXPECT_EQ(at(lit, 60, 32), 0);
    // Older drivers cull on the CPU: the same picture, the kept indexes counted.
    std::vector<uint8_t> culled = LitFloor(point, 21, &drawn);
    EXPECT_LE(MaxDifference(lit, culled), 1);
    EXPECT_EQ(drawn, 6);
    DynamicLight away = Light(300, 300, 8, 40);
    LitFloor(away, 21, &drawn);
    EXPECT_EQ(drawn, 0);
    // A linear light from (10, 32) to (54, 32): lit all along the segment.
    DynamicLight segment = Light(10, 32, 8, 40, 1, 54);
    std::vector<uint8_t> line = LitFloor(segment, 45, &drawn);
    EXPECT_GT(at(line, 16, 32), 200);
    EXPECT_GT(at(line, 48, 32), 200);
    EXPECT_EQ(at(line, 32, 60), 0);
}

// Screenshots read the final picture: at the render size with render scale, and
// at the window size through the capture buffer with supersampling.
TEST_F(Framebuffers, CapturesAtRenderSizeAndThroughTheSupersampleBuffer) {
    struct Row {
        const char *id;
        int windowWidth, windowHeight;
        std::vector<std::pair<const char *, const char *>> cvars;
        int shotWidth, shotHeight;
    };
    const Row rows[] = {
        {"render scale", 128, 64, {{"r_fbo", "1"}, {"r_renderScale", "1"}, {"r_renderWidth", "96"}, {"r_renderHeight", "72"}},
         96, 72},
        {"supersample", 64, 64, {{"r_fbo", "1"}, {"r_renderScale", "0"}, {"r_ext_supersample", "1"}}, 64, 64},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.id);
        Restart(row.windowWidth, row.windowHeight, row.cvars);
        ASSERT_EQ(re->FramebufferActive(), 1);
        EXPECT_EQ(rts.captureWidth, row.shotWidth);
        EXPECT_EQ(rts.captureHeight, row.shotHeight);
        DrawFrame(row.windowWidth, row.windowHeight, false);
        Cmd_ExecuteString("screenshot fboshot");
        std::vector<uint8_t> window = DrawFrame(row.windowWidth, row.windowHeight, false);
        std::vector<uint8_t> tga = ReadGameFile("screenshots/fboshot.tga");
        ASSERT_EQ(tga.size(), (size_t)row.shotWidth * row.shotHeight * 3 + 18);
        // The grey sprite in the middle, in the shot (BGR, bottom row first) and the window.
        const uint8_t *middle = &tga[18 + ((size_t)(row.shotHeight / 2) * row.shotWidth + row.shotWidth / 2) * 3];
        EXPECT_NEAR(middle[0], 64, 3);
        EXPECT_NEAR(middle[2], 64, 3);
        EXPECT_NEAR(Pixel(window, row.windowWidth, row.windowHeight, row.windowWidth / 2, row.windowHeight / 2)[1], 64, 3);
    }
    EXPECT_EQ(fboState.supersample, 1);
    EXPECT_FLOAT_EQ(rts.screenScale, 0.5f);
    EXPECT_EQ(glConfig.vidWidth, 128);
    EXPECT_EQ(fboState.blitFilter, (GLenum)GL_LINEAR);
}
