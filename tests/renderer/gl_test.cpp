// The renderer on this build's real GL (EGL on llvmpipe natively, WGL under Wine):
// start-up and its transcript, the driver table through the recording wrapper,
// texture uploads, 2D drawing, raw frames and screenshots read back.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/glw.h"
#include "renderer/tr_local.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

// Set once in SetUpTestSuite, before the first test of the suite. Being static, it can be used in
// lambdas that capture nothing.
const RendererExportTable *re;

// Shutdown with 1 also closes the window, so the next start looks up the extensions again and
// builds its images from the current cvars.
void Restart() {
    re->Shutdown(1);
    StartTestRenderer();
}

// One renderer serves the whole suite. SetUp resets the recorder and the minimized flag but no
// cvars, so a test that changes a cvar others depend on has to put it back itself.
class RendererGL : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        re = TestRenderer();
        StartTestRenderer();
    }
    void SetUp() override {
        // Clears overrides, hidden names and recorded calls that an earlier test left behind, also
        // when it stopped at a failed assertion.
        Recorder_Reset();
        rts.minimized = 0;
    }
};

// Splits at the bar that ends each printed message: "0:a\n|2:b\n|" gives "0:a\n" and "2:b\n". Text
// after the last bar is dropped, and a transcript without a bar gives an empty list.
std::vector<std::string> Lines(const std::string &transcript) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t at = transcript.find('|'); at != std::string::npos; at = transcript.find('|', start)) {
        pieces.push_back(transcript.substr(start, at - start));
        start = at + 1;
    }
    return pieces;
}

bool Has(const std::string &transcript, const std::string &piece) { return transcript.find(piece) != std::string::npos; }

}  // namespace

TEST_F(RendererGL, InterfaceVersionAndSlots) {
    ClearTranscript();
    // A wrong version number must give a null table and one printed line, with no error raised.
    EXPECT_EQ(RE_GetInterface(7, TestRendererImports()), nullptr);
    EXPECT_EQ(rts.transcript, "0:Mismatched REF_API_VERSION: expected 8, got 7\n|");
    const RendererExportTable *table = RE_GetInterface(REF_API_VERSION, TestRendererImports());
    ASSERT_EQ(table, re);
    void *const *slots = (void *const *)table;
    // Reads the table as a flat array of 37 function pointers, so the count has to follow when an
    // entry is added or removed.
    for (int i = 0; i < 37; i++)
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
}

// The exact start-up block on llvmpipe, and the restart rules.
TEST_F(RendererGL, StartUpTranscript) {
    // A full restart is needed here because the extension lines are printed only when the window
    // is opened anew.
    Restart();
    if (!strstr(glConfig.rendererString, "llvmpipe"))
        GTEST_SKIP() << "exact lines are known for llvmpipe only: " << glConfig.rendererString;
    // The driver's strings are taken from glConfig, so this part of the expected text follows the
    // machine; the fixed lines come in the block below.
    std::string gl = std::string("0:\nGL_VENDOR: ") + glConfig.vendorString + "\n|0:GL_RENDERER: " +
                     glConfig.rendererString + "\n|0:GL_VERSION: " + glConfig.versionString + "\n|";
    char block[2048];
    // Sizes and bit depths come from the running configuration. Text beyond 2047 characters would
    // be cut and its tail left uncompared. The temporary string made for the display frequency
    // lives until snprintf returns, so its c_str() is valid for the call.
    snprintf(block, sizeof(block),
             "0:GL_MAX_TEXTURE_SIZE: %d\n|0:GL_MAX_TEXTURE_UNITS_ARB: 8\n|"
             "0:\nPIXELFORMAT: color(%d-bits) Z(%d-bit) stencil(%d-bits)\n|"
             "0:MODE: %d, 320 x 240 windowed hz:|0:%s|0:GAMMA: software w/ 0 overbright bits\n|0:CPU: %s\n|"
             "0:rendering primitives: |0:single glDrawElements\n|0:texturemode: GL_LINEAR_MIPMAP_NEAREST\n|"
             "0:picmip: 1\n|0:texture bits: 0\n|0:multitexture: enabled\n|0:compiled vertex arrays: enabled\n|"
             "0:texenv add: enabled\n|0:compressed textures: disabled\n|",
             glConfig.maxTextureSize, glConfig.colorBits, glConfig.depthBits, glConfig.stencilBits,
             Cvar_IntegerValue("r_mode"), glConfig.displayFrequency ? (std::to_string(glConfig.displayFrequency) + "\n").c_str() : "N/A\n",
             Cvar_StringValue("sys_cpustring"));
    // Compared as one piece from the first extension line on, so the order counts and no other
    // message may come in between.
    std::string extensions =
        "0:Initializing OpenGL extensions\n|0:...ignoring GL_EXT_texture_compression_s3tc\n|"
        "0:...using GL_EXT_texture_env_add\n|0:...using GL_ARB_multitexture\n|"
        "0:...using GL_EXT_compiled_vertex_array\n|0:...ignoring GL_EXT_texture_filter_anisotropic\n|"
        "0:...using ARB vertex/fragment programs\n|0:...using ARB vertex buffer objects\n|";
    std::string t = rts.transcript;
    size_t begin = t.find("0:----- R_Init -----\n|");
    ASSERT_NE(begin, std::string::npos) << t;
    size_t ext = t.find("0:Initializing OpenGL extensions");
    ASSERT_NE(ext, std::string::npos) << t;
    EXPECT_EQ(t.substr(ext, extensions.size()), extensions);
    EXPECT_TRUE(Has(t, gl + std::string(block))) << t.substr(t.find("GL_MAX_TEXTURE_SIZE") - 2) << "\nwanted\n" << block;
    EXPECT_TRUE(Has(t, "0:----- finished R_Init -----\n|"));
    EXPECT_EQ(glConfig.numTextureUnits, 8);

    // A second start with the window up: no extension lines, the block again.
    StartTestRenderer();
    EXPECT_FALSE(Has(rts.transcript, "Initializing OpenGL extensions"));
    EXPECT_TRUE(Has(rts.transcript, gl + std::string(block)));

    ClearTranscript();
    // Shutdown with 0 removes the commands but keeps the window, so vidWidth stays 320; with 1 the
    // configuration is cleared and vidWidth becomes 0.
    re->Shutdown(0);
    EXPECT_EQ(Lines(rts.transcript).front(), "0:RE_Shutdown( 0 )\n");
    EXPECT_EQ(glConfig.vidWidth, 320);
    EXPECT_EQ(Cmd_Find("gfxinfo"), nullptr);
    re->Shutdown(1);
    EXPECT_EQ(glConfig.vidWidth, 0);
    // Brings the renderer up again for the tests that follow, and shows that the extension lines
    // return once the window has been closed.
    StartTestRenderer();
    EXPECT_TRUE(Has(rts.transcript, "Initializing OpenGL extensions"));
    EXPECT_NE(Cmd_Find("gfxinfo"), nullptr);
}

