// Every generated image (tools/mkimage.py) decodes to the generator's pixels, and
// every malformed one fails with its message, its drop text or silently.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "renderer/images/img_local.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

std::string ImageDir() { return VORN_RENDERER_IMAGES; }

// A file that cannot be opened gives an empty vector, not an error, so callers notice it only
// through a size or decode check.
std::vector<uint8_t> ReadHostFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Replaces every occurrence, resuming after the inserted text so that a replacement containing the
// pattern is not expanded again. The pattern must not be empty: an empty one matches at every
// position and the loop would not end.
std::string Replace(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The meaning of detail depends on outcome: "width height tolerance" for ok, the exact drop
// message for drop, and otherwise the expected transcript text, with "-" for none.
struct Case {
    std::string id, file, outcome, detail;
};

// Each line holds four tab-separated columns, and a missing column stays an empty string. A list
// that cannot be opened yields no cases, which the caller has to rule out.
std::vector<Case> LoadCases() {
    std::vector<Case> cases;
    std::ifstream f(ImageDir() + "/cases.txt");
    std::string line;
    while (std::getline(f, line)) {
        std::stringstream s(line);
        Case c;
        std::getline(s, c.id, '\t');
        std::getline(s, c.file, '\t');
        std::getline(s, c.outcome, '\t');
        std::getline(s, c.detail, '\t');
        cases.push_back(c);
    }
    return cases;
}

typedef void (*Decoder)(const char *, const byte *, int, ImageDecodeResult *);

// Picks by the text after the last dot, case-sensitively. Whatever is not matched, including a
// name without a dot, goes to the BMP decoder.
Decoder DecoderFor(const std::string &file) {
    std::string ext = file.substr(file.rfind('.') + 1);
    if (ext == "png")
        return R_DecodePNGMemory;
    if (ext == "tga")
        return R_DecodeTGAMemory;
    if (ext == "jpg")
        return R_DecodeJPGMemory;
    if (ext == "pcx")
        return R_DecodePCXMemory;
    return R_DecodeBMPMemory;
}

}  // namespace

TEST(ImageReaders, EveryGeneratedImageDecodesOrFailsAsExpected) {
    TestRenderer();
    std::vector<Case> cases = LoadCases();
    // Without this an unreadable list would make the loop run zero times and the test pass.
    ASSERT_GT(cases.size(), 80u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        std::vector<uint8_t> data = ReadHostFile(ImageDir() + "/" + c.file);
        // The bytes come from memory, so this name serves only as the label that replaces {name}
        // in the expected messages.
        std::string name = "textures/test/" + c.file;
        ImageDecodeResult result;
        // Start with null pixels and an empty drop message, since the checks below read both
        // whatever the decoder has set.
        memset(&result, 0, sizeof(result));
        ClearTranscript();
        DecoderFor(c.file)(name.c_str(), data.data(), (int)data.size(), &result);
        if (c.outcome == "ok") {
            int w, h, tolerance;
            ASSERT_EQ(sscanf(c.detail.c_str(), "%d %d %d", &w, &h, &tolerance), 3);
            ASSERT_TRUE(result.pixels) << rts.transcript << result.dropMessage;
            EXPECT_EQ(result.width, w);
            EXPECT_EQ(result.height, h);
            std::vector<uint8_t> expected = ReadHostFile(ImageDir() + "/" + c.id + ".rgba");
            // The reference is four bytes per pixel. Stopping on a size mismatch also keeps the
            // loop below from indexing past the decoded pixels.
            ASSERT_EQ(expected.size(), (size_t)w * h * 4);
            int worst = 0;
            for (size_t i = 0; i < expected.size(); i++)
                worst = std::max(worst, abs((int)expected[i] - (int)result.pixels[i]));
            // The largest single channel difference counts, not an average, so one byte that is
            // too far off fails the case.
            EXPECT_LE(worst, tolerance);
            ri.Free(result.pixels);
            continue;
        }
        EXPECT_FALSE(result.pixels);
        // The expectation above does not stop the test, so an unexpected buffer is still released
        // here.
        if (result.pixels)
            ri.Free(result.pixels);
        if (c.outcome == "drop") {
            EXPECT_EQ(result.dropMessage, Replace(c.detail, "{name}", name));
        } else {
            EXPECT_EQ(result.dropMessage[0], '\0');
            // The list spells a line break as a backslash and an n, turned into a real one here.
            // The final "|" closes a transcript entry.
            std::string expected = c.detail == "-" ? "" : Replace(Replace(c.detail, "{name}", name), "\\n", "\n") + "|";
            EXPECT_EQ(rts.transcript, expected);
        }
    }
}

