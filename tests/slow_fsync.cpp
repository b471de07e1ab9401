// A slow disk for test builds of the program: linked with -Wl,--wrap=fsync, every fsync
// first waits KOLBEX_TEST_FSYNC_MS milliseconds (none when unset).
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern "C" int __real_fsync(int fd);

extern "C" int __wrap_fsync(int fd) {
    static const int delay = [] {
        const char* ms = std::getenv("KOLBEX_TEST_FSYNC_MS");
        return ms != nullptr ? std::atoi(ms) : 0;
    }();
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return __real_fsync(fd);
}
