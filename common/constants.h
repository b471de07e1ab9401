// Sizes and intervals shared by capture, the watch loop and the comparator.
#pragma once

// Each header's data area and each of the comparator's two buffers.
constexpr int SYSEX_BUFFER_SIZE = 65536;
// Sysex headers kept queued: the platform drops sysex that finds none, so a whole bank of
// dumps must fit in them between two looks of the watch loop. 4 MiB of data areas.
constexpr int SYSEX_HEADER_COUNT = 64;
// A device-name buffer.
constexpr int NAME_BUFFER_SIZE = 256;
// How long the watch loop sleeps between two looks at the headers.
constexpr int WATCH_INTERVAL_MS = 500;
// How long the capture thread sleeps between two tests of its running flag.
constexpr int IDLE_INTERVAL_MS = 10;
// Bytes per dump row.
constexpr int DUMP_ROW_BYTES = 16;
