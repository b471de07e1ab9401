/*
 * Keeps a ring of sysex headers going round between the platform and the main thread. Open queues
 * them all once; after that each Rearm puts one back.
 */
#include "capture/midi_in_port.h"

#include <cstring>

#include "capture/device_directory.h"
#include "capture/midi_in_callback.h"

MidiInPort* g_port = nullptr;

namespace {

// Clears a header around its data area.
void Arm(MIDIHDR& header, char* data) {
    // This also drops MHDR_DONE; left set, it would make the watch loop take the header as
    // completed again.
    std::memset(&header, 0, sizeof header);
    header.lpData = data;
    header.dwBufferLength = SYSEX_BUFFER_SIZE;
    header.dwFlags = 0;
}

}  // namespace

MidiInPort::MidiInPort() : hMidiIn(nullptr), nextHeader(0) {
    for (MIDIHDR& header : headers) {
        Arm(header, new char[SYSEX_BUFFER_SIZE]);
    }
}

void MidiInPort::Open(UINT deviceId) {
    if (deviceId >= GetDeviceCount()) {
        return;
    }
    if (midiInOpen(&hMidiIn, deviceId, reinterpret_cast<DWORD_PTR>(&MidiInCallback),
                   reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) != 0) {
        // Close takes null to mean that no device is open.
        hMidiIn = nullptr;
        return;
    }
    if (midiInStart(hMidiIn) != 0) {
        return;
    }
    for (MIDIHDR& header : headers) {
        midiInPrepareHeader(hMidiIn, &header, sizeof header);
        midiInAddBuffer(hMidiIn, &header, sizeof header);
    }
}

void MidiInPort::Rearm(int index) {
    // The comparator has copied the bytes out, so the same data area serves again: memory
    // stays flat however many transmissions arrive.
    MIDIHDR& header = headers[index];
    // lpData is passed by value, so the pointer survives the clearing.
    Arm(header, header.lpData);
    midiInPrepareHeader(hMidiIn, &header, sizeof header);
    midiInAddBuffer(hMidiIn, &header, sizeof header);
}

void MidiInPort::Close() {
    if (hMidiIn == nullptr) {
        return;
    }
    // midiInClose fails while buffers are still queued, so the reset has to hand them back first.
    if (midiInReset(hMidiIn) == 0 && midiInClose(hMidiIn) == 0) {
        hMidiIn = nullptr;
    }
}
