// Records of one size one after another inside one long message (a bank in one message),
// found by the period at which its bytes repeat.
#pragma once

#include <cstddef>
#include <vector>

struct RecordLayout {
    bool found = false;
    size_t first = 0;  // in the bytes given
    size_t size = 0;
    size_t count = 0;
    // How far the period's repeats stand above those of the lags beside it.
    double sharpness = 0;
};

// Records among bytes [from, end) of `bytes`: the lag at which the bytes repeat far more
// often than at the lags beside it, and than chance would have them, the shortest such lag
// that the others are multiples of. The records end at `end`; `first` is where they start.
RecordLayout FindRecords(const unsigned char* bytes, size_t from, size_t end);