// Driver profiles through the recording wrapper: one row each.
TEST_F(RendererGL, DriverProfiles) {
    // One simulated driver and the line or fatal error it must lead to. A null string or a zero
    // pname leaves that part of the driver as it is.
    struct Row {
        const char *id;
        const char *extensions;   // null: the driver's own
        bool        nullExtensions;
        const char *hiddenName;
        uint32_t    pname;
        int         value;
        const char *allowExtensions;
        const char *expected;     // a printed line, or the fatal text after "fatal:"
    };
    // The two "longer name" rows check that extension names are matched whole.
    // GL_EXT_texture_env_addX contains the shorter name, so it must not count as a hit by itself,
    // and the search must go on past it to the real entry. Missing core or lock-array functions
    // are fatal, while missing program, VBO or FBO functions give a warning.
    static const Row rows[] = {
        {"core name missing", nullptr, false, "glFinish", 0, 0, "1", "fatal:Error resolving core OpenGL function 'glFinish'"},
        {"no extension text", nullptr, true, nullptr, 0, 0, "1",
         "fatal:OpenGL installation is broken. Please fix video drivers and/or restart your system"},
        {"longer name only", "GL_ARB_multitexture GL_EXT_texture_env_addX", false, nullptr, 0, 0, "1",
         "0:...GL_EXT_texture_env_add not found\n"},
        {"longer name first", "GL_EXT_texture_env_addX GL_EXT_texture_env_add", false, nullptr, 0, 0, "1",
         "0:...using GL_EXT_texture_env_add\n"},
        {"one ARB unit", nullptr, false, nullptr, 0x84E2, 1, "1", "0:...not using GL_ARB_multitexture, < 2 texture units\n"},
        {"extensions off", nullptr, false, nullptr, 0, 0, "0", "0:*** IGNORING OPENGL EXTENSIONS ***\n"},
        {"ARB program missing", nullptr, false, "glBindProgramARB", 0, 0, "1",
         "2:Error resolving ARB program function 'glBindProgramARB'\n"},
        {"VBO missing", nullptr, false, "glBufferDataARB", 0, 0, "1", "2:Error resolving VBO function 'glBufferDataARB'\n"},
        {"FBO missing", nullptr, false, "glBlitFramebuffer", 0, 0, "1", "2:Error resolving FBO function 'glBlitFramebuffer'\n"},
        {"lock arrays missing", nullptr, false, "glLockArraysEXT", 0, 0, "1", "fatal:bad getprocaddress"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.id);
        // The window has to close first, because names are looked up when it opens. The recorder
        // is then reset and set up for this row before the start below. After a fatal row this
        // call also ends a start that stopped halfway.
        re->Shutdown(1);
        Recorder_Reset();
        if (row.extensions)
            glRecorder.extensionsOverride = row.extensions;
        glRecorder.extensionsNull = row.nullExtensions;
        if (row.hiddenName)
            glRecorder.nullNames.push_back(row.hiddenName);
        if (row.pname)
            glRecorder.integerOverrides.push_back({row.pname, row.value});
        // Set in every row, so the "0" of one row does not carry over to the next.
        Cvar_Set("r_allowExtensions", row.allowExtensions);
        std::string fatal;
        bool raised = RaisesFatal([] { StartTestRenderer(); }, &fatal);
        // The prefix "fatal:" is six characters long; what follows it is the exact error text.
        if (!strncmp(row.expected, "fatal:", 6)) {
            EXPECT_TRUE(raised);
            EXPECT_EQ(fatal, row.expected + 6);
        } else {
            EXPECT_FALSE(raised) << fatal;
            // The added bar makes the match run to the end of the message, so a longer line with
            // the same start does not pass.
            EXPECT_TRUE(Has(rts.transcript, std::string(row.expected) + "|")) << rts.transcript;
        }
        if (!strcmp(row.id, "extensions off")) {
            // The unit count still follows the image-unit query; multitexture stays off.
            EXPECT_EQ(glConfig.numTextureUnits, 8);
            EXPECT_EQ(yglActiveTextureARB, nullptr);
            EXPECT_FALSE(R_MultitextureUsable());
        }
    }
    // Image units 16 and combined 32 give 8.
    re->Shutdown(1);
    Recorder_Reset();
    glRecorder.integerOverrides = {{0x8872, 16}, {0x8B4D, 32}};
    Cvar_Set("r_allowExtensions", "1");
    StartTestRenderer();
    EXPECT_EQ(glConfig.numTextureUnits, 8);
    // The overrides must be gone before the restart, or the later tests would run on the simulated
    // limits.
    Recorder_Reset();
    Restart();
}

TEST_F(RendererGL, CheckErrorsNamesTheError) {
    struct Row {
        uint32_t    error;
        const char *text;
    };
    // The first two codes have names of their own. 0x507 has none here and is printed in decimal:
    // 5 * 256 + 7 = 1287.
    static const Row rows[] = {{0x500, "GL_CheckErrors: GL_INVALID_ENUM"},
                               {0x505, "GL_CheckErrors: GL_OUT_OF_MEMORY"},
                               {0x507, "GL_CheckErrors: 1287"}};
    // Errors are fatal only while this cvar is 0; the second half of the test sets it to 1.
    Cvar_Set("r_ignoreGLErrors", "0");
    for (const Row &row : rows) {
        glRecorder.injectError = row.error;
        std::string fatal;
        EXPECT_TRUE(RaisesFatal([] { GL_CheckErrors(); }, &fatal));
        EXPECT_EQ(fatal, row.text);
    }
    // With errors ignored, the same injected code must pass without a fatal error, so this call
    // stands outside RaisesFatal.
    Cvar_Set("r_ignoreGLErrors", "1");
    glRecorder.injectError = 0x500;
    GL_CheckErrors();
}

TEST_F(RendererGL, WaveTablesAndValidation) {
    // A period has 1024 entries. The square wave changes sign at the half, between 511 and 512;
    // the sawtooth at entry i is i / 1024; the triangle peaks at a quarter, 256, and bottoms at
    // three quarters, 768.
    EXPECT_EQ(tr_squareTable[511], 1.0f);
    EXPECT_EQ(tr_squareTable[512], -1.0f);
    EXPECT_EQ(tr_sawToothTable[1023], 1023.0f / 1024);
    EXPECT_EQ(tr_triangleTable[256], 1.0f);
    EXPECT_EQ(tr_triangleTable[768], -1.0f);
    // A value out of range is replaced at once: 9 reads back as 4.
    Cvar_Set("r_bloom_blend_base", "9");
    EXPECT_EQ(Cvar_IntegerValue("r_bloom_blend_base"), 4);
}

