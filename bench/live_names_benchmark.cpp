// What KOLBEX_MAP adds to a report: one patch of the example synth (examples/), its cutoff
// changed, compared and named by its map, against the same report without the map.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/live_names.h"
#include "compare/transmission_comparator.h"

namespace {

// Builds a message of 71 bytes: 5 of header, 64 of data (10 of name, 12 of parameters, the rest
// zero), the checksum and F7. Two results differ in the cutoff and the checksum.
std::vector<unsigned char> Patch(unsigned char cutoff) {
    std::vector<unsigned char> m = {0xF0, 0x7D, 0x10, 0x01, 0x20};
    const char* name = "Warm Pad  ";
    m.insert(m.end(), name, name + 10);
    const unsigned char params[] = {cutoff, 0x10, 0x30, 0x05, 0x40, 0x60,
                                    0x20,   0x18, 0x00, 0x40, 0x08, 0x64};
    m.insert(m.end(), params, params + sizeof params);
    m.resize(5 + 64, 0);
    unsigned sum = 0;
    for (size_t i = 5; i < m.size(); ++i)
        sum += m[i];
    // The data sum plus this byte is a multiple of 128. The outer % turns 128 into 0 when the sum
    // is one already.
    m.push_back(static_cast<unsigned char>((128 - sum % 128) % 128));
    m.push_back(0xF7);
    return m;
}

// range(0): 1 with the map, 0 without.
void BM_PatchReport(benchmark::State& state) {
    FILE* sink = std::fopen("/dev/null", "w");
    auto comparator = std::make_unique<TransmissionComparator>(5, sink);
    auto names = std::make_unique<LiveNames>();
    std::string reason;
    // The map is read before the timed loop, so its parsing is not measured.
    if (state.range(0) != 0 &&
        !ReadLiveMap(*names, KOLBEX_SOURCE_DIR "/examples/maps/example-synth.toml", reason)) {
        state.SkipWithError(reason.c_str());
        return;
    }
    const std::vector<unsigned char> dumps[2] = {Patch(0x40), Patch(0x52)};
    int k = 0;
    for (auto _ : state) {
        // The index flips between 1 and 0, so each message after the first differs from the one
        // before it.
        const std::vector<unsigned char>& d = dumps[k ^= 1];
        if (state.range(0) != 0)
            AcceptNamed(*names, *comparator, d.data(), static_cast<int>(d.size()));
        else
            comparator->Accept(d.data(), static_cast<int>(d.size()));
        std::fflush(sink);
    }
    std::fclose(sink);
}

}  // namespace

BENCHMARK(BM_PatchReport)->Arg(0)->Arg(1)->ArgName("map")->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
