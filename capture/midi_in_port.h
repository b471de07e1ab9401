#pragma once

#include "platform/windows_midi.h"

// The one MIDI input port and its single sysex header. Created once, before anything is
// printed, and never destroyed.
class MidiInPort {
  public:
    // No device open; the header cleared, with a fresh data area of SYSEX_BUFFER_SIZE bytes.
    MidiInPort();

    // Capture thread: opens the device with MidiInCallback, starts it, then prepares and
    // queues the header. Stops at the first open or start failure.
    void Open(UINT deviceId);
    // Main thread, after a completed header was handed on: clears it, keeps its data area,
    // and prepares and queues it again.
    void Rearm();
    // Resets and closes the device, if one is open.
    void Close();

    HMIDIIN hMidiIn;
    // Belongs to the platform while queued, to the main thread once MHDR_DONE is set.
    MIDIHDR header;
};

// The process's one port; also the callback's instance value.
extern MidiInPort* g_port;
