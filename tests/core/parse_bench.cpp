// Tokenising a 1 MB shader-like script, against a plain blank-splitting loop over
// the same text as the baseline: the interesting figure is the ratio.
#include "core/parse.h"

#include <benchmark/benchmark.h>
#include <stdio.h>

#include <string>

#include "../bench_median.h"

// The text is built once and then kept, so all three benchmarks read the same bytes, and each
// fetches it before its timing loop starts.
static const std::string &Script() {
    static std::string text;
    if (text.empty()) {
        // The size is tested before each append, so the text ends on a whole block, at or a little
        // above 1048576 bytes.
        for (int i = 0; text.size() < (1u << 20); i++) {
            text += "textures/base/wall" + std::to_string(i) + "\n{\n\t// stage comment\n\tsurfaceparm nomarks\n"
                    "\t{\n\t\tmap $lightmap\n\t\trgbGen identity\n\t\ttcMod scroll 0.5 \"-0.25\"\n\t}\n"
                    "\t/* block\n comment */\n}\n";
        }
    }
    return text;
}

static void Baseline_SplitBlanks(benchmark::State &state) {
    const std::string &text = Script();
    for (auto _ : state) {
        int tokens = 0;
        const char *p = text.c_str();
        while (*p) {
            // Without the cast, bytes from 0x80 up would be negative where char is signed and
            // would pass for blanks.
            while (*p && (unsigned char)*p <= ' ')
                p++;
            if (!*p)
                break;
            // The terminator is not above ' ', so this loop stops on it without a test of its own.
            while ((unsigned char)*p > ' ')
                p++;
            tokens++;
        }
        // Keeps the count in use, so that the compiler cannot drop the loop being timed.
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}
BENCHMARK(Baseline_SplitBlanks);

static void Parse_TokenizeScript(benchmark::State &state) {
    const std::string &text = Script();
    for (auto _ : state) {
        int tokens = 0;
        const char *p = text.c_str();
        // Com_ParseToken makes the cursor null when it finds no further token, and that last call
        // is counted too.
        while (p) {
            Com_ParseToken(&p);
            tokens++;
        }
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}
BENCHMARK(Parse_TokenizeScript);

static void Parse_ComplexTokenizeScript(benchmark::State &state) {
    const std::string &text = Script();
    for (auto _ : state) {
        int tokens = 0;
        const char *p = text.c_str();
        // This tokenizer leaves its cursor on the terminator, so a null test would never end the
        // loop. The type is only valid after a call, hence do-while.
        do {
            Com_ParseComplexToken(&p, true);
            tokens++;
        } while (com_tokenType != TT_END_OF_TEXT);
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}
BENCHMARK(Parse_ComplexTokenizeScript);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("Com_ParseToken / blank splitting", "Parse_TokenizeScript", "Baseline_SplitBlanks");
    reporter.PrintRatio("Com_ParseComplexToken / blank splitting", "Parse_ComplexTokenizeScript",
                        "Baseline_SplitBlanks");
    benchmark::Shutdown();
    return reporter.ExitCode();
}