// A 300x200 image: the power-of-two size and the exact mip chain.
TEST_F(RendererGL, UploadSizesAndMipChain) {
    // Every alpha byte is set to 255 so the image counts as opaque and is stored as 0x1907,
    // GL_RGB. With the fill value 200 left in alpha, the format in each expected line would
    // differ.
    std::vector<uint8_t> pixels(300 * 200 * 4, 200);
    for (size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255;
    struct Row {
        const char *id;
        const char *roundDown, *picmip;
        uint32_t    flags;
        std::vector<std::string> levels;
    };
    // Rounding down takes 300x200 to 256x128, rounding up to 512x256. Picmip 2 then halves twice,
    // 256x128 to 64x32. The mip chain halves both sides with a floor of 1, so 2x1 is followed by
    // 1x1, where it ends.
    const Row rows[] = {
        {"round down", "1", "0", IMAGE_MIPMAP,
         {"glTexImage2D(0, 0x1907, 256x128)", "glTexImage2D(1, 0x1907, 128x64)", "glTexImage2D(2, 0x1907, 64x32)",
          "glTexImage2D(3, 0x1907, 32x16)", "glTexImage2D(4, 0x1907, 16x8)", "glTexImage2D(5, 0x1907, 8x4)",
          "glTexImage2D(6, 0x1907, 4x2)", "glTexImage2D(7, 0x1907, 2x1)", "glTexImage2D(8, 0x1907, 1x1)"}},
        {"round up", "0", "0", 0, {"glTexImage2D(0, 0x1907, 512x256)"}},
        {"picmip 2", "1", "2", IMAGE_PICMIP, {"glTexImage2D(0, 0x1907, 64x32)"}},
        {"no scale", "1", "0", IMAGE_NO_SCALE, {"glTexImage2D(0, 0x1907, 300x200)"}},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.id);
        Cvar_Set("r_roundImagesDown", row.roundDown);
        Cvar_Set("r_picmip", row.picmip);
        // Cleared per row, because the whole list of uploads is compared, not just a part of it.
        glRecorder.calls.clear();
        glRecorder.recording = true;
        char name[32];
        snprintf(name, sizeof(name), "upload%d", n++);
        ImageRecord *image = R_CreateImage(name, pixels.data(), 300, 200, row.flags);
        glRecorder.recording = false;
        EXPECT_EQ(RecordedCalls("glTexImage2D"), row.levels);
        // The record keeps the source width, 300, whatever size was uploaded.
        EXPECT_EQ(image->width, 300u);
    }
    // 4x4 with mipmaps and picmip 3: one 1x1 level.
    Cvar_Set("r_picmip", "3");
    glRecorder.calls.clear();
    glRecorder.recording = true;
    R_CreateImage("tiny", pixels.data(), 4, 4, IMAGE_MIPMAP | IMAGE_PICMIP);
    glRecorder.recording = false;
    // Three halvings would take 4 to 0, so each side is held at 1. A 1x1 level has nothing below
    // it, so IMAGE_MIPMAP adds no further upload.
    EXPECT_EQ(RecordedCalls("glTexImage2D"), std::vector<std::string>{"glTexImage2D(0, 0x1907, 1x1)"});
    // Puts back the values other tests rely on: StartUpTranscript expects the line "picmip: 1".
    Cvar_Set("r_picmip", "1");
    Cvar_Set("r_roundImagesDown", "1");
}

TEST_F(RendererGL, InternalFormats) {
    std::vector<uint8_t> opaque(8 * 8 * 4, 255), alpha(8 * 8 * 4, 255);
    // Lowers the alpha of pixel 13 of 64 by one step, byte 4 * 13 + 3 = 55. A single value below
    // 255 must be enough to choose a format with alpha.
    alpha[4 * 13 + 3] = 254;
    struct Row {
        const char *bits;
        int         compression;
        uint32_t    flags;
        bool        hasAlpha;
        uint32_t    format;
    };
    // Bits "0" gives the unsized formats, 16 and 32 the sized ones. Compression 2 gives DXT1 and 1
    // the older S3TC format, unless IMAGE_NO_COMPRESSION is set. A lightmap stays GL_RGB even when
    // its pixels have alpha.
    const Row rows[] = {
        {"0", 0, 0, false, GL_RGB},      {"0", 0, 0, true, GL_RGBA},     {"16", 0, 0, false, GL_RGB5},
        {"16", 0, 0, true, GL_RGBA4},    {"32", 0, 0, false, GL_RGB8},   {"32", 0, 0, true, GL_RGBA8},
        {"0", 2, 0, false, GL_COMPRESSED_RGB_S3TC_DXT1_EXT},             {"0", 1, 0, false, GL_RGB4_S3TC},
        {"0", 2, IMAGE_NO_COMPRESSION, false, GL_RGB},                   {"0", 0, IMAGE_LIGHTMAP, true, GL_RGB},
    };
    // The rows write the compression mode straight into glConfig, so the value found at start-up
    // is kept and put back after the loop.
    int saved = glConfig.textureCompression;
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(n);
        Cvar_Set("r_texturebits", row.bits);
        glConfig.textureCompression = row.compression;
        char name[32];
        snprintf(name, sizeof(name), "format%d", n++);
        ImageRecord *image = R_CreateImage(name, row.hasAlpha ? alpha.data() : opaque.data(), 8, 8, row.flags);
        EXPECT_EQ(image->internalFormat, row.format);
    }
    glConfig.textureCompression = saved;
    Cvar_Set("r_texturebits", "0");
    GL_CheckErrors();
}

TEST_F(RendererGL, BuiltinsImageListAndTextureMode) {
    // Three hex digits give a colour. The default image is built at start-up, so the cvar takes
    // effect with the restart.
    Cvar_Set("r_defaultImage", "#f80");
    Restart();
    byte texel[4];
    EXPECT_EQ(tr_defaultImage->width, 16u);
    (void)texel;
    ClearTranscript();
    Cmd_ExecuteString("imagelist");
    std::vector<std::string> lines = Lines(rts.transcript);
    // Asserted, not just expected, because the lines below are read by index.
    ASSERT_GT(lines.size(), 5u);
    EXPECT_EQ(lines[0], "0:\n -n- --w-- --h-- type  -size- --name-------\n");
    // For the 16x16 default, 16 * 16 * 3 is 768 bytes and half as much again gives 1152. The 8x8
    // white image is listed at its plain 8 * 8 * 3 = 192.
    EXPECT_EQ(lines[1], "0:   0    16    16 RGB   1152b  *default\n");
    EXPECT_EQ(lines[2], "0:   1     8     8 RGB    192b  *white\n");
    // The count holds right after a restart, before a test has created images; adding or removing
    // a built-in image changes it.
    EXPECT_EQ(lines[lines.size() - 1], "0: 21 total images\n\n");
    ClearTranscript();
    R_SetTextureMode("GL_FOO");
    EXPECT_EQ(rts.transcript, "0:bad texture filter name 'GL_FOO'\n|");
    Cvar_Set("r_defaultImage", "#f80a");   // four digits: an image name, not found
    Restart();
    EXPECT_STREQ(tr_defaultImage->name, "*default");
    Cvar_Set("r_defaultImage", "");
    Restart();
}

