#include "app/watch_loop.h"

#include <atomic>
#include <cstdio>

#include "common/constants.h"
#include "common/output.h"

namespace {

bool IsDone(MIDIHDR& header) {
    // Pairs with the platform's release of the done bit: the count and the bytes are whole.
    DWORD flags = std::atomic_ref<DWORD>(header.dwFlags).load(std::memory_order_acquire);
    return (flags & MHDR_DONE) != 0;
}

}  // namespace

int WatchStep(MidiInPort& port, TransmissionComparator& comparator, DumpSaver* saver,
              LiveNames* names) {
    int handled = 0;
    // The platform completes headers in the order they were queued, so the oldest is the
    // only one that can be done first; each is queued again at the back once read.
    while (handled < SYSEX_HEADER_COUNT && IsDone(port.headers[port.nextHeader])) {
        MIDIHDR& header = port.headers[port.nextHeader];
        std::printf(SHORT_RULE);
        std::printf("Sysex data received: %d bytes\n", static_cast<int>(header.dwBytesRecorded));
        DWORD recorded = header.dwBytesRecorded;
        if (recorded != 0 && recorded <= header.dwBufferLength) {
            const auto* data = reinterpret_cast<const unsigned char*>(header.lpData);
            if (names != nullptr) {
                AcceptNamed(*names, comparator, data, static_cast<int>(recorded));
            } else {
                comparator.Accept(data, static_cast<int>(recorded));
            }
            if (saver != nullptr) {
                SaveTransmission(*saver, data, recorded, recorded == header.dwBufferLength);
            }
        }
        std::fflush(stdout);
        // Queued again even when nothing was handed on, so capture goes on.
        port.Rearm(port.nextHeader);
        port.nextHeader = (port.nextHeader + 1) % SYSEX_HEADER_COUNT;
        ++handled;
    }
    if (saver != nullptr) {
        PrintSaveFailures(*saver);
    }
    return handled;
}

void WatchLoop(MidiInPort& port, TransmissionComparator& comparator, DumpSaver* saver,
               LiveNames* names) {
    for (;;) {
        WatchStep(port, comparator, saver, names);
        Sleep(WATCH_INTERVAL_MS);
    }
}
