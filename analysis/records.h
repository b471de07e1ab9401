// Records of one size one after another inside one long message (a bank in one message),
// found by the period at which its bytes repeat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct RecordLayout {
    bool found = false;
    size_t first = 0;  // in the bytes given
    size_t size = 0;
    size_t count = 0;
    // How far the period's repeats stand above chance and the lags beside it: minus the log
    // of their chance.
    double sharpness = 0;
};

// Records among bytes [from, end) of `bytes`: a lag whose repeats stand above chance (the
// values' own spread, and the lags beside it) by the chance bound over every lag tried, and
// repeat at each of its multiples; of those, the one that stands most, or the shortest that
// it is a multiple of and whose repeats are evidence over one record of it. The records end at
// `end`; `first` is where they start.
// Lags longer than `longest` are not tried.
RecordLayout FindRecords(const unsigned char* bytes, size_t from, size_t end,
                         size_t longest = SIZE_MAX);