namespace {

// Four coloured rectangles, one per quadrant (top left red, top right green,
// bottom left blue, bottom right white), on a black frame.
const uint8_t quadrantColours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// Bit 0 of q picks the column and bit 1 the row, so q = 2 is drawn at (0, h/2), bottom left, in
// blue. FinishFrame is also where waiting screenshots and video frames are taken, so tests queue a
// capture first and then call this.
void DrawQuadrants(ShaderHandle white) {
    re->BeginFrame(STEREO_CENTER);
    float w = (float)glConfig.vidWidth, h = (float)glConfig.vidHeight;
    for (int q = 0; q < 4; q++) {
        float rgba[4] = {quadrantColours[q][0] / 255.0f, quadrantColours[q][1] / 255.0f, quadrantColours[q][2] / 255.0f, 1};
        re->SetDrawColor(rgba);
        re->DrawShaderRect((q & 1) * w / 2, (q >> 1) * h / 2, w / 2, h / 2, 0, 0, 1, 1, white);
    }
    re->SetDrawColor(nullptr);
    re->FinishFrame(nullptr, nullptr);
}

// Expected colour of pixel (x, y) counted from the top left.
const uint8_t *QuadrantAt(int x, int y) {
    // Numbers the quadrants as DrawQuadrants does: in a 320x240 window, pixel (200, 10) gives 1 +
    // 0, green.
    int q = (x >= glConfig.vidWidth / 2 ? 1 : 0) + (y >= glConfig.vidHeight / 2 ? 2 : 0);
    return quadrantColours[q];
}

// The top byte is widened to unsigned before the shift, since a value of 128 or more shifted by 24
// would not fit a signed int.
uint32_t Le32(const std::vector<uint8_t> &b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24; }

// Pixels of a bottom-up B,G,R image, checked against the quadrants.
int CountWrongBGR(const std::vector<uint8_t> &file, size_t offset, int w, int h, int rowBytes) {
    int wrong = 0;
    for (int row = 0; row < h; row++)
        for (int x = 0; x < w; x++) {
            // rowBytes may be larger than w * 3, so the padding at the end of a row is stepped
            // over and not compared.
            const uint8_t *p = &file[offset + (size_t)row * rowBytes + x * 3];
            // Row 0 of the file is the bottom of the picture: with h = 240 it is checked as y =
            // 239, the blue and white half.
            const uint8_t *want = QuadrantAt(x, h - 1 - row);
            if (p[0] != want[2] || p[1] != want[1] || p[2] != want[0])
                wrong++;
        }
    return wrong;
}

void KeepShot(const char *name, const std::vector<uint8_t> &bytes) {
    // Copies are written only when the environment variable names a directory. It must exist
    // already; a file that can't be opened is passed over and does not fail the test.
    if (const char *dir = getenv("VORN_SHOT_DIR")) {
        std::ofstream f(std::string(dir) + "/" + name, std::ios::binary);
        f.write((const char *)bytes.data(), (std::streamsize)bytes.size());
    }
}

}  // namespace

