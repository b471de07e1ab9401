// What saving costs the watch loop per reported transmission: the copy handed to the saving
// thread and the look for failure lines. The disk work itself is the saving thread's, here
// on a real directory at the same time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/dump_saver.h"

namespace {

std::filesystem::path g_dir;

DumpSaver& Saver() {
    static DumpSaver* saver = [] {
        auto* started = new DumpSaver;
        std::string reason;
        if (!StartDumpSaver(*started, g_dir.c_str(), reason))
            std::abort();
        return started;
    }();
    return *saver;
}

bool QueueEmpty(DumpSaver& saver) {
    std::lock_guard<std::mutex> guard(saver.lock);
    return saver.pieces.empty();
}

// range(0): the transmission's size; a whole dump each time, as a bank arrives.
void BM_SaveTransmission(benchmark::State& state) {
    DumpSaver& saver = Saver();
    std::vector<unsigned char> dump(static_cast<size_t>(state.range(0)), 0x11);
    dump.front() = 0xF0;
    dump.back() = 0xF7;
    for (auto _ : state) {
        SaveTransmission(saver, dump.data(), DWORD(dump.size()), dump.size() == 65536);
        PrintSaveFailures(saver);
    }
    // The next run starts with the saver idle, as after a quiet moment.
    while (!QueueEmpty(saver))
        usleep(1000);
}

}  // namespace

// A bank of 256 each time: as many files as a burst makes, not millions.
BENCHMARK(BM_SaveTransmission)
    ->Arg(200)
    ->Arg(65536)
    ->ArgName("bytes")
    ->Iterations(256)
    ->Repetitions(5)
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    g_dir =
        std::filesystem::temp_directory_path() / ("kolbex-save-bench-" + std::to_string(getpid()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(g_dir);
}
