// The shader system on this build's real GL: generated scripts (tools/mkshader.py)
// in the game folder, the registry and "shaderlist", override order, every keyword
// family, conditions and error texts; the evaluation arithmetic against hand-computed
// values; batches drawn and read back (lightmapped poly, sprite, rail, sky box,
// clouds, stencil and projected shadows); skins.
#include <gtest/gtest.h>

#include <math.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/core.h"
#include "renderer/tr_local.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

// Runs the shader system inside one live renderer that the whole suite shares. The suite setup
// installs the fixtures and starts that renderer; tests then look shaders up by name, which parses
// them, and check the record, the printed text, the batch arrays or the pixels read back. The
// registry, the cvars, tess and tr_shading carry over from one step to the next, so a test sets
// its cvars back and calls Restart where already parsed shaders would be stale. After a Restart
// shaders have to be looked up again, since the registry is built anew.
const RendererExportTable *re;

// A file that cannot be opened gives an empty vector and no error, so a fixture that is listed but
// absent is installed as an empty file. Binary mode keeps image bytes unchanged.
std::vector<uint8_t> ReadHostFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// files.txt is the manifest: each non-empty line is both a path below the fixture folder and the
// name the file gets in the game folder. A new fixture does nothing until it is listed there. This
// has to run before the renderer starts, because the scripts are scanned at start.
void InstallFixtures() {
    std::ifstream list(std::string(VORN_SHADER_FIXTURES) + "/files.txt");
    std::string line;
    // An empty line would otherwise name the fixture folder itself as a file to copy.
    while (std::getline(list, line))
        if (!line.empty())
            WriteGameFile(line.c_str(), ReadHostFile(std::string(VORN_SHADER_FIXTURES) + "/" + line));
}

// Drop errors raised inside fn are caught here (the fixture catches fatal ones).
jmp_buf dropRecovery;
// Carries the message across the jump. It has static storage, so its value stays defined after
// longjmp, which is not promised for changed locals of the function that called setjmp.
std::string dropText;
Y_NORETURN void CatchDrop(int kind, const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    Y_vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    dropText = text;
    longjmp(dropRecovery, 1);
}
// Runs fn with CatchDrop installed and tells whether it raised an error; text is written only in
// that case. There is a single dropRecovery, so calls must not nest. fn is a plain function
// pointer, so a lambda given here cannot capture. The jump runs no destructors, so fn should hold
// no object that needs one at the moment of the error.
bool CatchesDrop(void (*fn)(), std::string *text) {
    // Read before setjmp and not changed afterwards, so it still holds the old handler when the
    // jump comes back.
    auto saved = ri.Error;
    ri.Error = CatchDrop;
    // setjmp gives 0 on the direct call, which goes on to fn, and 1 when CatchDrop jumps here.
    if (setjmp(dropRecovery)) {
        ri.Error = saved;
        *text = dropText;
        return true;
    }
    fn();
    // The handler goes back on the normal path too; left in place, a later error would jump into
    // the frame of a function that has returned.
    ri.Error = saved;
    return false;
}

// A plain substring search. The expected texts mostly carry their newline to pin the end of a
// line, but nothing pins its beginning.
bool Has(const std::string &text, const std::string &piece) { return text.find(piece) != std::string::npos; }

// tr_shaders.worldLightmaps points at this array after Restart, so it needs static storage. Its
// one entry matches the worldLightmapCount of 1, which makes 0 the one lightmap index with an
// image behind it.
ImageRecord *lightmaps[1];

// Throws the registry away and scans the scripts again. Settings that are read while scanning or
// parsing take effect only through this, so it follows such a cvar change and also the change
// back.
void Restart() {
    re->Shutdown(0);
    StartTestRenderer();
    static const byte orange[4 * 4 * 4] = {};
    static byte pixels[4 * 4 * 4];
    (void)orange;
    for (int i = 0; i < 16; i++) {
        // Every texel is (255, 128, 0): three different channel values, so a lightmapped pixel
        // shows in each channel whether the lightmap was multiplied in.
        pixels[i * 4] = 255;
        pixels[i * 4 + 1] = 128;
        pixels[i * 4 + 2] = 0;
        pixels[i * 4 + 3] = 255;
    }
    lightmaps[0] = R_CreateImage("*lightmap0", pixels, 4, 4, IMAGE_CLAMP_EDGE);
    // Gives lightmap index 0 a meaning without loading a map. It has to be done after the start
    // and before the first lookup with index 0.
    tr_shaders.worldLightmaps = lightmaps;
    tr_shaders.worldLightmapCount = 1;
}

class Shaders : public ::testing::Test {
  protected:
    // Runs once for the suite. The imports come first because the later steps work through them,
    // and the cvars are set before the shaders that test them in conditions are parsed.
    static void SetUpTestSuite() {
        re = TestRenderer();
        TestRendererImports();
        InstallFixtures();
        Cvar_Set("r_ignoreFastPath", "0");
        Cvar_Set("r_testcond", "1");
        Cvar_Set("r_testa", "1");
        Cvar_Set("r_testb", "0");
        Cvar_Set("r_testc", "0");
        // The frame size bounds the coordinates the drawing tests may use: in OrthoView one unit
        // is one pixel, and the rail there reaches x 220.
        rts.videoWidth = 256;
        rts.videoHeight = 256;
        StartTestRenderer();
        // Restart begins with a Shutdown, so it needs the renderer started just above; it is
        // called here for the lightmap it installs.
        Restart();
    }
    // Without this a message printed by an earlier test could satisfy a text check in the next
    // one.
    void SetUp() override { ClearTranscript(); }
};

// The first lookup of a name parses its script and prints the warnings; a repeat returns the
// registered record. A test that expects a warning therefore needs a name that was not looked up
// since the last Restart.
Shader *Find(const char *name, int lightmap = -1) { return R_ShaderForName(name, lightmap, true); }

// Clears the transcript first, so earlier output is lost: check any pending message before calling
// this. EXEC_NOW runs the command before the call returns, and the text is handed back as a copy
// that later clears leave alone.
std::string ShaderList(bool sorted = false) {
    ClearTranscript();
    Cbuf_ExecuteText(EXEC_NOW, sorted ? "shaderlist x" : "shaderlist");
    return rts.printed;
}

}  // namespace

TEST_F(Shaders, ListAtStartAndLightmappedCollapse) {
    std::string list = ShaderList();
    EXPECT_TRUE(Has(list, "-----------------------\n1           gen : <default>\n1           gen : <stencil shadow>\n"))
        << list;
    EXPECT_TRUE(Has(list, "0           gen : projectionShadow (DEFAULTED)\n")) << list;
    EXPECT_TRUE(Has(list, "0           gen : sun (DEFAULTED)\n"));
    EXPECT_TRUE(Has(list, "total shaders\n------------------\n"));
    // Entry 0 is the default shader, which is a proper shader of its own; the flag marks names
    // that fell back to it.
    EXPECT_EQ(tr_shaders.shaders[0]->defaulted, 0);

    // A script lightmap + texture pair collapses into one multitexture stage.
    Shader *lit = Find("test/lightmapped", 0);
    ASSERT_EQ(lit->numStages, 1);
    EXPECT_EQ(lit->unit1Env, GL_MODULATE);
    // The texture ends up in bundle 0 and the lightmap in bundle 1 although the script has them
    // the other way round. DetailStagesAndCollapses checks the opposite script order with the same
    // result.
    EXPECT_STREQ(lit->stages[0]->bundles[0].images[0]->name, "textures/test/red.tga");
    EXPECT_EQ(lit->stages[0]->bundles[1].images[0], lightmaps[0]);
    EXPECT_EQ(lit->stageIterator, RB_IterateLightmappedMultitexture);
    // An image-only name gets the default lightmap stages, collapsed the same way.
    Shader *image = Find("textures/test/grey.tga", 0);
    EXPECT_EQ(image->numStages, 1);
    EXPECT_EQ(image->stageIterator, RB_IterateLightmappedMultitexture);
    list = ShaderList();
    // The two lines differ in the E column, which is set for the shader that came from a script
    // and blank for the one made from an image name. The second name is also listed without its
    // extension.
    EXPECT_TRUE(Has(list, "1 L MT(m) E lmmt: test/lightmapped\n")) << list;
    EXPECT_TRUE(Has(list, "1 L MT(m)   lmmt: textures/test/grey\n")) << list;
    // Same name, two lightmap indexes: two shaders; "x.tga" and "x" are one.
    EXPECT_NE(Find("textures/test/grey", -1), image);
    EXPECT_EQ(Find("textures/test/grey", 0), image);
    // A defaulted name serves every lightmap index.
    Shader *missing = Find("test/nowhere", -1);
    EXPECT_TRUE(missing->defaulted);
    EXPECT_EQ(Find("test/nowhere", -3), missing);
    // The sorted listing puts the sky (2) before the opaque shaders.
    Find("test/sky_box");
    list = ShaderList(true);
    EXPECT_LT(list.find("sky : test/sky_box"), list.find("gen : <default>")) << list;
}