TEST_F(RendererGL, ScreenshotsOfFourColours) {
    ShaderHandle white = re->RegisterShader2DNoMip("*white");
    ASSERT_GT(white, 0);
    DrawQuadrants(white);   // frame 1 takes no captures
    int w = glConfig.vidWidth, h = glConfig.vidHeight;
    std::vector<uint8_t> frame = ReadFrame(w, h);
    // ReadFrame returns R,G,B rows from the bottom up without padding. Red and blue are swapped in
    // a copy so that the checker for B,G,R files can be used, and the drawing is proven right
    // before the files are judged.
    EXPECT_EQ(CountWrongBGR([&] {
        std::vector<uint8_t> bgr(frame);
        for (size_t i = 0; i < bgr.size(); i += 3)
            std::swap(bgr[i], bgr[i + 2]);
        return bgr;
    }(), 0, w, h, w * 3), 0);

    ClearTranscript();
    // The commands only queue a capture; the files are written while the next DrawQuadrants
    // finishes its frame. A command without a name takes one from the clock, which is fixed in
    // these tests.
    Cmd_ExecuteString("screenshot t1");
    Cmd_ExecuteString("screenshot t2");   // the same format once per frame
    Cmd_ExecuteString("screenshotBMP");
    Cmd_ExecuteString("screenshotJPEG j1");
    DrawQuadrants(white);
    EXPECT_TRUE(Has(rts.transcript, "0:Wrote screenshots/t1.tga\n|"));
    EXPECT_FALSE(Has(rts.transcript, "t2.tga"));
    EXPECT_TRUE(Has(rts.transcript, "0:Wrote screenshots/shot-20240307-130405.bmp\n|"));
    EXPECT_TRUE(Has(rts.transcript, "0:Wrote screenshots/j1.jpg\n|"));

    std::vector<uint8_t> tga = ReadGameFile("screenshots/t1.tga");
    ASSERT_EQ(tga.size(), (size_t)w * h * 3 + 18);
    // Type 2 is uncompressed true colour. Width and height are stored low byte first, so 320
    // becomes 64, 1; then come 24 bits a pixel and a zero descriptor, meaning rows from the bottom
    // up.
    const uint8_t tgaHeader[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, (uint8_t)w, (uint8_t)(w >> 8), (uint8_t)h, (uint8_t)(h >> 8), 24, 0};
    EXPECT_EQ(memcmp(tga.data(), tgaHeader, 18), 0);
    EXPECT_EQ(CountWrongBGR(tga, 18, w, h, w * 3), 0);
    KeepShot("t1.tga", tga);

    std::vector<uint8_t> bmp = ReadGameFile("screenshots/shot-20240307-130405.bmp");
    // BMP rows are padded to a multiple of four bytes: a width of 318 gives 954 bytes, rounded up
    // to 956, while 320 gives 960 and needs none. The 54 bytes in front are a 14-byte file header
    // and a 40-byte info header.
    int bmpRow = (w * 3 + 3) & ~3;
    ASSERT_EQ(bmp.size(), (size_t)bmpRow * h + 54);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    // The fields read here are the file size at 2, the start of the pixels at 10, the info
    // header's size at 14, width and height at 18 and 22, planes and bits at 26 and 28, the pixel
    // bytes at 34 and the pixels per metre at 38 and 42. A positive height means rows from the
    // bottom up.
    EXPECT_EQ(Le32(bmp, 2), bmp.size());
    EXPECT_EQ(Le32(bmp, 10), 54u);
    EXPECT_EQ(Le32(bmp, 14), 40u);
    EXPECT_EQ(Le32(bmp, 18), (uint32_t)w);
    EXPECT_EQ(Le32(bmp, 22), (uint32_t)h);
    EXPECT_EQ(bmp[26] | bmp[27] << 8, 1);
    EXPECT_EQ(bmp[28] | bmp[29] << 8, 24);
    EXPECT_EQ(Le32(bmp, 34), (uint32_t)bmpRow * h);
    EXPECT_EQ(Le32(bmp, 38), 3780u);
    EXPECT_EQ(Le32(bmp, 42), 3780u);
    EXPECT_EQ(CountWrongBGR(bmp, 54, w, h, bmpRow), 0);
    KeepShot("shot.bmp", bmp);

    // The JPEG through libjpeg directly, not through the renderer's reader.
    std::vector<uint8_t> jpg = ReadGameFile("screenshots/j1.jpg");
    ASSERT_GT(jpg.size(), 100u);
    EXPECT_EQ(jpg[0], 0xFF);
    EXPECT_EQ(jpg[1], 0xD8);
    KeepShot("j1.jpg", jpg);
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    // The error handler has to be in place before jpeg_create_decompress, which may already report
    // through it. The standard handler exits the process on a broken file, so such a file ends the
    // whole run.
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpg.data(), (unsigned long)jpg.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    EXPECT_EQ((int)cinfo.output_width, w);
    EXPECT_EQ((int)cinfo.output_height, h);
    // The output width and component count are valid only after jpeg_start_decompress.
    std::vector<uint8_t> row(cinfo.output_width * cinfo.output_components);
    int far = 0;
    while (cinfo.output_scanline < cinfo.output_height) {
        // Read before jpeg_read_scanlines, which moves the counter on to the next row.
        int y = (int)cinfo.output_scanline;
        JSAMPROW p = row.data();
        jpeg_read_scanlines(&cinfo, &p, 1);
        // Away from the edges between quadrants, within 8 of the colour.
        for (int x = 4; x < w - 4; x++) {
            // JPEG is lossy and smears the sharp borders between the colours, so a band around
            // both middle lines is left out: with w = 320, columns 153 to 167.
            if (abs(x - w / 2) < 8 || abs(y - h / 2) < 8)
                continue;
            const uint8_t *want = QuadrantAt(x, y);
            for (int c = 0; c < 3; c++)
                if (abs(row[x * 3 + c] - want[c]) > 8)
                    far++;
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    EXPECT_EQ(far, 0);

    // Silent, the clipboard, the numbered names and the path rule.
    ClearTranscript();
    // The two commands use different formats, so both can be served by the one frame drawn below.
    Cmd_ExecuteString("screenshotBMP clipboard");
    Cmd_ExecuteString("screenshot silent");
    DrawQuadrants(white);
    EXPECT_FALSE(Has(rts.transcript, "Wrote"));
    // The clipboard gets the bitmap without the 14-byte file header, so it starts directly with
    // the info header's size, 40.
    ASSERT_EQ(rts.clipboard.size(), (size_t)bmpRow * h + 40);
    EXPECT_EQ(Le32(rts.clipboard, 0), 40u);
    // Silent drops the message but still writes the file.
    EXPECT_EQ(ReadGameFile("screenshots/shot-20240307-130405.tga").size(), (size_t)w * h * 3 + 18);
    // The clock has not moved, so the name is already taken by the silent shot, and "-1" is added
    // instead of overwriting it.
    Cmd_ExecuteString("screenshot");
    DrawQuadrants(white);
    EXPECT_TRUE(Has(rts.transcript, "0:Wrote screenshots/shot-20240307-130405-1.tga\n|"));
    ClearTranscript();
    // Refused as soon as the command runs; no frame is drawn before the warning is checked. The
    // name would lead out of the screenshots directory.
    Cmd_ExecuteString("screenshot ../../escape");
    EXPECT_EQ(rts.transcript, "2:WARNING: bad screenshot name \"../../escape\"\n|");
    rts.minimized = 1;
    ClearTranscript();
    Cmd_ExecuteString("screenshot");
    EXPECT_EQ(rts.transcript, "2:WARNING: unable to take screenshot when minimized because FBO is not available/enabled.\n|");
    rts.minimized = 0;
}

// Minimized frames run nothing unless a capture waits; skipped frames likewise.
TEST_F(RendererGL, MinimizedAndSkippedFrames) {
    ShaderHandle white = re->RegisterShader2DNoMip("*white");
    rts.minimized = 1;
    glRecorder.recording = true;
    // Start at -1 so the checks below can tell that FinishFrame filled in both times even though
    // nothing was drawn.
    int front = -1, back = -1;
    re->BeginFrame(STEREO_CENTER);
    re->DrawShaderRect(0, 0, 10, 10, 0, 0, 1, 1, white);
    re->FinishFrame(&front, &back);
    EXPECT_TRUE(RecordedCalls("glDrawElements").empty());
    EXPECT_GE(front, 0);
    EXPECT_GE(back, 0);
    rts.minimized = 0;
    re->BeginFrame(STEREO_CENTER);
    re->DrawShaderRect(0, 0, 10, 10, 0, 0, 1, 1, white);
    // Called after the rectangle is queued, so it has to discard drawing that is already in the
    // list.
    re->SkipBackEndFrame();
    re->FinishFrame(nullptr, nullptr);
    EXPECT_TRUE(RecordedCalls("glDrawElements").empty());
    // A normal frame as the counter-check. The recorder has run since the start of the test, so
    // exactly one draw here also means that neither earlier frame issued any.
    re->BeginFrame(STEREO_CENTER);
    re->DrawShaderRect(0, 0, 10, 10, 0, 0, 1, 1, white);
    re->FinishFrame(nullptr, nullptr);
    EXPECT_EQ(RecordedCalls("glDrawElements").size(), 1u);
}

// Stereo, anaglyph and draw-buffer records as the GL sees them.
TEST_F(RendererGL, StereoAndAnaglyphFrames) {
    std::string fatal;
    // Asking for the left eye without stereo or anaglyph is fatal, and the message carries the
    // enum's value, 1. FinishFrame afterwards ends the frame that was broken off.
    EXPECT_TRUE(RaisesFatal([] { re->BeginFrame(STEREO_LEFT); }, &fatal));
    EXPECT_EQ(fatal, "RE_BeginFrame: Stereo is disabled, but stereoFrame was 1");
    re->FinishFrame(nullptr, nullptr);
    struct Row {
        int         mode;
        const char *left;
        const char *right;
    };
    // The two colour masks of a row complement each other, and alpha is written for both eyes.
    // Mode -3 is a negative mode and gives red to the right eye, as mode 9 does.
    static const Row rows[] = {{1, "glColorMask(1,0,0,1)", "glColorMask(0,1,1,1)"},
                               {4, "glColorMask(0,1,0,1)", "glColorMask(1,0,1,1)"},
                               {9, "glColorMask(0,1,1,1)", "glColorMask(1,0,0,1)"},
                               {-3, "glColorMask(0,1,1,1)", "glColorMask(1,0,0,1)"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.mode);
        Cvar_SetInteger("r_anaglyphMode", row.mode);
        re->BeginFrame(STEREO_LEFT);
        // Cleared after BeginFrame, so the lists hold just what FinishFrame sends to GL when it
        // runs the queued commands.
        glRecorder.calls.clear();
        glRecorder.recording = true;
        re->FinishFrame(nullptr, nullptr);
        // The left eye comes first and selects the back buffer, 0x405.
        EXPECT_EQ(RecordedCalls("glDrawBuffer"), std::vector<std::string>{"glDrawBuffer(0x405)"});
        EXPECT_EQ(RecordedCalls("glColorMask"), std::vector<std::string>{row.left});
        glRecorder.recording = false;
        re->BeginFrame(STEREO_RIGHT);
        glRecorder.calls.clear();
        glRecorder.recording = true;
        re->FinishFrame(nullptr, nullptr);
        // For the right eye only depth, 0x100, is cleared. Clearing colour or choosing the buffer
        // again would break the left eye's picture, which has to stay for the two to mix.
        EXPECT_EQ(RecordedCalls("glClear"), std::vector<std::string>{"glClear(0x100)"});
        EXPECT_EQ(RecordedCalls("glColorMask"), std::vector<std::string>{row.right});
        EXPECT_TRUE(RecordedCalls("glDrawBuffer").empty());
        glRecorder.recording = false;
    }
    Cvar_Set("r_anaglyphMode", "0");
    // Lower case must be accepted as well: gl_front selects 0x404. The cvar is set back at the end
    // so later frames go to the back buffer.
    Cvar_Set("r_drawBuffer", "gl_front");
    re->BeginFrame(STEREO_CENTER);
    glRecorder.calls.clear();
    glRecorder.recording = true;
    re->FinishFrame(nullptr, nullptr);
    EXPECT_EQ(RecordedCalls("glDrawBuffer"), std::vector<std::string>{"glDrawBuffer(0x404)"});
    Cvar_Set("r_drawBuffer", "GL_BACK");
}

TEST_F(RendererGL, CommandListFillsAndStillSwaps) {
    ShaderHandle white = re->RegisterShader2DNoMip("*white");
    re->BeginFrame(STEREO_CENTER);
    int queued = 0;
    // Asking for 0 bytes tests whether there is room for another command. The limit of 100000 ends
    // the loop if the list should fail to fill, and the check on the space used then fails.
    while (R_ReserveCommandSpace(0) && queued < 100000) {
        re->DrawShaderRect(0, 0, 1, 1, 0, 0, 1, 1, white);
        queued++;
    }
    EXPECT_GT(queued, 5000);
    // When the loop stops, fewer than 60 bytes are left before MAX_RENDER_COMMANDS.
    EXPECT_EQ(backEndData->commands.used + 12 + 48 > MAX_RENDER_COMMANDS, true);
    re->FinishFrame(nullptr, nullptr);
    // A used count of 0 shows that the full list was still run and emptied, so the next frame
    // starts with all its space.
    EXPECT_EQ(backEndData->commands.used, 0);
}

// A textured quad of a generated TGA reads back its colours; 2D colours clamp.
TEST_F(RendererGL, TexturedQuadOfATga) {
    // The 18 header bytes stay zero except for type 2, width 4, height 4 and 24 bits. The zero
    // descriptor means rows from the bottom up, so the first eight pixels are the lower half.
    std::vector<uint8_t> file(18 + 4 * 4 * 3, 0);
    file[2] = 2;
    file[12] = 4;
    file[14] = 4;
    file[16] = 24;
    // Bottom-up in the file: the lower two rows yellow, the upper two cyan.
    for (int i = 0; i < 16; i++) {
        uint8_t *p = &file[18 + i * 3];
        bool lower = i < 8;
        p[0] = lower ? 0 : 255;      // B
        p[1] = 255;                  // G
        p[2] = lower ? 255 : 0;      // R
    }
    WriteGameFile("textures/test/quad.tga", file);
    ShaderHandle shader = re->RegisterShader2DNoMip("textures/test/quad");
    ASSERT_GT(shader, 0);
    re->BeginFrame(STEREO_CENTER);
    float over[4] = {1.5f, 1.5f, 1.5f, 1.0f};   // clamped to white
    re->SetDrawColor(over);
    re->DrawShaderRect(0, 0, (float)glConfig.vidWidth, (float)glConfig.vidHeight, 0, 0, 1, 1, shader);
    re->FinishFrame(nullptr, nullptr);
    int w = glConfig.vidWidth, h = glConfig.vidHeight;
    std::vector<uint8_t> frame = ReadFrame(w, h);
    // Frame rows count from the bottom, so row h - 10 lies near the top of the window. Both
    // samples are taken ten pixels in from the edges, away from the border and from the blend in
    // the middle.
    const uint8_t *top = &frame[((size_t)(h - 10) * w + 10) * 3];     // top of the picture: cyan
    const uint8_t *bottom = &frame[((size_t)10 * w + w - 10) * 3];    // bottom: yellow
    EXPECT_EQ(top[0], 0);
    EXPECT_EQ(top[1], 255);
    EXPECT_EQ(top[2], 255);
    EXPECT_EQ(bottom[0], 255);
    EXPECT_EQ(bottom[1], 255);
    EXPECT_EQ(bottom[2], 0);
}

TEST_F(RendererGL, StretchRawShowsTheFrame) {
    // Red holds the column and green the row, so a pixel read back tells which texel it came from;
    // the constant blue is checked in the centre.
    std::vector<uint8_t> raw(256 * 256 * 4);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++) {
            uint8_t *p = &raw[(y * 256 + x) * 4];
            p[0] = (uint8_t)x;
            p[1] = (uint8_t)y;
            p[2] = 64;
            p[3] = 255;
        }
    int w = glConfig.vidWidth, h = glConfig.vidHeight;
    re->BeginFrame(STEREO_CENTER);
    glRecorder.recording = true;
    // The last argument says whether the data has changed. The first call creates the texture, the
    // second uploads nothing, and the third replaces the pixels at the same size. That gives one
    // glTexImage2D and one glTexSubImage2D, both made during the calls and not in FinishFrame.
    re->DrawStretchRaw(0, 0, w, h, 256, 256, raw.data(), 0, 1);
    re->DrawStretchRaw(0, 0, w, h, 256, 256, raw.data(), 0, 0);
    re->DrawStretchRaw(0, 0, w, h, 256, 256, raw.data(), 0, 1);
    glRecorder.recording = false;
    re->FinishFrame(nullptr, nullptr);
    EXPECT_EQ(RecordedCalls("glTexImage2D"), std::vector<std::string>{"glTexImage2D(0, 0x1907, 256x256)"});
    EXPECT_EQ(RecordedCalls("glTexSubImage2D").size(), 1u);
    std::vector<uint8_t> frame = ReadFrame(w, h);
    // The top left of the window shows texel (0, 0), the bottom right (255, 255).
    const uint8_t *topLeft = &frame[((size_t)(h - 1) * w) * 3];
    // Row 0 is the bottom of the window, so its last pixel is the bottom right corner. Stretching
    // filters between texels, hence the margin of 2 in the checks.
    const uint8_t *bottomRight = &frame[(size_t)(w - 1) * 3];
    EXPECT_LE(topLeft[0], 2);
    EXPECT_LE(topLeft[1], 2);
    EXPECT_GE(bottomRight[0], 253);
    EXPECT_GE(bottomRight[1], 253);
    EXPECT_NEAR(frame[((size_t)(h / 2) * w + w / 2) * 3 + 2], 64, 1);
    // 320 is not a power of two, so the call must drop. FinishFrame afterwards ends the frame,
    // which the failed call left open.
    EXPECT_TRUE(RaisesDrop([&] { re->DrawStretchRaw(0, 0, w, h, 320, 256, raw.data(), 0, 1); }));
    EXPECT_STREQ(Com_LastErrorText(), "Draw_StretchRaw: size not a power of 2: 320 by 256");
    re->FinishFrame(nullptr, nullptr);
}

TEST_F(RendererGL, VideoFramesRawAndMotionJpeg) {
    ShaderHandle white = re->RegisterShader2DNoMip("*white");
    int w = glConfig.vidWidth, h = glConfig.vidHeight;
    // The capture buffer has four bytes a pixel and 15 to spare; the encode buffer has rows padded
    // to a multiple of four. Both must outlive DrawQuadrants, because the request only queues the
    // capture.
    std::vector<uint8_t> capture((size_t)w * h * 4 + 15), encode((size_t)((w * 3 + 3) & ~3) * h);
    re->RequestVideoFrame(w, h, capture.data(), encode.data(), 0);
    DrawQuadrants(white);
    ASSERT_EQ(rts.videoFrame.size(), (size_t)((w * 3 + 3) & ~3) * h);
    EXPECT_EQ(CountWrongBGR(rts.videoFrame, 0, w, h, (w * 3 + 3) & ~3), 0);
    // The last argument now asks for JPEG. The size varies with the picture, so only a minimum
    // length and the start marker FF D8 are checked.
    re->RequestVideoFrame(w, h, capture.data(), encode.data(), 1);
    DrawQuadrants(white);
    ASSERT_GT(rts.videoFrame.size(), 100u);
    EXPECT_EQ(rts.videoFrame[0], 0xFF);
    EXPECT_EQ(rts.videoFrame[1], 0xD8);
}

namespace {

// Builds a glyph file in memory. scaleTag goes into xSkip, so a test can tell from a loaded font
// which file it came from. A size below that of the structure cuts the file short; a larger one
// leaves zeros at the end.
std::vector<uint8_t> FontFile(int scaleTag, size_t size = sizeof(FontGlyphSet)) {
    std::vector<uint8_t> bytes(size, 0);
    FontGlyphSet set;
    memset(&set, 0, sizeof(set));
    for (int i = 0; i < GLYPHS_PER_FONT; i++) {
        set.glyphs[i].height = 10 + i % 3;
        set.glyphs[i].xSkip = scaleTag;
        // A stale handle, which loading must replace with that of the registered shader.
        set.glyphs[i].glyph = 12345;
        memset(set.glyphs[i].shaderName, 'x', sizeof(set.glyphs[i].shaderName));   // not terminated
        memcpy(set.glyphs[i].shaderName, "*white", 6);
    }
    set.glyphScale = 0.5f;
    memcpy(bytes.data(), &set, std::min(size, sizeof(set)));
    return bytes;
}

}  // namespace

TEST_F(RendererGL, FontsFromGlyphFiles) {
    WriteGameFile("fonts/fontImage_12.dat", FontFile(12));
    // One byte short of a whole glyph set, so it has to be refused.
    WriteGameFile("fonts/fontImage_13.dat", FontFile(13, sizeof(FontGlyphSet) - 1));
    for (int size : {20, 21, 22, 23, 24})
        WriteGameFile(("fonts/fontImage_" + std::to_string(size) + ".dat").c_str(), FontFile(size));
    FontGlyphSet a, b;
    // The pattern shows which bytes RegisterFont wrote and which it left alone.
    memset(&a, 0x55, sizeof(a));
    // Size 0 is served as 12. The font name given does not matter here: the file is picked by
    // size, and its path becomes the name in the result.
    re->RegisterFont("anything", 0, &a);
    EXPECT_STREQ(a.name, "fonts/fontImage_12.dat");
    EXPECT_EQ(a.glyphs[65].xSkip, 12);
    EXPECT_EQ(a.glyphScale, 0.5f);
    // The file's shader name has no terminator, so the loader has to set the last byte to zero
    // itself before using the name.
    EXPECT_EQ(a.glyphs[65].shaderName[31], '\0');
    EXPECT_NE(a.glyphs[65].glyph, 12345);
    re->RegisterFont("other", 12, &b);
    // Another name with the same size gives the same font, byte for byte.
    EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
    memset(&b, 0x55, sizeof(b));
    ClearTranscript();
    re->RegisterFont("short", 13, &b);
    EXPECT_EQ(rts.transcript, "2:RE_RegisterFont: FreeType code not available\n|");
    // A refused file leaves the caller's structure untouched, so the pattern is still there.
    EXPECT_EQ(b.glyphs[0].height, 0x55555555);
    ClearTranscript();
    re->RegisterFont(nullptr, 12, &b);
    EXPECT_EQ(rts.transcript, "0:RE_RegisterFont: called with empty name\n|");
    // With size 12 these five make six cached fonts, which fills the cache. Size 13 failed and
    // takes no place, so size 25 below is the first to be turned away although its file is good.
    for (int size : {20, 21, 22, 23, 24})
        re->RegisterFont("f", size, &b);
    ClearTranscript();
    WriteGameFile("fonts/fontImage_25.dat", FontFile(25));
    re->RegisterFont("f", 25, &b);
    EXPECT_EQ(rts.transcript, "2:RE_RegisterFont: Too many fonts registered already.\n|");
    // A size already cached is served even with the cache full.
    re->RegisterFont("f", 12, &b);
    EXPECT_EQ(b.glyphs[65].xSkip, 12);
}

// Hardware gamma through the platform's ramp, and the ramp arithmetic.
TEST(Gamma, RampsArePureFunctions) {
    uint8_t identity[256], full[256];
    for (int i = 0; i < 256; i++) {
        identity[i] = (uint8_t)i;
        full[i] = 255;
    }
    uint16_t ramp[3][256];
    GLW_BuildGammaRamp(identity, identity, identity, ramp);
    // Each value is multiplied by 257, which spreads 0 to 255 over the full 16 bits: 127 * 257 =
    // 32639 and 200 * 257 = 51400.
    EXPECT_EQ(ramp[0][127], 32639);
    EXPECT_EQ(ramp[1][200], 51400);
    EXPECT_EQ(ramp[2][255], 65535);
    // An all-bright table meets a limit in the lower half: entry i may reach (128 + i) * 256, so
    // entry 0 gets 0x8000 and entry 126 gets 0xFE00. Entry 127 is held at 0xFE00 too, and from 128
    // on the full 0xFFFF is allowed.
    GLW_BuildGammaRamp(full, full, full, ramp);
    EXPECT_EQ(ramp[0][0], 0x8000);
    EXPECT_EQ(ramp[0][1], 0x8100);
    EXPECT_EQ(ramp[0][126], 0xFE00);
    EXPECT_EQ(ramp[0][127], 0xFE00);
    EXPECT_EQ(ramp[0][128], 0xFFFF);
    for (int i = 1; i < 256; i++)
        EXPECT_GE(ramp[0][i], ramp[0][i - 1]);
    uint16_t device[3][256];
    for (int c = 0; c < 3; c++)
        for (int i = 0; i < 256; i++)
            device[c][i] = (uint16_t)(i * 257);
    EXPECT_TRUE(GLW_GammaRampUsable(device));
    EXPECT_FALSE(GLW_GammaRampSuspicious(device));
    // Only the second channel is changed: it now starts at 0xFF00, just under its end at 0xFFFF.
    // One such channel is enough to refuse the whole ramp.
    device[1][0] = 0xFF00;
    EXPECT_FALSE(GLW_GammaRampUsable(device));
    // The straight ramp has 181 * 257 = 0xB5B5 here, far below the value written.
    device[0][181] = 0xFF10;
    EXPECT_TRUE(GLW_GammaRampSuspicious(device));
}

namespace {

std::vector<uint8_t> ReadFixture(const std::string &path) {
    // Binary mode keeps the bytes as they are on Windows too. A file that can't be opened gives an
    // empty vector, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Cells of the drawn text (16 pixels tall, one a texel row) that disagree with the
// font's bitmap: a font pixel is pw pixels wide; rows 1 to 6 are two pixels tall, the
// top and descender rows one, with a blank row above and below. Each pixel's centre
// is sampled: lit above 200, dark below 56.
int WrongCells(const std::vector<uint8_t> &frame, int w, int h, const std::string &text, int left, int top,
               int pw, const std::vector<std::string> (&glyphs)[256]) {
    // Must wrap exactly as the drawing code does. At a width of 320, 16-pixel cells give 20 to a
    // row and 8-pixel cells 40.
    int wrong = 0, perRow = (w - left) / (8 * pw);
    for (size_t i = 0; i < text.size(); i++) {
        const std::vector<std::string> &glyph = glyphs[(unsigned char)text[i]];
        int cx = left + (int)(i % perRow) * 8 * pw, cy = top + (int)(i / perRow) * 16;
        bool bad = false;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 8 * pw; x++) {
                // The frame is stored from the bottom up, so the row is turned round. Green alone
                // is enough, because the text is white on black.
                uint8_t v = frame[((size_t)(h - 1 - (cy + y)) * w + cx + x) * 3 + 1];
                // Pixel row 1 shows font row 0 and pixel row 14 font row 7; in between, two pixel
                // rows share one, so 2 and 3 show row 1 and 12 and 13 show row 6. Rows 0 and 15
                // are taken as blank by the next line.
                int row = y == 1 ? 0 : y == 14 ? 7 : y / 2;
                bool lit = y > 0 && y < 15 && glyph[row][x / pw] == '#';
                // Values from 56 to 199 are wrong for lit and dark pixels alike, so a blurred
                // glyph fails.
                if (lit ? v < 200 : v > 55)
                    bad = true;
            }
        // Adds 1 for a cell, however many of its pixels are wrong.
        wrong += bad;
    }
    return wrong;
}

}  // namespace

// The client's character sheet from our font generator: every printable character
// drawn at 16 x 16 and at the console's 8 x 16 shows exactly its glyph.
TEST_F(RendererGL, ConsoleFontDrawsItsGlyphs) {
    const std::string dir = VORN_FONT_FIXTURES;
    // The images and the script must be in the game directory before the restart below, which is
    // when the new script is picked up.
    for (const char *name : {"gfx/2d/bigchars.tga", "gfx/2d/console.tga", "scripts/gfx2d.shader"})
        WriteGameFile(name, ReadFixture(dir + "/" + name));
    std::vector<std::string> glyphs[256];
    std::ifstream list(dir + "/glyphs.txt");
    std::string text;
    // Each entry is a character code followed by eight words, one for each font row, with '#' for
    // a lit pixel. Codes must stay below 256, the size of the array. Only 32 to 126 go into the
    // drawn text, which gives the 95 characters asserted below.
    for (int code; list >> code;) {
        glyphs[code].resize(8);
        for (std::string &row : glyphs[code])
            list >> row;
        if (code >= 32 && code < 127)
            text += (char)code;
    }
    ASSERT_EQ(text.size(), 95u);
    Cvar_Set("r_picmip", "1");   // the default, which the script's nopicmip overrides
    Restart();
    ShaderHandle chars = re->RegisterShader2D("gfx/2d/bigchars");
    ASSERT_GT(chars, 0);
    EXPECT_GT(re->RegisterShader2D("white"), 0);
    EXPECT_GT(re->RegisterShader2D("console"), 0);
    int w = glConfig.vidWidth, h = glConfig.vidHeight;
    // The layout needs this much room: 95 characters at 20 to a row take five rows, 80 pixels,
    // above the second block at 112, and that block's three rows of 40 end at 160.
    ASSERT_GE(w, 320);
    ASSERT_GE(h, 240);
    const float black[4] = {0, 0, 0, 1};
    re->BeginFrame(STEREO_CENTER);
    re->SetDrawColor(black);
    // Dark pixels are checked as well as lit ones, so the window is painted black first. The null
    // colour that follows returns to white for the glyphs.
    re->DrawShaderRect(0, 0, (float)w, (float)h, 0, 0, 1, 1, re->RegisterShader2DNoMip("*white"));
    re->SetDrawColor(nullptr);
    auto draw = [&](int left, int top, int cw, int ch) {
        int perRow = (w - left) / cw;
        for (size_t i = 0; i < text.size(); i++) {
            int c = (unsigned char)text[i];
            // The sheet is a grid of 16 by 16 characters: the low four bits of the code give the
            // column, the high four the row. 'A', code 65, is column 1 and row 4, at s = 0.0625
            // and t = 0.25.
            float s = (float)(c & 15) * 0.0625f, t = (float)(c >> 4) * 0.0625f;
            re->DrawShaderRect((float)(left + (int)(i % perRow) * cw), (float)(top + (int)(i / perRow) * ch),
                               (float)cw, (float)ch, s, t, s + 0.0625f, t + 0.0625f, chars);
        }
    };
    draw(0, 0, 16, 16);
    draw(0, 112, 8, 16);
    re->FinishFrame(nullptr, nullptr);
    std::vector<uint8_t> frame = ReadFrame(w, h);
    // The origins and the pixel width, 2 for 16-pixel cells and 1 for 8-pixel cells, must match
    // the two draw calls above.
    EXPECT_EQ(WrongCells(frame, w, h, text, 0, 0, 2, glyphs), 0);
    EXPECT_EQ(WrongCells(frame, w, h, text, 0, 112, 1, glyphs), 0);
}