// The file readers release the file before a drop error leaves, and a missing
// file is no pixels, not an error.
TEST(ImageReaders, FileReadersDropAfterReleasingTheFile) {
    TestRenderer();
    std::vector<uint8_t> data = ReadHostFile(ImageDir() + "/tga_truncated.tga");
    WriteGameFile("textures/test/cut.tga", data);
    int before = Hunk_MemoryRemaining();
    byte *pixels = nullptr;
    // Starting from -1 means the zero width expected at the end has to be written by a loader.
    int w = -1, h = -1;
    EXPECT_TRUE(RaisesDrop([&] { LoadTGA("textures/test/cut.tga", &pixels, &w, &h); }));
    EXPECT_STREQ(Com_LastErrorText(), "LoadTGA: file truncated (textures/test/cut.tga)");
    EXPECT_EQ(Hunk_MemoryRemaining(), before);
    EXPECT_FALSE(RaisesDrop([&] { LoadTGA("textures/test/missing.tga", &pixels, &w, &h); }));
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(w, 0);
}

// The loader table: a given extension is tried first; a missing file falls back
// along the table and says so at developer level; an unknown extension is kept.
TEST(ImageReaders, ExtensionFallbackFollowsTheLoaderTable) {
    TestRenderer();
    WriteGameFile("textures/fall/only.jpg", ReadHostFile(ImageDir() + "/jpeg_rgb.jpg"));
    // The inner dot makes "name" look like an extension, though it belongs to the file's base
    // name.
    WriteGameFile("textures/fall/odd.name.bmp", ReadHostFile(ImageDir() + "/bmp_24.bmp"));
    Cvar_Set("developer", "1");
    byte *pixels;
    int w, h;
    ClearTranscript();
    R_LoadImageData("textures/fall/only", &pixels, &w, &h);
    ASSERT_TRUE(pixels);
    ri.Free(pixels);
    // No extension was requested, so finding the jpg is not a substitution and prints nothing.
    EXPECT_EQ(rts.printed, "");
    R_LoadImageData("textures/fall/only.tga", &pixels, &w, &h);
    ASSERT_TRUE(pixels);
    ri.Free(pixels);
    // The transcript was last cleared before the first load, so this also proves that the two
    // loads together made just one entry.
    EXPECT_EQ(rts.transcript, "1:^3WARNING: textures/fall/only.tga not present, using textures/fall/only.jpg instead\n|");
    ClearTranscript();
    R_LoadImageData("textures/fall/odd.name", &pixels, &w, &h);
    ASSERT_TRUE(pixels);
    // The width identifies the picture as the bmp stored under the dotted name.
    EXPECT_EQ(w, 7);
    ri.Free(pixels);
    Cvar_Set("developer", "0");
}

// JPEG written by the encoder (rows bottom-up, padded) reads back close.
TEST(ImageReaders, JpegRoundTrip) {
    TestRenderer();
    // The stride is 40 * 3 + 3 = 123 bytes.
    const int w = 40, h = 24, padding = 3, stride = w * 3 + padding;
    // The filler stays in the padding bytes, so an encoder that took them for pixels would shift
    // the colours of later rows.
    std::vector<uint8_t> image((size_t)stride * h, 0xEE);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *p = &image[(size_t)y * stride + x * 3];
            // The gradients peak at 39 * 6 = 234 and 23 * 10 = 230, so neither wraps around in a
            // byte and leaves a hard edge.
            p[0] = (uint8_t)(x * 6);
            p[1] = (uint8_t)(y * 10);
            p[2] = 128;
        }
    std::vector<uint8_t> out(65536);
    int size = CompressJPEGToBuffer(out.data(), (int)out.size(), 95, w, h, image.data(), padding);
    ASSERT_GT(size, 100);
    ImageDecodeResult result;
    memset(&result, 0, sizeof(result));
    R_DecodeJPGMemory("round.jpg", out.data(), size, &result);
    ASSERT_TRUE(result.pixels);
    int worst = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++) {
                // Stored bottom-up: output row y is stored row h - 1 - y.
                int want = image[(size_t)(h - 1 - y) * stride + x * 3 + c];
                // The decoded rows are tightly packed at four bytes per pixel, while the source
                // has three plus padding. Output row 0 is compared with stored row 23.
                worst = std::max(worst, abs(want - result.pixels[(y * w + x) * 4 + c]));
            }
    EXPECT_LE(worst, 8);
    ri.Free(result.pixels);
    // Too small an output buffer: no bytes, a warning, and the program goes on.
    ClearTranscript();
    // Only the stated size is small; the vector behind it still has its full 65536 bytes.
    EXPECT_EQ(CompressJPEGToBuffer(out.data(), 200, 95, w, h, image.data(), padding), 0);
    EXPECT_NE(rts.printed.find("Output buffer for encoded JPEG image has insufficient size of 200 bytes"), std::string::npos);
}
