// Runs the benchmarks and prints, for every benchmark "X" that has a floor "X_floor"
// measured in the same run, the ratio of the two times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            // In nanoseconds, whatever unit each benchmark prints in.
            const double ns = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            // With repetitions (--benchmark_repetitions, best interleaved) the median stands.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                times_[run.run_name.str()] = ns;
                medians_.insert(run.run_name.str());
            } else if (run.run_type == Run::RT_Iteration && !medians_.count(run.benchmark_name())) {
                times_[run.benchmark_name()] = ns;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, time] : times_) {
            const std::string floor = floor_name(name);
            if (floor.empty()) continue;
            const auto it = times_.find(floor);
            if (it == times_.end() || it->second <= 0) continue;
            std::printf("ratio %-40s %10.1f ns / floor %10.1f ns = %6.2f\n", name.c_str(), time, it->second,
                        time / it->second);
        }
    }

private:
    // "BM_Find/arg" pairs with "BM_Find_floor/arg".
    static std::string floor_name(const std::string& name) {
        if (name.find("_floor") != std::string::npos) return {};
        const auto slash = name.find('/');
        if (slash == std::string::npos) return name + "_floor";
        return name.substr(0, slash) + "_floor" + name.substr(slash);
    }
    std::map<std::string, double> times_;
    std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
