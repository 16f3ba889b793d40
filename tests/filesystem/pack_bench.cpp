// Reading every member of a large generated pack through the file system,
// next to plain zlib raw inflate of the same compressed streams held in
// memory. "vs_zlib" is the time of a full pack read over the time of the
// baseline, both measured in this run.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <vector>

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
double baselineSeconds;
std::vector<unsigned char> scratch(kMemberSize);

void Setup() {
    if (!members.empty())
        return;
    StartEngine();
    char tmpl[] = "/tmp/vorn-fs-bench-XXXXXX";
    baseDir = mkdtemp(tmpl);
    std::string src = getenv("VORN_SOURCE_DIR") ? getenv("VORN_SOURCE_DIR") : ".";
    std::string json = "{\"members\":[";
    for (int i = 0; i < kMembers; i++)
        json += (i ? "," : "") + std::string("{\"name\":\"data/m") + std::to_string(i) + ".bin\",\"size\":" +
                std::to_string(kMemberSize) + "}";
    json += "]}";
    system(("mkdir -p '" + baseDir + "/basek4' && echo '// bench' > '" + baseDir + "/basek4/default.cfg'").c_str());
    FILE *p = popen(("python3 '" + src + "/tools/mkpack.py' '" + baseDir + "/basek4/big.pk3' --json -").c_str(), "w");
    fwrite(json.data(), 1, json.size(), p);
    pclose(p);
    Cvar_Set("fs_basepath", baseDir.c_str());
    Cvar_Set("fs_homepath", baseDir.c_str());
    FS_Startup(0);

    // The same compressed streams, straight from the archive, for the baseline.
    ZipArchive *z = Zip_Open((baseDir + "/basek4/big.pk3").c_str());
    int err = Zip_GoToFirstFile(z);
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
        fread(m.deflated.data(), 1, m.deflated.size(), z->stream);
        Zip_CloseCurrentFile(z);
        members.push_back(std::move(m));
        err = Zip_GoToNextFile(z);
    }
    Zip_Close(z);
}

void InflateAll() {
    for (const Member &m : members) {
        z_stream s = {};
        inflateInit2(&s, -MAX_WBITS);
        s.next_in = (Bytef *)m.deflated.data();
        s.avail_in = (uInt)m.deflated.size();
        s.next_out = scratch.data();
        s.avail_out = (uInt)scratch.size();
        inflate(&s, Z_FINISH);
        inflateEnd(&s);
        benchmark::DoNotOptimize(scratch.data());
    }
}

void ReadAllThroughFileSystem() {
    for (const Member &m : members) {
        FileHandle f;
        int len = FS_FOpenFileRead(m.name.c_str(), &f, true);
        if (len != (int)m.size || FS_Read(scratch.data(), len, f) != len)
            abort();
        FS_CloseFile(f);
        benchmark::DoNotOptimize(scratch.data());
    }
}

void BM_ZlibInflateBaseline(benchmark::State &state) {
    Setup();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        InflateAll();
    baselineSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                      (double)state.iterations();
    state.SetBytesProcessed(state.iterations() * (int64_t)kMembers * kMemberSize);
}

void BM_PackReadEveryMember(benchmark::State &state) {
    Setup();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        ReadAllThroughFileSystem();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                     (double)state.iterations();
    state.SetBytesProcessed(state.iterations() * (int64_t)kMembers * kMemberSize);
    if (baselineSeconds > 0)
        state.counters["vs_zlib"] = seconds / baselineSeconds;
}

BENCHMARK(BM_ZlibInflateBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackReadEveryMember)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
