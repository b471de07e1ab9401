#pragma once

#include <cstdio>

#include "common/constants.h"

// Prints the comparison report of two buffers of `length` bytes: the dump of each against
// the other, then a line for every changed byte with its position less `dataOffset`, and
// the count. The dumps are highlighted unless `color` is false. With `labels` (kolbex-diff
// --map), a changed position i whose labels[i] is not null is named after its position:
// "Offset 000a (Cutoff): ...". Returns the count.
int PrintComparisonReport(const unsigned char* reference, const unsigned char* latest, int length,
                          int dataOffset, FILE* out, bool color = true,
                          const char* const* labels = nullptr);

// Holds the reference transmission and compares each later one of the same length with it.
// Owned and used by the main thread alone. 128 KiB: keep it in static storage.
struct TransmissionComparator {
    // `out` receives every line the comparator prints.
    explicit TransmissionComparator(int dataOffset, FILE* out = stdout, bool color = true);

    // Takes one completed transmission of 1 to 65,536 bytes; copies what it keeps.
    void Accept(const unsigned char* data, int length);

    unsigned char reference[SYSEX_BUFFER_SIZE];  // the "first buffer"
    int referenceLength;                         // 0: no reference held
    unsigned char latest[SYSEX_BUFFER_SIZE];     // the "second buffer"
    int latestLength;
    int dataOffset;  // subtracted from every reported position
    FILE* out;
    bool color;
    // Null for kolbex; kolbex-diff --map sets the next report's labels before each Accept.
    const char* const* labels = nullptr;
};