TEST_F(Shaders, OverrideOrderAndFileChecks) {
    // Without the program path (built at start on this driver) only ".shader" files count.
    tr_shaders.arbProgramsInUse = 0;
    // The flag is read by the scan inside Restart, so it is set before the call; a change without
    // a new scan would leave the registry as it was.
    Restart();
    EXPECT_STREQ(Find("test/override")->stages[0]->bundles[0].images[0]->name, "textures/test/red.tga");
    EXPECT_FALSE(Find("test/only_b")->defaulted);
    EXPECT_FALSE(Find("test/after_junk")->defaulted);
    // This shader lacks its closing brace, so its file is refused. The next line checks that a
    // sound shader standing earlier in another faulty file is refused along with it.
    EXPECT_TRUE(Find("test/in_broken")->defaulted);
    EXPECT_TRUE(Find("test/good_first")->defaulted);   // the whole file went
    // ".shaderx" files are scanned with the program path, and win.
    tr_shaders.arbProgramsInUse = 1;
    Restart();
    // Copied now because the lookups and the next Restart print into the same buffer. The checks
    // on it come last, when the flag is already back at 0 for the tests that follow.
    std::string start = rts.printed;
    EXPECT_STREQ(Find("test/override")->stages[0]->bundles[0].images[0]->name, "textures/test/blue.tga");
    tr_shaders.arbProgramsInUse = 0;
    Restart();
    EXPECT_TRUE(Has(start, "WARNING: Ignoring shader file scripts/missing_close.shader. Shader \"test/in_broken\" on line 1 "
                           "missing closing brace.\n"))
        << start;
    EXPECT_TRUE(Has(start, "Ignoring entire file 'scripts/bad_second.shader' due to error.\n"));
}

// Each case looks a shader up, tests the parsed record and, where a message is given, searches for
// it in the output. A null message means that the text is not checked, not that nothing may be
// printed.
TEST_F(Shaders, ShaderKeywords) {
    struct Case {
        const char *name;
        std::function<bool(const Shader *)> check;
        const char *message;
    };
    const Case cases[] = {
        {"test/cull_back", [](const Shader *s) { return s->cullKind == CULL_BACK; }, nullptr},
        {"test/cull_two", [](const Shader *s) { return s->cullKind == CULL_NONE; }, nullptr},
        {"test/cull_bad", [](const Shader *s) { return s->cullKind == CULL_FRONT; },
         "WARNING: invalid cull parm 'sideways' in shader 'test/cull_bad'\n"},
        {"test/sort_num", [](const Shader *s) { return s->sort == 12; }, nullptr},
        {"test/sort_under", [](const Shader *s) { return s->sort == SS_UNDERWATER; }, nullptr},
        {"test/sort_missing", [](const Shader *s) { return s->sort == SS_OPAQUE; },
         "WARNING: missing sort parameter in shader 'test/sort_missing'\n"},
        {"test/parm_water",
         [](const Shader *s) { return s->contentFlags == 0x20 && s->surfaceFlags == (0x20000 | 0x4); }, nullptr},
        {"test/parm_unknown", [](const Shader *s) { return !s->contentFlags && !s->surfaceFlags && !s->defaulted; },
         nullptr},
        {"test/nomip", [](const Shader *s) { return s->loadFlags == (SLF_NOMIPMAPS | SLF_NOPICMIP); }, nullptr},
        {"test/nopicmip",
         [](const Shader *s) {
             return s->loadFlags == (SLF_NOPICMIP | SLF_NOVLCOLLAPSE) && s->polygonOffset && s->entityMergable &&
                    s->sort == SS_DECAL;
         },
         nullptr},
        {"test/fog",
         [](const Shader *s) {
             // A fog shader has parameters but no stages. Having none must not turn it into a
             // defaulted shader, so the script flag is checked together with the stage count of 0.
             return s->scriptDefined && s->numStages == 0 && s->sort == SS_FOG && s->fogPass == FP_LE &&
                    s->fogParms.color[1] == 0.25f && s->fogParms.depthForOpaque == 300;
         },
         nullptr},
        {"test/fog_bad", [](const Shader *s) { return s->defaulted; }, "WARNING: missing parenthesis in shader 'test/fog_bad'\n"},
        {"test/fog_nodepth", [](const Shader *s) { return s->scriptDefined; },
         "WARNING: missing parm for 'fogParms' keyword in shader 'test/fog_nodepth'\n"},
        {"test/portal", [](const Shader *s) { return s->sort == SS_PORTAL; }, nullptr},
        {"test/clamp", [](const Shader *s) { return s->clampTime == 2.5; }, nullptr},
        {"test/editor", [](const Shader *s) { return s->scriptDefined && s->numStages == 1; }, nullptr},
        {"test/sun",
         [](const Shader *s) {
             // The sun goes into the shared tr_shaders state and not into the record, so the
             // argument is ignored. The values must be tested right after this lookup, before
             // another sun shader overwrites them. The tolerance leaves room for rounding when the
             // direction is worked out.
             return tr_shaders.sunLight[2] == 100 && fabsf(tr_shaders.sunDirection[1] - 1) < 1e-6f &&
                    fabsf(tr_shaders.sunDirection[0]) < 1e-6f;
         },
         nullptr},
        {"test/unknown_general", [](const Shader *s) { return s->defaulted; },
         "WARNING: unknown general shader parameter 'wobble' in 'test/unknown_general'\n"},
        {"test/nine_stages", [](const Shader *s) { return s->defaulted; },
         "WARNING: too many stages in shader test/nine_stages (max is 8)\n"},
        {"test/sky_box",
         [](const Shader *s) {
             // Entry 0 of the box is the rt side and entry 5 the dn side; SkyBoxFastSkyAndClouds
             // relies on the same order. The images must be clamped, since with repeat wrapping
             // the filter would blend in the opposite edge and show seams between the sides.
             return s->isSky && s->sky.cloudHeight == 512 && s->stageIterator == RB_IterateSky &&
                    !strcmp(s->sky.outerbox[0]->name, "env/test_rt.tga") &&
                    !strcmp(s->sky.outerbox[5]->name, "env/test_dn.tga") && (s->sky.outerbox[0]->flags & IMAGE_CLAMP_EDGE);
         },
         nullptr},
        {"test/sky_short", [](const Shader *s) { return !s->isSky; },
         "WARNING: 'skyParms' missing parameter in shader 'test/sky_short'\n"},
    };
    for (const Case &c : cases) {
        // Cleared for each case so that a message can only come from this lookup.
        ClearTranscript();
        const Shader *s = Find(c.name);
        EXPECT_TRUE(c.check(s)) << c.name;
        if (c.message) {
            EXPECT_TRUE(Has(rts.printed, c.message)) << c.name << ": " << rts.printed;
        }
    }
    // A registration of a defaulted result gives handle 0.
    EXPECT_EQ(re->RegisterShader2D("test/unknown_general"), 0);
}

// Checks how many deforms were recorded, the kind of the first one, and the warning if one is
// expected.
TEST_F(Shaders, DeformKeywords) {
    struct Case {
        const char *name;
        int count, kind;
        const char *message;
    };
    // A faulty line may still use up a slot: the short bulge and the unknown subtype count 1 with
    // kind DEFORM_NONE, while a line without a subtype adds none. The fourth deform of
    // test/def_four is dropped with a warning and the first three stay.
    const Case cases[] = {
        {"test/def_wave", 1, DEFORM_WAVE, nullptr},
        {"test/def_wave0", 1, DEFORM_WAVE,
         "WARNING: illegal div value of 0 in deformVertexes command for shader 'test/def_wave0'\n"},
        {"test/def_wave_noise", 1, DEFORM_WAVE, "WARNING: wave without a table in shader 'test/def_wave_noise', using sin\n"},
        {"test/def_normal", 1, DEFORM_NORMALS, nullptr},
        {"test/def_bulge", 1, DEFORM_BULGE, nullptr},
        {"test/def_bulge_short", 1, DEFORM_NONE, "WARNING: missing deformVertexes bulge parm in shader 'test/def_bulge_short'\n"},
        {"test/def_move", 1, DEFORM_MOVE, nullptr},
        {"test/def_shadow", 1, DEFORM_PROJECTION_SHADOW, nullptr},
        {"test/def_sprite", 1, DEFORM_AUTOSPRITE, nullptr},
        {"test/def_sprite2", 1, DEFORM_AUTOSPRITE2, nullptr},
        {"test/def_text5", 1, DEFORM_TEXT0 + 5, nullptr},
        {"test/def_textx", 1, DEFORM_TEXT0, nullptr},
        {"test/def_unknown", 1, DEFORM_NONE, "WARNING: unknown deformVertexes subtype 'twist' found in shader 'test/def_unknown'\n"},
        {"test/def_missing", 0, DEFORM_NONE, "WARNING: missing deform parm in shader 'test/def_missing'\n"},
        {"test/def_four", 3, DEFORM_AUTOSPRITE, "WARNING: MAX_SHADER_DEFORMS in 'test/def_four'\n"},
    };
    for (const Case &c : cases) {
        ClearTranscript();
        const Shader *s = Find(c.name);
        EXPECT_EQ(s->numDeforms, c.count) << c.name;
        // With a count of 0 there is no first entry whose kind would mean anything.
        if (c.count) {
            EXPECT_EQ(s->deforms[0].kind, c.kind) << c.name;
        }
        if (c.message) {
            EXPECT_TRUE(Has(rts.printed, c.message)) << c.name << ": " << rts.printed;
        }
    }
    const DeformEntry &w = Find("test/def_wave")->deforms[0];
    // The record keeps the reciprocal of the script's divisor, 0.01 for a divisor of 100. A
    // divisor of 0 has no reciprocal, so test/def_wave0 gets 100 after its warning.
    EXPECT_FLOAT_EQ(w.deformationSpread, 0.01f);
    EXPECT_EQ(w.deformationWave.func, GF_SIN);
    EXPECT_EQ(w.deformationWave.base, 1);
    EXPECT_EQ(w.deformationWave.frequency, 3);
    EXPECT_EQ(Find("test/def_wave0")->deforms[0].deformationSpread, 100);
    const DeformEntry &m = Find("test/def_move")->deforms[0];
    EXPECT_EQ(m.moveVector[2], 3);
    EXPECT_EQ(m.deformationWave.func, GF_TRIANGLE);
    EXPECT_EQ(Find("test/def_bulge")->deforms[0].bulgeSpeed, 5);
}

