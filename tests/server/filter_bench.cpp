// A ban check against 10,000 top-level address rules (every connect and userinfo
// change runs one), against the baseline of comparing the client's address with the
// same 10,000 texts directly. The ratio is printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../bench_median.h"
#include "core/sys.h"
#include "server_fixture.h"

namespace {

constexpr int RULES = 10000;
const char *const kUserinfo = "\\name\\^1Some^7One\\ip\\192.0.2.77\\rate\\25000\\snaps\\40\\cl_guid\\ABCDEF";
std::vector<std::string> addresses;
NetAddress from;

std::string Address(int i) { return "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256); }

void StartBench() {
    static bool started;
    if (started)
        return;
    started = true;
    ServerTestStart();
    std::string text;
    for (int i = 0; i < RULES; i++) {
        addresses.push_back(Address(i));
        text += "ip \"" + addresses.back() + "\" drop\n";
    }
    std::string path = FS_MakeOSPath(FS_GetHomePath(), FS_GetCurrentGameDir(), "bench_filter.txt");
    FS_CreatePath(path.c_str());
    FILE *f = Sys_OpenFile(path.c_str(), "wb");
    if (!f) {
        fprintf(stderr, "server_filter_bench: cannot write %s\n", path.c_str());
        exit(1);
    }
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    // Without its rules the check returns at once and measures nothing.
    if (!SV_FilterReadFile(path.c_str())) {
        fprintf(stderr, "server_filter_bench: the rules did not load\n");
        exit(1);
    }
    from.type = NA_IP;
    const char *named = "\\name\\x\\ip\\10.0.0.5";
    if (!SV_FilterCheck(named, &from)[0]) {
        fprintf(stderr, "server_filter_bench: a client the rules name was not dropped\n");
        exit(1);
    }
}

void BM_FilterCheck(benchmark::State &state) {
    StartBench();
    for (auto _ : state)
        benchmark::DoNotOptimize(SV_FilterCheck(kUserinfo, &from));
}

void BM_DirectComparisons(benchmark::State &state) {
    StartBench();
    for (auto _ : state) {
        const char *ip = Info_ValueForKey(kUserinfo, "ip");
        int found = 0;
        for (const std::string &a : addresses)
            found += !Y_stricmp(ip, a.c_str());
        benchmark::DoNotOptimize(found);
    }
}

BENCHMARK(BM_DirectComparisons);
BENCHMARK(BM_FilterCheck);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    StartBench();
    // The check must pass this client, or it stopped early and measures nothing.
    printf("check of a client no rule names: \"%s\"\n", SV_FilterCheck(kUserinfo, &from));
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double check = reporter.Median("BM_FilterCheck"), direct = reporter.Median("BM_DirectComparisons");
    if (check > 0 && direct > 0)
        printf("filter check / direct comparisons: %.2fx the time\n", check / direct);
    benchmark::Shutdown();
    return reporter.ExitCode();
}
