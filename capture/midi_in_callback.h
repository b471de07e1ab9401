#pragma once

#include "platform/windows_midi.h"

// The platform calls this on its own thread. For MIM_LONGDATA (a completed sysex header in
// dwParam1) it prints the "Incoming" line; every other message is ignored.
void CALLBACK MidiInCallback(HMIDIIN hMidiIn, UINT wMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                             DWORD_PTR dwParam2);
