// Prints the runs as usual and remembers the median real and CPU time of
// each benchmark, so that a program can print its ratios against the
// baseline measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace kxbench {

class MedianReporter : public benchmark::ConsoleReporter {
public:
    // By the benchmark's name, with "/" and its arguments when it has any
    // ("ReadNone", "TransferAtCapacity/1000").
    std::map<std::string, double> real;
    std::map<std::string, double> cpu;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
                continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty())
                name += "/" + run.run_name.args;
            real[name] = run.GetAdjustedRealTime();
            cpu[name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace kxbench
