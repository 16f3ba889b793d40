// Reading every member of a large generated pack through the file system,
// next to plain zlib raw inflate of the same compressed streams held in
// memory. The ratio printed at the end is the CPU time of a full pack read over
// that of the baseline, medians of the same run. The pack is written in the
// build; without it, or with other members than expected, nothing is measured.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench_median.h"
#include "core/engine_fixture.h"
#include "filesystem/fs_local.h"

namespace {

constexpr int kMembers = 48;
constexpr int kMemberSize = 512 * 1024;

struct Member {
    std::string name;
    std::vector<unsigned char> deflated;
    uint32_t size;
};

std::vector<Member> members;
std::string baseDir;
std::vector<unsigned char> scratch(kMemberSize);

bool InflateMember(const Member &m) {
    z_stream s = {};
    inflateInit2(&s, -MAX_WBITS);
    s.next_in = (Bytef *)m.deflated.data();
    s.avail_in = (uInt)m.deflated.size();
    s.next_out = scratch.data();
    s.avail_out = (uInt)scratch.size();
    int status = inflate(&s, Z_FINISH);
    inflateEnd(&s);
    benchmark::DoNotOptimize(scratch.data());
    return status == Z_STREAM_END && s.total_out == m.size;
}

bool ReadThroughFileSystem(const Member &m) {
    FileHandle f;
    int len = FS_FOpenFileRead(m.name.c_str(), &f, true);
    if (len != (int)m.size)
        return false;
    bool whole = FS_Read(scratch.data(), len, f) == len;
    FS_CloseFile(f);
    benchmark::DoNotOptimize(scratch.data());
    return whole;
}

// Exits with a message when the pack is missing or not the one the build wrote.
void Setup() {
    StartEngine();
    FILE *pack = fopen(VORN_FS_BENCH_PACK, "rb");
    if (!pack) {
        fprintf(stderr, "fs_pack_bench: the pack %s is missing (build the fs_bench_pack target)\n", VORN_FS_BENCH_PACK);
        exit(1);
    }
    char tmpl[] = "/tmp/vorn-fs-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        fprintf(stderr, "fs_pack_bench: no folder for the installation in /tmp\n");
        exit(1);
    }
    baseDir = tmpl;
    atexit([] {
        if (FS_Initialized())
            FS_Shutdown(true);
        std::error_code ec;
        std::filesystem::remove_all(baseDir, ec);
    });
    std::string game = baseDir + "/basek4";
    std::string copy = game + "/big.pk3";
    FILE *out = nullptr;
    if (system(("mkdir -p '" + game + "' && echo '// bench' > '" + game + "/default.cfg'").c_str()) == 0)
        out = fopen(copy.c_str(), "wb");
    if (!out) {
        fprintf(stderr, "fs_pack_bench: cannot write %s\n", copy.c_str());
        exit(1);
    }
    static char chunk[1 << 16];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pack)) > 0)
        fwrite(chunk, 1, n, out);
    fclose(pack);
    if (fclose(out) != 0) {
        fprintf(stderr, "fs_pack_bench: cannot write %s\n", copy.c_str());
        exit(1);
    }
    Cvar_Set("fs_basepath", baseDir.c_str());
    Cvar_Set("fs_homepath", baseDir.c_str());
    FS_Startup(0);

    // The same compressed streams, straight from the archive, for the baseline.
    ZipArchive *z = Zip_Open(copy.c_str());
    int err = z ? Zip_GoToFirstFile(z) : ZIP_ERRNO;
    while (err == ZIP_OK) {
        ZipFileInfo info;
        char name[256];
        Zip_GetCurrentFileInfo(z, &info, name, sizeof(name), NULL, 0, NULL, 0);
        Member m;
        m.name = name;
        m.size = info.uncompressedSize;
        m.deflated.resize(info.compressedSize);
        Zip_OpenCurrentFile(z);
        fseek(z->stream, (long)(z->bytesBefore + z->curFileOffsetLocalHeader + 30 + info.nameLength +
                                (Zip_GetLocalExtra(z, NULL, 0))), SEEK_SET);
        size_t got = fread(m.deflated.data(), 1, m.deflated.size(), z->stream);
        Zip_CloseCurrentFile(z);
        if (got != m.deflated.size() || info.compressionMethod != 8 || m.size != (uint32_t)kMemberSize)
            break;
        members.push_back(std::move(m));
        err = Zip_GoToNextFile(z);
    }
    if (z)
        Zip_Close(z);
    if ((int)members.size() != kMembers) {
        fprintf(stderr, "fs_pack_bench: %s holds %d usable members, not %d deflated ones of %d bytes\n",
                VORN_FS_BENCH_PACK, (int)members.size(), kMembers, kMemberSize);
        exit(1);
    }
    // Both readers must give every byte before either is timed.
    for (const Member &m : members) {
        if (!InflateMember(m) || !ReadThroughFileSystem(m)) {
            fprintf(stderr, "fs_pack_bench: member %s does not read back whole\n", m.name.c_str());
            exit(1);
        }
    }
}

void BM_ZlibInflateBaseline(benchmark::State &state) {
    for (auto _ : state)
        for (const Member &m : members)
            InflateMember(m);
    state.SetBytesProcessed(state.iterations() * (int64_t)kMembers * kMemberSize);
}

void BM_PackReadEveryMember(benchmark::State &state) {
    for (auto _ : state)
        for (const Member &m : members)
            if (!ReadThroughFileSystem(m)) {
                state.SkipWithError("a member did not read back whole");
                return;
            }
    state.SetBytesProcessed(state.iterations() * (int64_t)kMembers * kMemberSize);
}

BENCHMARK(BM_ZlibInflateBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackReadEveryMember)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    Setup();
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("pack read of every member / zlib inflate of the same streams", "BM_PackReadEveryMember",
                        "BM_ZlibInflateBaseline");
    benchmark::Shutdown();
    return reporter.ExitCode();
}