TEST_F(Shaders, StageKeywords) {
    struct Case {
        const char *name;
        // A value of 0 marks a shader that is expected to be defaulted; its generator columns are
        // then not looked at.
        uint32_t drawState;
        int rgbGen, alphaGen;
        const char *message;
    };
    // Stages without blending write depth. In the cases below a blended stage lacks this bit
    // unless its script asks for it, as test/blend_add_dw does.
    const uint32_t DW = GLS_DEPTHMASK_TRUE;
    // Where a script names no generator, the expected one follows from the blend: a source factor
    // of ONE or SRC_ALPHA gives identity lighting, and the factors that use the destination colour
    // give plain identity. With plain identity the alpha generator becomes AGEN_SKIP, because that
    // colour generator writes alpha as well.
    const Case cases[] = {
        {"test/blend_add", GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE, CGEN_IDENTITY_LIGHTING, AGEN_IDENTITY, nullptr},
        {"test/blend_add_dw", DW | GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE, CGEN_IDENTITY_LIGHTING, AGEN_IDENTITY, nullptr},
        {"test/blend_filter", GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ZERO, CGEN_IDENTITY, AGEN_SKIP, nullptr},
        {"test/blend_blend", GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA, CGEN_IDENTITY_LIGHTING,
         AGEN_IDENTITY, nullptr},
        {"test/blend_names", GLS_SRCBLEND_ONE_MINUS_DST_COLOR | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA, CGEN_IDENTITY,
         AGEN_SKIP, nullptr},
        {"test/blend_one_zero", DW, CGEN_IDENTITY, AGEN_SKIP, nullptr},
        {"test/blend_unknown", DW, CGEN_IDENTITY_LIGHTING, AGEN_IDENTITY,   // GL_ONE GL_ZERO is no blend
         "WARNING: unknown blend mode 'GL_WHATEVER' in shader 'test/blend_unknown', substituting GL_ONE\n"},
        {"test/blend_missing", DW, CGEN_IDENTITY_LIGHTING, AGEN_IDENTITY,
         "WARNING: missing parm for blendFunc in shader 'test/blend_missing'\n"},
        {"test/alpha_ge128", DW | GLS_ATEST_GE_80 | GLS_DEPTHFUNC_EQUAL, CGEN_IDENTITY_LIGHTING, AGEN_IDENTITY, nullptr},
        {"test/alpha_bad", DW, CGEN_IDENTITY_LIGHTING, AGEN_IDENTITY,
         "WARNING: invalid alphaFunc name 'GT1' in shader 'test/alpha_bad'\n"},
        {"test/depth_bad", DW, CGEN_IDENTITY_LIGHTING, AGEN_IDENTITY,
         "WARNING: unknown depthfunc 'greater' in shader 'test/depth_bad'\n"},
        {"test/rgb_wave", DW, CGEN_WAVEFORM, AGEN_IDENTITY, nullptr},
        {"test/rgb_const", DW, CGEN_CONST, AGEN_IDENTITY, nullptr},
        {"test/rgb_vertex", DW, CGEN_VERTEX, AGEN_VERTEX, nullptr},
        {"test/rgb_exact", DW, CGEN_EXACT_VERTEX, AGEN_IDENTITY, nullptr},
        {"test/rgb_entity", DW, CGEN_ENTITY, AGEN_IDENTITY, nullptr},
        {"test/rgb_ome", DW, CGEN_ONE_MINUS_ENTITY, AGEN_IDENTITY, nullptr},
        {"test/rgb_diffuse", DW, CGEN_LIGHTING_DIFFUSE, AGEN_SKIP, nullptr},
        {"test/rgb_omv", DW, CGEN_ONE_MINUS_VERTEX, AGEN_IDENTITY, nullptr},
        {"test/rgb_unknown", DW, CGEN_IDENTITY_LIGHTING, AGEN_IDENTITY,
         "WARNING: unknown rgbGen parameter 'purple' in shader 'test/rgb_unknown'\n"},
        {"test/alpha_wave", DW, CGEN_IDENTITY_LIGHTING, AGEN_WAVEFORM, nullptr},
        {"test/alpha_const", DW, CGEN_IDENTITY_LIGHTING, AGEN_CONST, nullptr},
        {"test/alpha_portal", DW, CGEN_IDENTITY_LIGHTING, AGEN_PORTAL, nullptr},
        {"test/alpha_portal_default", DW, CGEN_IDENTITY_LIGHTING, AGEN_PORTAL,
         "WARNING: missing range parameter for alphaGen portal in shader 'test/alpha_portal_default', defaulting to 256\n"},
        {"test/alpha_specular", DW, CGEN_IDENTITY_LIGHTING, AGEN_LIGHTING_SPECULAR, nullptr},
        {"test/unknown_stage", 0, 0, 0, "WARNING: unknown parameter 'glow' in shader 'test/unknown_stage'\n"},
        {"test/map_missing_image", 0, 0, 0,
         "WARNING: R_FindImageFile could not find 'textures/test/absent.tga' in shader 'test/map_missing_image'\n"},
        {"test/map_no_arg", 0, 0, 0, "WARNING: missing parameter for 'map' keyword in shader 'test/map_no_arg'\n"},
        {"test/animmap_ten", DW, CGEN_IDENTITY_LIGHTING, AGEN_IDENTITY,
         "WARNING: ignoring excess images for 'animMap' (found 10, max is 8) in shader 'test/animmap_ten'\n"},
    };
    for (const Case &c : cases) {
        ClearTranscript();
        const Shader *s = Find(c.name);
        if (c.message) {
            EXPECT_TRUE(Has(rts.printed, c.message)) << c.name << ": " << rts.printed;
        }
        // 0 can serve as the marker because no sound case has it: the opaque ones carry the depth
        // mask bit and the blended ones their blend factors.
        if (!c.drawState) {
            EXPECT_TRUE(s->defaulted) << c.name;
            continue;
        }
        // An assertion, not an expectation, since the next lines read stages[0] and would crash
        // without a stage.
        ASSERT_GE(s->numStages, 1) << c.name;
        EXPECT_EQ(s->stages[0]->drawState, c.drawState) << c.name;
        EXPECT_EQ(s->stages[0]->rgbGen, c.rgbGen) << c.name;
        EXPECT_EQ(s->stages[0]->alphaGen, c.alphaGen) << c.name;
    }
    // Constants are cut to a byte, not rounded: one half of 255 is 127.5 and is stored as 127.
    EXPECT_EQ(Find("test/rgb_const")->stages[0]->constRGBA[1], 127);
    EXPECT_EQ(Find("test/alpha_const")->stages[0]->constRGBA[3], 127);
    EXPECT_EQ(Find("test/alpha_portal")->portalAlphaRange, 128);
    // Ten images are named and the first eight kept; going over the limit warns but leaves the
    // shader usable.
    EXPECT_EQ(Find("test/animmap_ten")->stages[0]->bundles[0].animFrameCount, 8);
    const StageTexture &anim = Find("test/animmap")->stages[0]->bundles[0];
    EXPECT_EQ(anim.animFrameCount, 3);
    EXPECT_EQ(anim.animFrameRate, 2);
    EXPECT_EQ(Find("test/whiteimage")->stages[0]->bundles[0].images[0], tr_whiteImage);
    // Texture-coordinate generators and modifiers.
    EXPECT_EQ(Find("test/tc_env")->stages[0]->bundles[0].tcGen, TCGEN_ENVIRONMENT_MAPPED);
    EXPECT_EQ(Find("test/tc_env_fp")->stages[0]->bundles[0].tcGen, TCGEN_ENVIRONMENT_MAPPED_FP);
    EXPECT_EQ(Find("test/tc_lightmap")->stages[0]->bundles[0].tcGen, TCGEN_LIGHTMAP);
    const StageTexture &vec = Find("test/tc_vector")->stages[0]->bundles[0];
    EXPECT_EQ(vec.tcGen, TCGEN_VECTOR);
    EXPECT_EQ(vec.genVectors[1][2], 1);
    ClearTranscript();
    // An unknown generator falls back to the plain texture coordinates, so the stage still draws.
    EXPECT_EQ(Find("test/tc_unknown")->stages[0]->bundles[0].tcGen, TCGEN_TEXTURE);
    EXPECT_TRUE(Has(rts.printed, "WARNING: unknown texgen parm in shader 'test/tc_unknown'\n"));
    const StageTexture &mods = Find("test/tcmods")->stages[0]->bundles[0];
    ASSERT_EQ(mods.tcModCount, 4);
    // The modifiers are kept in script order. That order matters because each works on the result
    // of the one before; EvaluationNumbers traces this same list by hand.
    EXPECT_EQ(mods.tcModList[0].kind, TMOD_SCROLL);
    EXPECT_EQ(mods.tcModList[1].kind, TMOD_SCALE);
    EXPECT_EQ(mods.tcModList[2].kind, TMOD_ROTATE);
    EXPECT_EQ(mods.tcModList[3].kind, TMOD_TURBULENT);
    EXPECT_EQ(mods.tcModList[1].scale[1], 3);
    ClearTranscript();
    const StageTexture &bad = Find("test/tcmod_bad")->stages[0]->bundles[0];
    EXPECT_TRUE(Has(rts.printed, "WARNING: missing scale parms in shader 'test/tcmod_bad'\n"));
    ASSERT_EQ(bad.tcModCount, 2);
    EXPECT_EQ(bad.tcModList[0].kind, TMOD_NONE);   // ends the list when drawing
    const StageTexture &tr = Find("test/tcmod_transform")->stages[0]->bundles[0];
    ASSERT_EQ(tr.tcModCount, 3);
    EXPECT_EQ(tr.tcModList[0].translate[1], 6);
    EXPECT_EQ(tr.tcModList[1].kind, TMOD_STRETCH);
    EXPECT_EQ(tr.tcModList[2].kind, TMOD_ENTITY_TRANSLATE);
    // A fifth tcMod is a drop error; the registry is left usable.
    std::string text;
    // The error is raised in the middle of parsing. The count must not move, or the registry would
    // hold a half-built shader.
    int before = tr_shaders.numShaders;
    EXPECT_TRUE(CatchesDrop([] { Find("test/tcmod_five"); }, &text));
    EXPECT_EQ(text, "ERROR: too many tcMod stages in shader 'test/tcmod_five'");
    EXPECT_EQ(tr_shaders.numShaders, before);
    EXPECT_FALSE(Find("test/blend_add")->defaulted);
}

