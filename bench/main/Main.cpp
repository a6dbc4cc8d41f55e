// The `main` of the batched benchmark programs: a child mode a source registered, or the benchmarks.
#include <benchmark/benchmark.h>

#include "../Hooks.h"

int main(int argc, char** argv) {
    for (const auto& mode : benchsupport::childModes())
        if (std::optional<int> status = mode(argc, argv)) return *status;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& hook : benchsupport::afterRunHooks()) hook();
    benchmark::Shutdown();
    return 0;
}
