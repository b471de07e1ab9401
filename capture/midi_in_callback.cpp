/*
 * Prints the two sizes of a completed sysex header and leaves its bytes to the watch loop.
 */
#include "capture/midi_in_callback.h"

#include <cstdio>

void CALLBACK MidiInCallback(HMIDIIN, UINT wMsg, DWORD_PTR, DWORD_PTR dwParam1, DWORD_PTR) {
    if (wMsg != MIM_LONGDATA) {
        return;
    }
    const MIDIHDR* header = reinterpret_cast<const MIDIHDR*>(dwParam1);
    std::printf("Incoming: %d bytes actual, %d bytes recorded\n",
                static_cast<int>(header->dwBufferLength),
                static_cast<int>(header->dwBytesRecorded));
    // Otherwise the line could sit in stdout's buffer.
    std::fflush(stdout);
}