TEST_F(Shaders, DetailStagesAndCollapses) {
    const Shader *detail = Find("test/detail");
    // All three stages are there while r_detailtextures is on. With it off the detail stage goes
    // and the ones behind it move up, so the blue stage is then found at index 1.
    EXPECT_EQ(detail->numStages, 3);
    Cvar_Set("r_detailtextures", "0");
    Restart();
    // Looked up again because the earlier pointer belongs to the registry that Restart threw away.
    detail = Find("test/detail");
    ASSERT_EQ(detail->numStages, 2);
    EXPECT_STREQ(detail->stages[1]->bundles[0].images[0]->name, "textures/test/blue.tga");
    Cvar_Set("r_detailtextures", "1");
    Restart();
    // The texture first and the lightmap second: texture in bundle 0, lightmap in 1.
    const Shader *pair = Find("test/textured_lightmap", 0);
    ASSERT_EQ(pair->numStages, 1);
    EXPECT_EQ(pair->stages[0]->bundles[1].images[0], lightmaps[0]);
    // An additive pair needs env-add on the driver.
    const Shader *add = Find("test/add_pair");
    // The expected count depends on the driver: one stage if the add mode exists, otherwise the
    // two stages stay and are drawn separately.
    EXPECT_EQ(add->numStages, glConfig.textureEnvAddAvailable ? 1 : 2);
    // Vertex-light collapse of a lightmapped opaque shader.
    Cvar_Set("r_vertexLight", "1");
    RE_AllowVertexLighting(1);
    Restart();
    // Allowed once more after the start, so the permission holds at the lookup whatever the start
    // did with it.
    RE_AllowVertexLighting(1);
    ClearTranscript();
    Cvar_Set("developer", "1");
    const Shader *vl = Find("test/lightmapped", 0);
    Cvar_Set("developer", "0");
    EXPECT_EQ(vl->numStages, 1);
    // The lookup asked for lightmap 0, but the collapsed shader no longer uses one: its index
    // becomes -1 and the light comes from the vertex colours.
    EXPECT_EQ(vl->lightmapIndex, -1);
    EXPECT_EQ(vl->stages[0]->rgbGen, CGEN_EXACT_VERTEX);
    EXPECT_TRUE(Has(rts.printed, "WARNING: shader 'test/lightmapped' has lightmap but no lightmap stage!\n"));
    Cvar_Set("r_vertexLight", "0");
    RE_AllowVertexLighting(0);
    // The settings are back, but shaders parsed under them are still registered; the restart
    // clears those out so that later tests get lightmapped stages again.
    Restart();
}

TEST_F(Shaders, Conditions) {
    struct Case {
        const char *name;
        const char *image;   // null: defaulted
        const char *message;
    };
    // The image of the remaining stage tells which branch was taken. Conditions are worked out
    // from left to right with && and || at equal rank: (1 || 0) && 0 is 0 and picks green, whereas
    // C would read 1 || (0 && 0), get 1 and pick red.
    const Case cases[] = {
        {"test/cond_if", "textures/test/red.tga", nullptr},
        {"test/cond_chain", "textures/test/red.tga", nullptr},
        {"test/cond_elif", "textures/test/green.tga", nullptr},
        {"test/cond_order", "textures/test/green.tga", nullptr},   // (1 || 0) && 0
        {"test/cond_text", "textures/test/red.tga", nullptr},
        {"test/cond_no_paren", nullptr, "WARNING: expecting '(' in 'test/cond_no_paren'\n"},
        {"test/cond_no_lvalue", nullptr,
         "WARNING: expecting lvalue for condition in shader test/cond_no_lvalue\nWARNING: error parsing condition in "
         "'test/cond_no_lvalue'\n"},
        {"test/cond_no_rvalue", nullptr, "WARNING: expecting rvalue for condition in shader test/cond_no_rvalue\n"},
        {"test/cond_bad_op", nullptr, "WARNING: unexpected operator '*' for comparison in shader test/cond_bad_op\n"},
        {"test/cond_no_close", nullptr, "WARNING: expecting ')' in shader test/cond_no_close\n"},
        {"test/cond_stray_else", nullptr, "WARNING: unexpected 'else' in 'test/cond_stray_else'\n"},
    };
    for (const Case &c : cases) {
        ClearTranscript();
        const Shader *s = Find(c.name);
        if (c.message) {
            EXPECT_TRUE(Has(rts.printed, c.message)) << c.name << ": " << rts.printed;
        }
        if (!c.image) {
            EXPECT_TRUE(s->defaulted) << c.name;
            continue;
        }
        // One stage shows that the branch not taken left nothing behind.
        ASSERT_EQ(s->numStages, 1) << c.name;
        EXPECT_STREQ(s->stages[0]->bundles[0].images[0]->name, c.image) << c.name;
    }
    EXPECT_EQ(Find("test/cond_keyword")->cullKind, CULL_FRONT);   // the keyword line was skipped
    // The cvar is read when the shader is parsed.
    Cvar_Set("r_testcond", "0");
    Restart();
    EXPECT_STREQ(Find("test/cond_if")->stages[0]->bundles[0].images[0]->name, "textures/test/green.tga");
    Cvar_Set("r_testcond", "1");
    Restart();
}

