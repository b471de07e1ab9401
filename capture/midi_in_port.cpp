#include "capture/midi_in_port.h"

#include <cstring>

#include "capture/device_directory.h"
#include "capture/midi_in_callback.h"
#include "common/constants.h"

MidiInPort* g_port = nullptr;

MidiInPort::MidiInPort() : hMidiIn(nullptr) {
    std::memset(&header, 0, sizeof header);
    header.lpData = new char[SYSEX_BUFFER_SIZE];
    header.dwBufferLength = SYSEX_BUFFER_SIZE;
    header.dwFlags = 0;
}

void MidiInPort::Open(UINT deviceId) {
    if (deviceId >= GetDeviceCount()) {
        return;
    }
    if (midiInOpen(&hMidiIn, deviceId, reinterpret_cast<DWORD_PTR>(&MidiInCallback),
                   reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) != 0) {
        hMidiIn = nullptr;
        return;
    }
    if (midiInStart(hMidiIn) != 0) {
        return;
    }
    midiInPrepareHeader(hMidiIn, &header, sizeof header);
    midiInAddBuffer(hMidiIn, &header, sizeof header);
}

void MidiInPort::Rearm() {
    // The comparator has copied the bytes out, so the same data area serves again: memory
    // stays flat however many transmissions arrive.
    char* data = header.lpData;
    std::memset(&header, 0, sizeof header);
    header.lpData = data;
    header.dwBufferLength = SYSEX_BUFFER_SIZE;
    header.dwFlags = 0;
    midiInPrepareHeader(hMidiIn, &header, sizeof header);
    midiInAddBuffer(hMidiIn, &header, sizeof header);
}

void MidiInPort::Close() {
    if (hMidiIn == nullptr) {
        return;
    }
    if (midiInReset(hMidiIn) == 0 && midiInClose(hMidiIn) == 0) {
        hMidiIn = nullptr;
    }
}
