// The layer's intake of whatever a MIDI backend hands it: stray data bytes, F0 without F7,
// F7 without F0, real-time bytes inside sysex, a new F0 before the end, messages longer
// than the header. The queued headers must be filled, in order, with exactly the sysex
// bytes: each message in pieces of the header's size, never two messages in one header.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/test_midi_source.h"
#include "platform/windows_midi.h"

namespace {

using Bytes = std::vector<unsigned char>;

void Check(bool condition) {
    if (!condition)
        std::abort();
}

// The sysex in a byte stream, worked out apart from the layer: drop the real-time bytes,
// then every F0 followed by data bytes up to an F7 is a message.
std::vector<Bytes> Expected(const Bytes& stream) {
    Bytes clean;
    for (unsigned char b : stream) {
        if (b < 0xF8)
            clean.push_back(b);
    }
    std::vector<Bytes> messages;
    for (size_t i = 0; i < clean.size(); ++i) {
        if (clean[i] != 0xF0)
            continue;
        size_t end = i + 1;
        while (end < clean.size() && clean[end] < 0x80)
            ++end;
        if (end < clean.size() && clean[end] == 0xF7) {
            messages.emplace_back(clean.begin() + i, clean.begin() + end + 1);
        }
        i = end - 1;
    }
    return messages;
}

HMIDIIN Device() {
    static HMIDIIN device = [] {
        TestSourceSetPorts({"fuzz"});
        HMIDIIN h = nullptr;
        Check(midiInOpen(&h, 0, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR);
        return h;
    }();
    return device;
}

bool WaitDone(MIDIHDR& header) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(std::atomic_ref<DWORD>(header.dwFlags).load(std::memory_order_acquire) & MHDR_DONE)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    HMIDIIN device = Device();
    Check(midiInStart(device) == MMSYSERR_NOERROR);
    // The first byte picks the header's size; then each message is a length byte and bytes.
    DWORD headerSize = 1 + data[0] % 64;
    Bytes stream;
    size_t sent = 0;
    for (size_t at = 1; at < size && sent < 200; ++sent) {
        size_t length = std::min<size_t>(data[at], size - at - 1);
        Bytes message(data + at + 1, data + at + 1 + length);
        at += 1 + length;
        stream.insert(stream.end(), message.begin(), message.end());
        TestSourceSend(0, message);
    }

    std::vector<Bytes> pieces;
    for (const Bytes& m : Expected(stream)) {
        for (size_t start = 0; start < m.size(); start += headerSize) {
            pieces.emplace_back(m.begin() + start,
                                m.begin() + std::min<size_t>(m.size(), start + headerSize));
        }
    }
    std::vector<char> area(headerSize);
    MIDIHDR header;
    for (const Bytes& piece : pieces) {
        std::memset(&header, 0, sizeof header);
        header.lpData = area.data();
        header.dwBufferLength = headerSize;
        Check(midiInPrepareHeader(device, &header, sizeof header) == MMSYSERR_NOERROR);
        Check(midiInAddBuffer(device, &header, sizeof header) == MMSYSERR_NOERROR);
        Check(WaitDone(header));
        Check(Bytes(area.begin(), area.begin() + header.dwBytesRecorded) == piece);
    }
    // Nothing more: one more header comes back only through the reset, empty.
    std::memset(&header, 0, sizeof header);
    header.lpData = area.data();
    header.dwBufferLength = headerSize;
    Check(midiInPrepareHeader(device, &header, sizeof header) == MMSYSERR_NOERROR);
    Check(midiInAddBuffer(device, &header, sizeof header) == MMSYSERR_NOERROR);
    Check(midiInReset(device) == MMSYSERR_NOERROR);
    Check(header.dwBytesRecorded == 0);
    return 0;
}
