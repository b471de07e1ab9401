#include "app/watch_loop.h"

#include <atomic>
#include <cstdio>

#include "common/constants.h"
#include "common/output.h"

bool WatchStep(MidiInPort& port, TransmissionComparator& comparator) {
    // Pairs with the platform's release of the done bit: the count and the bytes are whole.
    DWORD flags = std::atomic_ref<DWORD>(port.header.dwFlags).load(std::memory_order_acquire);
    if ((flags & MHDR_DONE) == 0) {
        return false;
    }
    std::printf(SHORT_RULE);
    std::printf("Sysex data received: %d bytes\n", static_cast<int>(port.header.dwBytesRecorded));
    DWORD recorded = port.header.dwBytesRecorded;
    if (recorded != 0 && recorded <= port.header.dwBufferLength) {
        comparator.Accept(reinterpret_cast<const unsigned char*>(port.header.lpData),
                          static_cast<int>(recorded));
    }
    std::fflush(stdout);
    // Queued again even when nothing was handed on, so capture goes on.
    port.Rearm();
    return true;
}

void WatchLoop(MidiInPort& port, TransmissionComparator& comparator) {
    for (;;) {
        WatchStep(port, comparator);
        Sleep(WATCH_INTERVAL_MS);
    }
}
