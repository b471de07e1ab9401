#pragma once

#include "app/dump_saver.h"
#include "app/live_names.h"
#include "capture/midi_in_port.h"
#include "compare/transmission_comparator.h"

// One look at the port's headers: every completed one, oldest first, is reported, handed to
// the comparator (through `names`, with a map, and to `saver`, when there is one) when its
// count fits the data area, and queued again; then the saver's failures are printed. Returns
// how many headers it handled.
int WatchStep(MidiInPort& port, TransmissionComparator& comparator, DumpSaver* saver = nullptr,
              LiveNames* names = nullptr);
// Looks every WATCH_INTERVAL_MS, for ever.
[[noreturn]] void WatchLoop(MidiInPort& port, TransmissionComparator& comparator, DumpSaver* saver,
                            LiveNames* names);
