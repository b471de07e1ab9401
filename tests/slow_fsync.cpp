// A slow disk for test builds of the program: linked with -Wl,--wrap=fsync, every fsync
// first waits KOLBEX_TEST_FSYNC_MS milliseconds (none when unset), or what a test set.
#include "slow_fsync.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

extern "C" int __real_fsync(int fd);

namespace {

std::atomic<int>& Delay() {
    static std::atomic<int> delay = [] {
        const char* ms = std::getenv("KOLBEX_TEST_FSYNC_MS");
        return ms != nullptr ? std::atoi(ms) : 0;
    }();
    return delay;
}

}  // namespace

void SetTestFsyncDelay(int milliseconds) {
    Delay() = milliseconds;
}

extern "C" int __wrap_fsync(int fd) {
    int delay = Delay();
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return __real_fsync(fd);
}
