#pragma once

#include <cstdio>

#include "common/constants.h"

// Holds the reference transmission and compares each later one of the same length with it.
// Owned and used by the main thread alone. 128 KiB: keep it in static storage.
struct TransmissionComparator {
    // `out` receives every line the comparator prints.
    explicit TransmissionComparator(int dataOffset, FILE* out = stdout);

    // Takes one completed transmission of 1 to 65,536 bytes; copies what it keeps.
    void Accept(const unsigned char* data, int length);

    unsigned char reference[SYSEX_BUFFER_SIZE];  // the "first buffer"
    int referenceLength;                         // 0: no reference held
    unsigned char latest[SYSEX_BUFFER_SIZE];     // the "second buffer"
    int latestLength;
    int dataOffset;  // subtracted from every reported position
    FILE* out;

  private:
    void Report();
};