TEST_F(Shaders, RegistrationLimitsAndRemap) {
    ClearTranscript();
    EXPECT_EQ(re->RegisterShader2D(nullptr), 0);
    EXPECT_TRUE(Has(rts.printed, "NULL shader\n"));
    // MAX_QPATH counts the terminating zero, so 63 characters still fit and 64 do not. Both names
    // give handle 0, the shorter one just for want of an image, so the printed text is what tells
    // them apart.
    std::string name63(63, 'a'), name64(64, 'a');
    ClearTranscript();
    EXPECT_EQ(re->RegisterShader2D(name64.c_str()), 0);
    EXPECT_TRUE(Has(rts.printed, "Shader name exceeds MAX_QPATH\n"));
    EXPECT_EQ(re->RegisterShader2D(name63.c_str()), 0);   // no image: defaulted
    ClearTranscript();
    EXPECT_EQ(R_GetShaderByHandle(-1), tr_defaultShader);
    EXPECT_TRUE(Has(rts.transcript, "2:R_GetShaderByHandle: out of range hShader '-1'\n"));

    // Remapping: batches begun with the old shader draw the new one.
    Shader *a = Find("test/cull_back"), *b = Find("test/cull_two");
    RE_RemapShader("test/cull_back", "test/cull_two", "1.5");
    EXPECT_EQ(a->remapTarget, b);
    // The time offset is stored on the target and not on the shader being replaced.
    EXPECT_EQ(b->remapTimeOffset, 1.5);
    RB_BeginBatch(a, 0);
    // The remap is resolved when the batch begins, so tess.shader already names the replacement.
    EXPECT_EQ(tess.shader, b);
    RB_EndSurface();
    // Remapping a shader to itself removes the remap.
    RE_RemapShader("test/cull_back", "test/cull_back", nullptr);
    EXPECT_EQ(a->remapTarget, nullptr);
    ClearTranscript();
    RE_RemapShader("test/never", "test/cull_two", nullptr);
    EXPECT_TRUE(Has(rts.printed, "WARNING: RE_RemapShader: shader test/never not found\n"));

    // A full table gives the default shader and leaves the hash chains whole.
    int saved = tr_shaders.numShaders;
    // Fills the table up to its last free slot. Both arrays get the default shader, so code
    // walking either one up to numShaders meets valid pointers.
    for (int i = saved; i < MAX_SHADERS - 1; i++)
        tr_shaders.shaders[i] = tr_shaders.sortedShaders[i] = tr_defaultShader;
    tr_shaders.numShaders = MAX_SHADERS - 1;
    // The default shader returned on overflow is already in a hash chain. Linking it in a second
    // time would overwrite its next pointer and cut off or loop the chain, so the pointer is
    // compared afterwards.
    Shader *defaultNext = tr_defaultShader->next;
    // This name and test/clamp must not be registered yet: a known name is returned without taking
    // a slot, and the limit would not be reached. The restart at the end of Conditions sees to
    // that in a full run.
    Shader *last = Find("test/portal");
    EXPECT_EQ(last->index, MAX_SHADERS - 1);
    ClearTranscript();
    EXPECT_EQ(Find("test/clamp"), tr_defaultShader);
    EXPECT_TRUE(Has(rts.printed, "WARNING: GeneratePermanentShader - MAX_SHADERS hit\n"));
    EXPECT_EQ(tr_defaultShader->next, defaultNext);
    EXPECT_EQ(Find("test/portal"), last);
    // Throws away the padded table, so the old count need not be put back.
    Restart();
}

