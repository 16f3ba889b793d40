// Ratio lines of the benchmark programs come from medians. Under
// --benchmark_repetitions every repetition is reported and then the aggregates
// (mean, median, stddev, cv); a reporter that kept the last row of a name would
// print a ratio of coefficients of variation. A run that stopped with an error
// marks the whole program failed: a figure without it would mean nothing.
#pragma once

#include <benchmark/benchmark.h>

#include <stdio.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

class MedianReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.error_occurred) {
                failed_ = true;
                continue;
            }
            double seconds = r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median") {
                    medians_[r.run_name.str()] = seconds;
                }
            } else {
                samples_[r.run_name.str()].push_back(seconds);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // CPU seconds per iteration of the named run (as registered, without an
    // aggregate suffix), the median of its repetitions; 0 when it did not run.
    double Median(const std::string &name) const {
        auto m = medians_.find(name);
        if (m != medians_.end()) {
            return m->second;
        }
        auto s = samples_.find(name);
        if (s == samples_.end() || s->second.empty()) {
            return 0;
        }
        std::vector<double> v = s->second;
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    // "text: ratio" of two runs' medians, when both ran.
    void PrintRatio(const char *text, const std::string &numerator, const std::string &denominator) const {
        double a = Median(numerator), b = Median(denominator);
        if (a > 0 && b > 0)
            printf("%s: %.2f\n", text, a / b);
    }

    // Non-zero when any run reported an error: main returns it.
    int ExitCode() const { return failed_ ? 1 : 0; }

  private:
    bool                                       failed_ = false;
    std::map<std::string, double>              medians_;
    std::map<std::string, std::vector<double>> samples_;
};
