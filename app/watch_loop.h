#pragma once

#include "capture/midi_in_port.h"
#include "compare/transmission_comparator.h"

// One look at the port's headers: every completed one, oldest first, is reported, handed to
// the comparator when its count fits the data area, and queued again. Returns how many.
int WatchStep(MidiInPort& port, TransmissionComparator& comparator);
// Looks every WATCH_INTERVAL_MS, for ever.
[[noreturn]] void WatchLoop(MidiInPort& port, TransmissionComparator& comparator);
