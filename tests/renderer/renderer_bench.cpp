// Decode rates of the readers against zlib and libjpeg called directly on the
// same images, and the frame time of 1000 2D draws against an empty frame.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "renderer/images/img_local.h"
#include "tests/bench_median.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

// Reads a whole image into memory. A file that cannot be opened gives an empty vector, because the
// iterators of a failed stream meet at once; main relies on this to find missing images.
std::vector<uint8_t> Fixture(const char *name) {
    std::ifstream f(std::string(VORN_RENDERER_IMAGES) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

typedef void (*Decoder)(const char *, const byte *, int, ImageDecodeResult *);

void BM_Reader(benchmark::State &state, Decoder Decode, const char *file) {
    // Binds the import table before ri.Free is used below. Registration is not started for the
    // readers.
    TestRenderer();
    std::vector<uint8_t> data = Fixture(file);
    for (auto _ : state) {
        ImageDecodeResult result;
        // Cleared every round, so that the null test on pixels cannot see the freed pointer of the
        // round before.
        memset(&result, 0, sizeof(result));
        Decode(file, data.data(), (int)data.size(), &result);
        if (!result.pixels)
            state.SkipWithError("no pixels");
        else
            ri.Free(result.pixels);
    }
    // The rate counts decoded RGBA bytes, 512 * 512 * 4 = 1048576 per round. The zlib and libjpeg
    // benchmarks count the same number although they write fewer bytes, so the rates compare image
    // for image.
    state.SetBytesProcessed(state.iterations() * 512 * 512 * 4);
}

// zlib alone over the same PNG's IDAT data (one chunk in this fixture).
void BM_ZlibInflate(benchmark::State &state) {
    std::vector<uint8_t> png = Fixture("bench.png");
    // IHDR takes 4 length, 4 type, 13 data and 4 checksum bytes, so the next chunk starts at 33.
    // That chunk has to be the IDAT.
    size_t at = 8 + 25;   // signature and IHDR
    uint32_t length = (uint32_t)png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    const uint8_t *idat = &png[at + 8];
    // Each inflated row is a filter byte and 512 RGB pixels: 1537 * 512 = 786944 bytes.
    std::vector<uint8_t> out((512 * 3 + 1) * 512);
    for (auto _ : state) {
        // uncompress reads the capacity from size and overwrites it with the length written, so it
        // is set again each round.
        uLongf size = (uLongf)out.size();
        if (uncompress(out.data(), &size, idat, length) != Z_OK)
            state.SkipWithError("inflate failed");
    }
    state.SetBytesProcessed(state.iterations() * 512 * 512 * 4);
}

void BM_LibjpegDecode(benchmark::State &state) {
    std::vector<uint8_t> jpg = Fixture("bench.jpg");
    std::vector<uint8_t> out(512 * 512 * 3);
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr error;
        cinfo.err = jpeg_std_error(&error);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, jpg.data(), (unsigned long)jpg.size());
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            // jpeg_read_scanlines advances output_scanline, which both ends the loop and places
            // the next row: row 2 starts at byte 2 * 1536 = 3072.
            JSAMPROW row = out.data() + cinfo.output_scanline * 512 * 3;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
    }
    state.SetBytesProcessed(state.iterations() * 512 * 512 * 4);
}

void BM_Frame(benchmark::State &state) {
    // The library may call this function several times while it settles the iteration count; the
    // static starts registration on the first call only.
    static bool started = [] {
        StartTestRenderer();
        return true;
    }();
    (void)started;
    const RendererExportTable *re = TestRenderer();
    ShaderHandle white = re->RegisterShader2DNoMip("*white");
    int draws = (int)state.range(0);
    for (auto _ : state) {
        re->BeginFrame(STEREO_CENTER);
        for (int i = 0; i < draws; i++) {
            // Bits 0 and 1 of i switch red and green, so four colours take turns: draw 3 gives (1,
            // 1, 1, 0.5).
            float rgba[4] = {(i & 1) * 1.0f, (i & 2) * 0.5f, 1, 0.5f};
            re->SetDrawColor(rgba);
            // Thirty columns 10 apart and rows 7 apart, so the 9 x 6 rectangles never overlap.
            // Draw 999 lands in column 9, row 33, at (90, 231), and ends at y 237, within the
            // fixture's default height of 240.
            re->DrawShaderRect((float)(i % 30) * 10, (float)(i / 30) * 7, 9, 6, 0, 0, 1, 1, white);
        }
        re->FinishFrame(nullptr, nullptr);
    }
    state.counters["draws"] = draws;
}

}  // namespace

BENCHMARK_CAPTURE(BM_Reader, png, R_DecodePNGMemory, "bench.png");
BENCHMARK(BM_ZlibInflate);
BENCHMARK_CAPTURE(BM_Reader, jpeg, R_DecodeJPGMemory, "bench.jpg");
BENCHMARK(BM_LibjpegDecode);
BENCHMARK_CAPTURE(BM_Reader, tga, R_DecodeTGAMemory, "bench.tga");
BENCHMARK_CAPTURE(BM_Reader, bmp, R_DecodeBMPMemory, "bench.bmp");
BENCHMARK_CAPTURE(BM_Reader, pcx, R_DecodePCXMemory, "bench.pcx");
// The baseline: an empty frame; then 1000 rectangles.
BENCHMARK(BM_Frame)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // Checked before anything runs, since BM_ZlibInflate indexes into the PNG without a length
    // test.
    for (const char *file : {"bench.png", "bench.jpg", "bench.tga", "bench.bmp", "bench.pcx"}) {
        if (Fixture(file).empty()) {
            fprintf(stderr, "renderer_bench: %s/%s is missing (build renderer_images)\n", VORN_RENDERER_IMAGES, file);
            return 1;
        }
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the registered ones: a capture adds "/png", an Arg adds "/1000".
    reporter.PrintRatio("PNG reader / zlib inflate of its data", "BM_Reader/png", "BM_ZlibInflate");
    reporter.PrintRatio("JPEG reader / libjpeg alone", "BM_Reader/jpeg", "BM_LibjpegDecode");
    reporter.PrintRatio("frame of 1000 draws / empty frame", "BM_Frame/1000", "BM_Frame/0");
    benchmark::Shutdown();
    return reporter.ExitCode();
}