// Calls the evaluation functions directly on hand-filled batch state and compares with values
// worked out on paper. Nothing is meant to be drawn, so the counts are reset by hand between
// parts.
TEST_F(Shaders, EvaluationNumbers) {
    Shader *sh = Find("test/blend_add");
    RB_BeginBatch(sh, 0);
    tess.batchTime = 0;
    // Waves: phase -0.25 of a sine reads entry 768 (-1).
    WaveForm w = {0.5f, 2, -0.25f, 1, GF_SIN};
    EXPECT_NEAR(R_EvaluateWave(&w), 0.5f - 2, 1e-4);
    w = {0, 1, 0, 0.5f, GF_SQUARE};
    tess.batchTime = 1.5;   // 0.75 of a period: the low half
    EXPECT_FLOAT_EQ(R_EvaluateWave(&w), -1);
    w = {0, 1, 0, 1, GF_SAWTOOTH};
    // Near 1e9 neighbouring floats are 64 apart, so the quarter would be lost in single precision.
    // The tolerance of 0.002 allows for about two steps of a 1024-entry table.
    tess.batchTime = 1e9 + 0.25;   // a large time: the product is formed in double precision
    EXPECT_NEAR(R_EvaluateWave(&w), 0.25f, 0.002f);
    w = {0, 1, 0, 1, GF_TRIANGLE};
    tess.batchTime = 0.25;
    EXPECT_FLOAT_EQ(R_EvaluateWave(&w), 1);

    // tcMods on two vertexes.
    tess.numVertexes = 2;
    // The output array of bundle 0; apply also uses it to hold the starting coordinates.
    float (*st)[2] = tess.stageTexCoords[0];
    // Works on a copy of the stage, so that changing its generators does not touch the registered
    // shader. The starting pair is put into texCoords, where TCGEN_TEXTURE takes it from, then the
    // modifiers run and the result is read through st. Bundle 1 is switched off, so just bundle 0
    // is evaluated.
    auto apply = [&](const char *name, float s0, float t0) {
        st[0][0] = s0;
        st[0][1] = t0;
        ShaderStage stage = *Find(name)->stages[0];
        stage.bundles[0].tcGen = TCGEN_BAD;   // keep the coordinates set here
        const StageTexture &b = stage.bundles[0];
        // Run the modifiers through the generator path with tcGen identity bypassed.
        memcpy(tess.texCoords[0][0], st[0], sizeof(st[0]));
        stage.bundles[0].tcGen = TCGEN_TEXTURE;
        stage.bundles[1].tcGen = TCGEN_BAD;
        (void)b;
        R_ComputeStageTexCoords(&stage);
    };
    tess.batchTime = 0.25;
    apply("test/tcmods", 0.5f, 0.5f);   // scroll 1 2 (t 0.25: +0.25 +0.5), scale 2 3, rotate 90, turb
    {
        // Hand computation: scroll -> (0.75, 1.0); scale -> (1.5, 3.0);
        // rotate: i = 1024/360 * 0.25 * -90 = -64 -> sn = sin(-22.5 deg), cs = cos.
        float s = 1.5f, t = 3.0f;
        // The mask wraps negative positions: -64 becomes entry 960, the sine of -22.5 degrees. The
        // cosine is the sine a quarter turn further on, entry 192 or 67.5 degrees.
        float sn = tr_sinTable[(-64) & 1023], cs = tr_sinTable[(-64 + 256) & 1023];
        // The constant terms make the rotation turn about (0.5, 0.5) instead of the corner:
        // putting 0.5 in for both s and t gives 0.5 back for any angle.
        float rs = s * cs + t * -sn + 0.5f * (1 + sn - cs), rt = s * sn + t * cs + 0.5f * (1 - sn - cs);
        // turb 0 1 0 1 with xyz 0: + sin table at (0.25 * 1024) = 1 on both.
        EXPECT_NEAR(st[0][0], rs + 1, 1e-4);
        EXPECT_NEAR(st[0][1], rt + 1, 1e-4);
    }
    apply("test/tcmod_bad", 0.3f, 0.4f);   // a none entry first: nothing applies
    EXPECT_FLOAT_EQ(st[0][0], 0.3f);
    EXPECT_FLOAT_EQ(st[0][1], 0.4f);
    apply("test/tcmod_transform", 1, 2);   // transform, then stretch p = 1/(1 + 0.5 sin(0.25)) = 1/1.5
    {
        // The matrix gives s = 1 + 6 + 5 = 12 and t = 2 + 8 + 6 = 16. The stretch about the middle
        // then gives 12 / 1.5 + 1/6 = 8.1667 and 16 / 1.5 + 1/6 = 10.8333. The entity translation
        // that ends the list has no share in the expected values.
        float s = 1 * 1 + 2 * 3 + 5, t = 1 * 2 + 2 * 4 + 6;
        float p = 1 / 1.5f;
        EXPECT_NEAR(st[0][0], s * p + (1 - p) * 0.5f, 1e-4);
        EXPECT_NEAR(st[0][1], t * p + (1 - p) * 0.5f, 1e-4);
    }

    // Colours: vertex, one-minus-vertex, const, wave, entity; portal alpha.
    memset(&tr_shading, 0, sizeof(tr_shading));
    tess.surfaceColors[0][0] = 200;
    tess.surfaceColors[0][1] = 100;
    tess.surfaceColors[0][2] = 50;
    tess.surfaceColors[0][3] = 10;
    struct ColourCase {
        const char *name;
        byte rgba[4];
    };
    const int ls = tr_lightScaleByte;
    const ColourCase colours[] = {
        {"test/rgb_exact", {200, 100, 50, 255}},
        {"test/rgb_const", {255, 127, 0, 255}},
        {"test/alpha_const", {(byte)ls, (byte)ls, (byte)ls, 127}},
        {"test/blend_filter", {255, 255, 255, 255}},   // identity writes alpha too; alphaGen skip keeps it
    };
    for (const ColourCase &c : colours) {
        // Zeroed before each case, so a channel that no generator writes would show as 0 and not
        // as a leftover of the previous case.
        memset(tess.colors, 0, sizeof(tess.colors[0]) * 2);
        R_ComputeStageColors(Find(c.name)->stages[0]);
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(tess.colors[0][k], c.rgba[k]) << c.name << " " << k;
    }
    tr_shading.hasEntity = 1;
    tr_shading.shaderRGBA[0] = 10;
    tr_shading.shaderRGBA[3] = 200;
    R_ComputeStageColors(Find("test/rgb_ome")->stages[0]);
    // The entity's red of 10 gives 255 - 10 = 245. Its alpha of 200 would turn into 55 if the
    // colour generator's alpha were kept, so the 255 below shows that alphaGen has the last word.
    EXPECT_EQ(tess.colors[0][0], 245);
    EXPECT_EQ(tess.colors[0][3], 255);   // alphaGen identity
    tess.batchTime = 0;
    R_ComputeStageColors(Find("test/rgb_wave")->stages[0]);   // square 0.5 + 0.25 * 1, times the light scale
    EXPECT_EQ(tess.colors[0][0], (byte)(int)((0.75f * tr_lightScale) * 255));
    // Portal alpha: at exactly the range it is 255.
    tess.shader = Find("test/alpha_portal");
    tess.xyz[0][0] = 128;
    tess.xyz[0][1] = tess.xyz[0][2] = 0;
    R_ComputeStageColors(Find("test/alpha_portal")->stages[0]);
    EXPECT_EQ(tess.colors[0][3], 255);
    tess.xyz[0][0] = 64;
    R_ComputeStageColors(Find("test/alpha_portal")->stages[0]);
    // Half of the range of 128 gives 64 / 128 * 255 = 127.5, cut to 127.
    EXPECT_EQ(tess.colors[0][3], 127);

    // Deforms: move by a triangle wave; autosprite rebuilds a quad at the middle;
    // text places quads from the right end leftwards.
    tess.numVertexes = 0;
    tess.numIndexes = 0;
    const float quad[4][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    const float quadSt[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const byte quadColor[4][4] = {{9, 8, 7, 6}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    tr_shading.viewAxis[0][0] = 1;
    tr_shading.viewAxis[1][1] = 1;
    tr_shading.viewAxis[2][2] = 1;
    tr_shading.hasEntity = 0;
    RB_BeginBatch(Find("test/def_sprite"), 0);
    float moved[4][3];
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 3; k++)
            moved[i][k] = quad[i][k] + 10;
    RB_TessPolyVertexes(4, moved, quadSt, quadColor);
    R_DeformGeometry();
    ASSERT_EQ(tess.numVertexes, 4);
    ASSERT_EQ(tess.numIndexes, 6);
    // The corner lies sqrt(2) from the middle, and 0.707 turns that back into half the side
    // length. The product is 0.99985 and not 1, hence this form instead of a plain 1. With the
    // view along +x the new quad keeps x at 10 and spreads over y and z.
    float radius = sqrtf(2.0f) * 0.707f;
    EXPECT_NEAR(tess.xyz[0][0], 10, 1e-5);
    EXPECT_NEAR(tess.xyz[0][1], 10 + radius, 1e-4);
    EXPECT_NEAR(tess.xyz[0][2], 10 + radius, 1e-4);
    EXPECT_EQ(tess.surfaceColors[2][0], 9);   // the first vertex's colour
    // Drops the batch by hand, because RB_EndSurface would draw it.
    tess.numVertexes = tess.numIndexes = 0;
    // Six vertexes: the odd-count warning, one quad from the first four.
    RB_BeginBatch(Find("test/def_sprite"), 0);
    RB_TessPolyVertexes(4, moved, quadSt, quadColor);
    tess.numVertexes += 2;
    ClearTranscript();
    R_DeformGeometry();
    EXPECT_TRUE(Has(rts.printed, "Autosprite shader test/def_sprite had odd vertex count\n"));
    EXPECT_EQ(tess.numVertexes, 4);
    tess.numVertexes = tess.numIndexes = 0;

    RB_BeginBatch(Find("test/def_text5"), 0);
    // The 5 is the number in the deform's kind, DEFORM_TEXT0 + 5, which selects this string.
    strcpy(tr_shading.text[5], "a b");
    RB_TessPolyVertexes(4, quad, quadSt, quadColor);
    tess.normal[0][0] = 0;
    tess.normal[0][1] = 1;   // width along +x
    R_DeformGeometry();
    ASSERT_EQ(tess.numVertexes, 8);   // two letters, the space only moves on
    // Height 0.5 * (top - bottom) = 0 here (z is flat), so the quads are degenerate
    // in z; the origins: first letter at mid + width * 2, the second at mid - width * 2.
    float width = 0;   // (normal.y * 0.75 * height) with height 0
    EXPECT_NEAR(tess.xyz[0][0], width * 2, 1e-5);
    // The character code picks a cell of a 16 by 16 sheet: 'a' is 0x61, so column 1 and row 6,
    // which is (0.0625, 0.375).
    EXPECT_FLOAT_EQ(tess.texCoords[0][0][0], ('a' & 15) / 16.0f);
    EXPECT_FLOAT_EQ(tess.texCoords[0][0][1], ('a' >> 4) / 16.0f);
    tess.numVertexes = tess.numIndexes = 0;

    // Projection shadow: flattened onto the plane along the light; a vertex on the
    // plane stays; dot(L, ground) of exactly 0.5 is used unchanged.
    memset(&tr_shading, 0, sizeof(tr_shading));
    // The memset zeroed the axes too. An identity makes model and world directions agree, so that
    // the ground normal is +z.
    for (int i = 0; i < 3; i++)
        tr_shading.axis[i][i] = 1;
    tr_shading.shadowPlaneZ = 0;
    tr_shading.lightDir[0] = sqrtf(0.75f);
    tr_shading.lightDir[2] = 0.5f;
    RB_BeginBatch(Find("test/def_shadow"), 0);
    const float points[3][3] = {{0, 0, 10}, {5, 5, 0}, {1, 0, 0}};
    RB_TessPolyVertexes(3, points, quadSt, quadColor);
    R_DeformGeometry();
    EXPECT_NEAR(tess.xyz[0][2], 0, 1e-5);
    // The vertex is 10 above the plane and moves against the light by 10 / 0.5 = 20 light lengths:
    // 20 * 0.866 = 17.32 towards -x. The light vector has length 1, as 0.75 + 0.25 is 1.
    EXPECT_NEAR(tess.xyz[0][0], -10 * sqrtf(0.75f) / 0.5f, 1e-4);
    EXPECT_FLOAT_EQ(tess.xyz[1][0], 5);
    EXPECT_FLOAT_EQ(tess.xyz[1][2], 0);
    tess.numVertexes = tess.numIndexes = 0;
}

namespace {

// Globals because the GL entry points are plain function pointers with no room for user data.
int stripBegins, stripElements;
// The calling convention must be that of the yglBegin pointer this replaces.
void SYS_GL_CALL CountBegin(GLenum) { stripBegins++; }
void SYS_GL_CALL CountElement(GLint) { stripElements++; }
void SYS_GL_CALL CountEnd(void) {}

}  // namespace

TEST_F(Shaders, BatchOverflowAndStrips) {
    Shader *sh = Find("test/draw_floor");
    RB_BeginBatch(sh, 3);
    // The counts are set by hand to make the batch look partly full: 500 + 600 goes over the limit
    // of 1000 vertexes, so the check has to end the batch.
    tess.numVertexes = 500;
    tess.numIndexes = 6;
    RB_CheckOverflow(600, 6);   // ends the batch, begins one with the same shader and fog
    EXPECT_EQ(tess.numVertexes, 0);
    EXPECT_EQ(tess.shader, sh);
    EXPECT_EQ(tess.fogIndex, 3);
    std::string text;
    // A request that would not fit an empty batch is an error, since ending the batch cannot help.
    // The limit is exclusive: 1000 vertexes are refused and the 999 below are accepted.
    EXPECT_TRUE(CatchesDrop([] { RB_CheckOverflow(1000, 6); }, &text));
    EXPECT_EQ(text, "RB_CheckOverflow: verts > MAX (1000 > 1000)");
    RB_BeginBatch(sh, 0);
    RB_CheckOverflow(999, 6);
    EXPECT_EQ(tess.shader, sh);

    // r_primitives 1: (0 1 2, 2 1 3, 2 3 4) is one strip of five vertexes.
    stripBegins = stripElements = 0;
    // Saved so that the real entry points return afterwards; later tests draw through them.
    auto savedBegin = yglBegin;
    auto savedElement = yglArrayElement;
    auto savedEnd = yglEnd;
    yglBegin = CountBegin;
    yglArrayElement = CountElement;
    yglEnd = CountEnd;
    Cvar_Set("r_primitives", "1");
    // After the first triangle each further one shares two vertexes with its predecessor, so it
    // adds a single element: 3 + 1 + 1 = 5. The second triangle is written 2 1 3 because the
    // winding alternates along a strip.
    static const uint32_t indexes[9] = {0, 1, 2, 2, 1, 3, 2, 3, 4};
    RB_DrawElements(9, indexes);
    Cvar_Set("r_primitives", "0");
    yglBegin = savedBegin;
    yglArrayElement = savedElement;
    yglEnd = savedEnd;
    EXPECT_EQ(stripBegins, 1);
    EXPECT_EQ(stripElements, 5);
    tess.numVertexes = tess.numIndexes = 0;
}

namespace {

// An orthographic view of the frame: x right, y up, one unit a pixel.
void OrthoView() {
    int w = glConfig.vidWidth, h = glConfig.vidHeight;
    yglViewport(0, 0, w, h);
    yglScissor(0, 0, w, h);
    yglMatrixMode(GL_PROJECTION);
    yglLoadIdentity();
    yglOrtho(0, w, 0, h, -1000, 1000);
    yglMatrixMode(GL_MODELVIEW);
    yglLoadIdentity();
    yglClearColor(0, 0, 0, 1);
    yglClearStencil(0);
    // Has to come before the clear: glClear leaves the depth buffer alone while depth writes are
    // off.
    GL_State(GLS_DEPTHMASK_TRUE);
    yglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    backEnd.projection2D = 0;
    memset(&tr_shading, 0, sizeof(tr_shading));
    for (int i = 0; i < 3; i++)
        tr_shading.axis[i][i] = 1;
    // The view looks down -z, with x and y as the other two axes, so sprites built from these axes
    // lie flat in the frame.
    tr_shading.viewAxis[0][2] = -1;
    tr_shading.viewAxis[1][0] = 1;
    tr_shading.viewAxis[2][1] = 1;
    tr_shading.zFar = 4096;
}

// Expects three bytes per pixel, no padding between rows and the bottom row first, which matches
// the upward y of OrthoView. The position is not checked, so it must lie inside the frame.
const uint8_t *Pixel(const std::vector<uint8_t> &frame, int x, int y) {
    return &frame[((size_t)y * glConfig.vidWidth + x) * 3];
}

// Draws one complete batch in a single colour. RB_EndSurface does the drawing, so when this
// returns the quad has been issued and the batch is free for the next shader.
void Quad(Shader *sh, float x0, float y0, float x1, float y1, float z, const byte *color) {
    const float xyz[4][3] = {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
    const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    byte colors[4][4];
    for (auto &c : colors)
        memcpy(c, color, 4);
    RB_BeginBatch(sh, 0);
    RB_TessPolyVertexes(4, xyz, st, colors);
    RB_EndSurface();
}

}  // namespace

TEST_F(Shaders, DrawnBatchesReadBack) {
    OrthoView();
    static const byte white[4] = {255, 255, 255, 255}, magenta[4] = {255, 0, 255, 255};
    // Lightmap (255, 128, 0) times the half-grey texture.
    Shader *lit = Find("test/draw_lit", 0);
    ASSERT_EQ(lit->stageIterator, RB_IterateLightmappedMultitexture);
    Quad(lit, 10, 10, 60, 60, 0, white);
    // A sprite of radius 20 at (150, 150).
    tr_shading.entityType = 2;
    tr_shading.entityOrigin[0] = tr_shading.entityOrigin[1] = 150;
    tr_shading.entityRadius = 20;
    memcpy(tr_shading.shaderRGBA, white, 4);
    RB_BeginBatch(Find("test/draw_floor"), 0);
    rb_surfaceTable[SF_ENTITY](nullptr);
    RB_EndSurface();
    // A rail core from (20, 200) to (220, 200), seen from above its middle.
    tr_shading.entityType = 4;
    tr_shading.entityOldOrigin[0] = 20;
    tr_shading.entityOldOrigin[1] = 200;
    tr_shading.entityOrigin[0] = 220;
    tr_shading.entityOrigin[1] = 200;
    // The rail's strip is widened across both the line and the view direction, so the viewer must
    // not stand on the line itself.
    tr_shading.viewPosition[0] = 120;
    tr_shading.viewPosition[1] = 200;
    tr_shading.viewPosition[2] = 500;
    memcpy(tr_shading.shaderRGBA, magenta, 4);
    RB_BeginBatch(Find("test/draw_rail"), 0);
    rb_surfaceTable[SF_ENTITY](nullptr);
    RB_EndSurface();

    std::vector<uint8_t> frame = ReadFrame(glConfig.vidWidth, glConfig.vidHeight);
    const uint8_t *p = Pixel(frame, 35, 35);
    // The half-grey texel of 128 scales the lightmap: 255 * 128 / 255 = 128 for red, 128 * 128 /
    // 255 = 64.25 for green and 0 for blue.
    EXPECT_NEAR(p[0], 128, 2);
    EXPECT_NEAR(p[1], 64, 2);
    EXPECT_EQ(p[2], 0);
    p = Pixel(frame, 150, 150);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 255);
    // 25 from the centre, beyond the sprite's radius of 20, so the cleared background shows.
    p = Pixel(frame, 150 + 25, 150);
    EXPECT_EQ(p[0], 0);
    p = Pixel(frame, 215, 200);   // near the far end: full magenta
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 255);
    p = Pixel(frame, 120, 200 + 10);   // outside the core width of 6
    EXPECT_EQ(p[0], 0);
    p = Pixel(frame, 5, 5);
    EXPECT_EQ(p[0] + p[1] + p[2], 0);
}

namespace {

// A perspective view from the origin along +x (z up) and the sky batch: a box of
// triangles around the viewer.
void SkyView(float pitchDown) {
    int w = glConfig.vidWidth, h = glConfig.vidHeight;
    yglViewport(0, 0, w, h);
    yglScissor(0, 0, w, h);
    float nearZ = 4, farZ = 8192;
    float projection[16] = {};
    // A factor of 1 makes the horizontal view 90 degrees wide; the vertical factor of w / h keeps
    // pixels square.
    projection[0] = 1;
    projection[5] = (float)w / h;
    projection[10] = (farZ + nearZ) / (nearZ - farZ);
    projection[11] = -1;
    projection[14] = 2 * farZ * nearZ / (nearZ - farZ);
    yglMatrixMode(GL_PROJECTION);
    yglLoadMatrixf(projection);
    yglMatrixMode(GL_MODELVIEW);
    // Eye axes: forward along +x (or down -z), right, up.
    float f[3] = {1, 0, 0}, u[3] = {0, 0, 1};
    if (pitchDown) {
        f[0] = 0;
        f[2] = -1;
        // Looking along -z the up vector cannot stay on z: the cross product that gives the right
        // axis would be zero.
        u[0] = 1;
        u[2] = 0;
    }
    float r[3] = {f[1] * u[2] - f[2] * u[1], f[2] * u[0] - f[0] * u[2], f[0] * u[1] - f[1] * u[0]};
    // GL takes the matrix column by column, so the rows are right, up and minus forward. There is
    // no translation, because the eye is at the origin.
    float m[16] = {r[0], u[0], -f[0], 0, r[1], u[1], -f[1], 0, r[2], u[2], -f[2], 0, 0, 0, 0, 1};
    yglLoadMatrixf(m);
    yglClearColor(0, 0, 0, 1);
    GL_State(GLS_DEPTHMASK_TRUE);
    yglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    memset(&tr_shading, 0, sizeof(tr_shading));
    tr_shading.zFar = 4096;
    tr_shading.isWorld = tr_shading.hasEntity = 1;
    for (int i = 0; i < 3; i++)
        tr_shading.axis[i][i] = 1;
}

// Leaves the batch open, so the caller either ends it or runs the iterator itself. Texture
// coordinates and colours are zero because the sky works out its own; the triangles only show
// which directions are visible.
void SkyBatch(Shader *sky) {
    RB_BeginBatch(sky, 0);
    static const float s = 1000;
    const float corners[8][3] = {{-s, -s, -s}, {s, -s, -s}, {s, s, -s}, {-s, s, -s},
                                 {-s, -s, s},  {s, -s, s},  {s, s, s},  {-s, s, s}};
    static const int faces[6][4] = {{0, 1, 2, 3}, {4, 7, 6, 5}, {0, 4, 5, 1}, {1, 5, 6, 2}, {2, 6, 7, 3}, {3, 7, 4, 0}};
    for (const auto &face : faces) {
        const float xyz[4][3] = {{corners[face[0]][0], corners[face[0]][1], corners[face[0]][2]},
                                 {corners[face[1]][0], corners[face[1]][1], corners[face[1]][2]},
                                 {corners[face[2]][0], corners[face[2]][1], corners[face[2]][2]},
                                 {corners[face[3]][0], corners[face[3]][1], corners[face[3]][2]}};
        const float st[4][2] = {};
        const byte c[4][4] = {};
        RB_TessPolyVertexes(4, xyz, st, c);
    }
}

}  // namespace

TEST_F(Shaders, SkyBoxFastSkyAndClouds) {
    Shader *sky = Find("test/sky_box");
    // The middle pixel looks exactly along the view's forward axis, so it falls in the middle of a
    // single side of the box.
    const int cx = glConfig.vidWidth / 2, cy = glConfig.vidHeight / 2;
    // The box sides are drawn dimmed by the light scale, so the expected red is 255 times that
    // factor, not 255.
    int ls = (int)(tr_lightScale * 255);
    for (int down = 0; down < 2; down++) {
        SkyView((float)down);
        SkyBatch(sky);
        RB_EndSurface();
        std::vector<uint8_t> frame = ReadFrame(glConfig.vidWidth, glConfig.vidHeight);
        const uint8_t *p = Pixel(frame, cx, cy);
        if (!down) {   // +x shows the rt image: red
            EXPECT_NEAR(p[0], ls, 1);
            EXPECT_EQ(p[1], 0);
            EXPECT_EQ(p[2], 0);
        } else {   // looking down shows dn: grey
            EXPECT_NEAR(p[0], 128 * tr_lightScale, 2);
            EXPECT_NEAR(p[1], 128 * tr_lightScale, 2);
        }
    }
    // r_fastsky: the batch draws nothing.
    Cvar_Set("r_fastsky", "1");
    // SkyView clears the frame to black, so a black middle pixel afterwards proves that nothing
    // was drawn.
    SkyView(0);
    SkyBatch(sky);
    RB_EndSurface();
    Cvar_Set("r_fastsky", "0");
    std::vector<uint8_t> frame = ReadFrame(glConfig.vidWidth, glConfig.vidHeight);
    EXPECT_EQ(Pixel(frame, cx, cy)[0], 0);

    // Three cloud stages seen on every upper side fit (one copy of the vertexes).
    Shader *clouds = Find("test/sky_clouds");
    ASSERT_EQ(clouds->numStages, 3);
    SkyView(0);
    SkyBatch(clouds);
    std::string text;
    // Called directly instead of through RB_EndSurface so that the tess counts can still be read
    // afterwards.
    EXPECT_FALSE(CatchesDrop([] { RB_IterateSky(); }, &text)) << text;
    // Five sides, without the bottom, of 9 * 9 points give 405 vertexes, and 8 * 8 cells of 6
    // indexes each give 1920. A copy of the vertexes for each of the three stages would need 1215,
    // more than the 1000 a batch takes, and would raise the drop error.
    EXPECT_EQ(tess.numVertexes, 5 * 81);
    EXPECT_EQ(tess.numIndexes, 5 * 8 * 8 * 6);
    tess.numVertexes = tess.numIndexes = 0;
    frame = ReadFrame(glConfig.vidWidth, glConfig.vidHeight);
    EXPECT_GT(Pixel(frame, cx, cy)[0], 200);   // white clouds added up
}

TEST_F(Shaders, StencilShadowDarkensTheFloor) {
    ASSERT_GE(glConfig.stencilBits, 4);
    OrthoView();
    // Centred on the origin: the darkening quad covers 100 units around the centre.
    const int w = glConfig.vidWidth, h = glConfig.vidHeight;
    yglMatrixMode(GL_PROJECTION);
    yglLoadIdentity();
    yglOrtho(-w / 2, w / 2, -h / 2, h / 2, -1000, 1000);
    yglMatrixMode(GL_MODELVIEW);
    static const byte white[4] = {255, 255, 255, 255};
    // The floor has to be in the frame first: the shadow test compares with its depth, and the
    // darkening works on the colour already drawn.
    Quad(Find("test/draw_floor"), -w / 2.0f, -h / 2.0f, w / 2.0f, h / 2.0f, -50, white);
    // A closed cube (outward winding) over (-20..20, -20..20, 0..20), lit from +x+z:
    // its shadow on the floor at z -50 reaches from x -72.5 to 20.
    const float lo[3] = {-20, -20, 0}, hi[3] = {20, 20, 20};
    float v[8][3];
    for (int i = 0; i < 8; i++) {
        v[i][0] = (i & 1) ? hi[0] : lo[0];
        v[i][1] = (i & 2) ? hi[1] : lo[1];
        v[i][2] = (i & 4) ? hi[2] : lo[2];
    }
    // The corners run so that each face points outwards. The shadow volume grows from the edges
    // between faces towards the light and faces away from it, so a face wound the wrong way would
    // spoil the outline.
    static const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    // Per unit of height a shadow moves 0.6 / 0.8 = 0.75 towards -x. The cube's top is 70 above
    // the floor and shifts by 52.5, from -20 to -72.5; its underside is 50 above and shifts by
    // 37.5, from 20 to -17.5.
    tr_shading.lightDir[0] = 0.6f;
    tr_shading.lightDir[2] = 0.8f;
    // Selects stencil shadows and must be set before the batch ends, which is when the volume goes
    // into the stencil buffer.
    Cvar_Set("cg_shadows", "2");
    RB_BeginBatch(tr_shaders.shadowShader, 0);
    for (const auto &f : faces) {
        const float xyz[4][3] = {{v[f[0]][0], v[f[0]][1], v[f[0]][2]}, {v[f[1]][0], v[f[1]][1], v[f[1]][2]},
                                 {v[f[2]][0], v[f[2]][1], v[f[2]][2]}, {v[f[3]][0], v[f[3]][1], v[f[3]][2]}};
        const float st[4][2] = {};
        const byte c[4][4] = {};
        RB_TessPolyVertexes(4, xyz, st, c);
    }
    RB_EndSurface();
    // A separate second step: ending the batch only marks the shadowed pixels, and this call
    // darkens the marked ones. 153 is 255 * 0.6.
    RB_DarkenShadowedPixels();
    Cvar_Set("cg_shadows", "1");
    std::vector<uint8_t> frame = ReadFrame(w, h);
    // Turns coordinates measured from the middle of the frame into frame positions, to match the
    // centred projection above.
    auto at = [&](int x, int y) { return Pixel(frame, x + w / 2, y + h / 2); };
    EXPECT_EQ(at(-50, 0)[0], 153);   // on the floor, in the cube's shadow
    EXPECT_EQ(at(-50, 0)[1], 153);
    EXPECT_EQ(at(-30, 10)[0], 153);
    // The underside's shadow ends at -17.5, so this point is lit although the cube is straight
    // above it.
    EXPECT_EQ(at(-10, 0)[0], 255);   // under the cube itself the floor sees the light
    EXPECT_EQ(at(-90, 0)[0], 255);
    EXPECT_EQ(at(60, 0)[0], 255);
    EXPECT_EQ(at(-50, 50)[0], 255);
}

TEST_F(Shaders, Skins) {
    ClearTranscript();
    Cvar_Set("developer", "1");
    EXPECT_EQ(re->RegisterSkin(""), 0);
    EXPECT_TRUE(Has(rts.printed, "Empty name passed to RE_RegisterSkin\n"));
    // "textures/" has 9 characters, which with 54 more makes 63, the longest name that fits.
    // Without a .skin extension the name stands for a one-shader skin, so it gets a handle
    // although no such file exists.
    std::string name63 = "textures/" + std::string(54, 'x'), name64 = name63 + "y";
    EXPECT_GT(re->RegisterSkin(name63.c_str()), 0);
    EXPECT_EQ(re->RegisterSkin(name64.c_str()), 0);
    EXPECT_TRUE(Has(rts.printed, "Skin name exceeds MAX_QPATH\n"));
    Cvar_Set("developer", "0");

    SkinHandle pair = re->RegisterSkin("models/test/pair.skin");
    ASSERT_GT(pair, 0);
    // Known skins are compared without regard to case before the extension is looked at. A new
    // name ending in .SKIN would instead make a one-shader skin, as CUBE.SKIN does further down.
    EXPECT_EQ(re->RegisterSkin("MODELS/TEST/PAIR.SKIN"), pair);
    const SkinRecord *skin = R_SkinForHandle(pair);
    ASSERT_EQ(skin->numSurfaces, 2);
    EXPECT_STREQ(skin->surfaces[0].name, "head");
    EXPECT_STREQ(skin->surfaces[1].shader->name, "textures/test/green");
    // The tag line is skipped alone; a spaced comma still separates.
    const SkinRecord *tags = R_SkinForHandle(re->RegisterSkin("models/test/tags.skin"));
    ASSERT_EQ(tags->numSurfaces, 2);
    EXPECT_STREQ(tags->surfaces[0].name, "legs");
    EXPECT_STREQ(tags->surfaces[1].name, "torso");
    EXPECT_STREQ(tags->surfaces[1].shader->name, "textures/test/red");
    const SkinRecord *quoted = R_SkinForHandle(re->RegisterSkin("models/test/quoted.skin"));
    ASSERT_EQ(quoted->numSurfaces, 1);
    EXPECT_STREQ(quoted->surfaces[0].shader->name, "textures/with, comma and space");
    ClearTranscript();
    const SkinRecord *many = R_SkinForHandle(re->RegisterSkin("models/test/many.skin"));
    // Surfaces beyond the limit are counted for the warning but not stored.
    EXPECT_EQ(many->numSurfaces, 256);
    EXPECT_TRUE(Has(rts.printed,
                    "WARNING: Ignoring excess surfaces (found 300, max is 256) in skin 'models/test/many.skin'!\n"));
    const SkinRecord *open = R_SkinForHandle(re->RegisterSkin("models/test/unterminated.skin"));
    ASSERT_EQ(open->numSurfaces, 1);
    EXPECT_STREQ(open->surfaces[0].shader->name, "textures/test/red");
    // Upper-case extension: a one-shader skin, not a file.
    const SkinRecord *single = R_SkinForHandle(re->RegisterSkin("models/test/CUBE.SKIN"));
    ASSERT_EQ(single->numSurfaces, 1);
    EXPECT_STREQ(single->surfaces[0].name, "");
    // A missing file and an empty one give 0, and keep giving it.
    EXPECT_EQ(re->RegisterSkin("models/test/absent.skin"), 0);
    // Asked twice because the second call may take another path, finding the name already known;
    // it must still give 0 and not the handle of an empty skin.
    EXPECT_EQ(re->RegisterSkin("models/test/absent.skin"), 0);
    EXPECT_EQ(re->RegisterSkin("models/test/empty.skin"), 0);
    // A handle out of range leads to the same record as handle 0, so callers get a usable skin.
    EXPECT_EQ(R_SkinForHandle(9999), R_SkinForHandle(0));
    EXPECT_STREQ(R_SkinForHandle(0)->name, "<default skin>");

    ClearTranscript();
    Cbuf_ExecuteText(EXEC_NOW, "skinlist");
    EXPECT_TRUE(Has(rts.printed, "------------------\n  0:<default skin> (1 surfaces)\n        = <default>\n")) << rts.printed;
    EXPECT_TRUE(Has(rts.printed, ":models/test/pair.skin (2 surfaces)\n       head = textures/test/red\n"));
}
