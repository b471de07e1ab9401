#pragma once

#include "common/constants.h"
#include "platform/windows_midi.h"

// The one MIDI input port and its ring of sysex headers. Created once, before anything is
// printed, and never destroyed.
class MidiInPort {
  public:
    // No device open; every header cleared, each with a fresh data area of
    // SYSEX_BUFFER_SIZE bytes.
    MidiInPort();

    // Capture thread: opens the device with MidiInCallback, starts it, then prepares and
    // queues every header, in ring order. Stops at the first open or start failure.
    void Open(UINT deviceId);
    // Main thread, after completed header `index` was handed on: clears it, keeps its data
    // area, and prepares and queues it again, at the back of the platform's queue.
    void Rearm(int index);
    // Resets and closes the device, if one is open.
    void Close();

    HMIDIIN hMidiIn;
    // Each belongs to the platform while queued, to the main thread once MHDR_DONE is set.
    // The platform fills them in the order they were queued, which is always ring order.
    MIDIHDR headers[SYSEX_HEADER_COUNT];
    // The oldest header not yet handed on: the next one the platform completes.
    int nextHeader;
};

// The process's one port; also the callback's instance value.
extern MidiInPort* g_port;
