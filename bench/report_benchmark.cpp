// Time of one full comparison report for the largest transmission, written to a null stream.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "compare/transmission_comparator.h"

namespace {

// range(0): one byte in every range(0) bytes changed; 0 changes none.
void BM_FullReport(benchmark::State& state) {
    FILE* sink = std::fopen("/dev/null", "w");
    auto comparator = std::make_unique<TransmissionComparator>(0, sink);
    std::vector<unsigned char> before(SYSEX_BUFFER_SIZE), after(SYSEX_BUFFER_SIZE);
    for (size_t i = 0; i < before.size(); ++i) {
        before[i] = after[i] = static_cast<unsigned char>(i & 0x7F);
        if (state.range(0) != 0 && i % static_cast<size_t>(state.range(0)) == 0) {
            after[i] ^= 0x40;
        }
    }
    for (auto _ : state) {
        comparator->Accept(before.data(), SYSEX_BUFFER_SIZE);
        comparator->Accept(after.data(), SYSEX_BUFFER_SIZE);
        comparator->referenceLength = 0;
        std::fflush(sink);
    }
    std::fclose(sink);
}

}  // namespace

BENCHMARK(BM_FullReport)->Arg(1)->Arg(100)->Arg(0)->ArgName("every")->Unit(benchmark::kMillisecond);
