// Helpers for tests that drive the MIDI layer over the scripted test source.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/test_midi_source.h"
#include "platform/windows_midi.h"

using Bytes = std::vector<unsigned char>;

// A sysex of `size` bytes (at least 2), F0 and F7 included, with data bytes counting from
// `seed`. Smaller sizes give the shortest message, F0 F7.
inline Bytes Sysex(size_t size, unsigned seed = 0) {
    Bytes bytes(std::max<size_t>(size, 2));
    for (size_t i = 1; i + 1 < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>((seed + i) & 0x7F);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

inline DWORD LoadFlags(MIDIHDR& header) {
    return std::atomic_ref<DWORD>(header.dwFlags).load(std::memory_order_acquire);
}

// True once the header is done, false after five seconds.
inline bool WaitDone(MIDIHDR& header) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((LoadFlags(header) & MHDR_DONE) == 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
