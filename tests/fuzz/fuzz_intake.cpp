// The layer's intake of whatever a MIDI backend hands it: stray data bytes, F0 without F7,
// F7 without F0, real-time bytes inside sysex, a new F0 before the end, messages longer
// than a header, more sysex than the queued headers hold. The headers must be filled, in
// the order they were queued, with exactly the sysex bytes: each message in pieces of the
// header's size, never two messages in one header, and what finds no header dropped.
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
    if (size < 2)
        return 0;
    HMIDIIN device = Device();
    Check(midiInStart(device) == MMSYSERR_NOERROR);
    // The first byte picks the headers' size, the second how many are queued; then each
    // message is a length byte and bytes.
    DWORD headerSize = 1 + data[0] % 64;
    size_t headerCount = 1 + data[1] % 32;
    std::vector<std::vector<char>> areas(headerCount, std::vector<char>(headerSize));
    std::vector<MIDIHDR> headers(headerCount);
    for (size_t i = 0; i < headerCount; ++i) {
        std::memset(&headers[i], 0, sizeof headers[i]);
        headers[i].lpData = areas[i].data();
        headers[i].dwBufferLength = headerSize;
        Check(midiInPrepareHeader(device, &headers[i], sizeof headers[i]) == MMSYSERR_NOERROR);
        Check(midiInAddBuffer(device, &headers[i], sizeof headers[i]) == MMSYSERR_NOERROR);
    }
    Bytes stream;
    size_t sent = 0;
    for (size_t at = 2; at < size && sent < 200; ++sent) {
        size_t length = std::min<size_t>(data[at], size - at - 1);
        Bytes message(data + at + 1, data + at + 1 + length);
        at += 1 + length;
        stream.insert(stream.end(), message.begin(), message.end());
        TestSourceSend(0, message);
    }
    // The reset hands every header back: the filled ones, then the empty rest.
    Check(midiInReset(device) == MMSYSERR_NOERROR);

    // Each message in pieces of the header's size, into the headers in the order they were
    // queued; what finds no header is lost.
    std::vector<Bytes> pieces;
    for (const Bytes& m : Expected(stream)) {
        for (size_t start = 0; start < m.size(); start += headerSize) {
            pieces.emplace_back(m.begin() + start,
                                m.begin() + std::min<size_t>(m.size(), start + headerSize));
        }
    }
    pieces.resize(headerCount);
    for (size_t i = 0; i < headerCount; ++i) {
        Check(WaitDone(headers[i]));
        const char* area = areas[i].data();
        Check(Bytes(area, area + headers[i].dwBytesRecorded) == pieces[i]);
    }
    return 0;
}
