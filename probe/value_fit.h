// Where a sweep's value went, read against the values sent: each changing byte, each pair of
// changing neighbours (14 bits or two nibbles, either byte first) and each bit field of a
// changing byte, fit exactly to the values. The series rules know only the answers; these
// fits know what was sent, and hold where the rules see too few dumps or a value that wraps.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct ValueFit {
    std::vector<size_t> indices;  // the bytes it reads, in the message, in order
    // "order", "14bit, high byte first", "nibbles, either nibble first", "bits 0-3"
    std::string encoding;
    // The reading is start + step * value for every dump: step 1 from 0 is the value as sent.
    long long step = 0, start = 0;
    // The same as data: "order", "14bit", "nibbles" or "bits"; of a pair whether the first
    // byte holds the high part, and whether the values cannot tell; of a bit field its bits.
    std::string kind;
    bool firstHigh = false, either = false;
    int lowBit = 0, highBit = 0;
};

// `rows` are the changing positions in order, `values[r * sent.size() + k]` row r's byte in
// dump k, and `sent[k]` the value of dump k. Positions in `skip` (a checksum) are not read.
// The fits that hold and that chance would not make, within the series' budget, best first:
// the value as sent before a step or a start of its own, then the wider reading; no byte in
// two.
std::vector<ValueFit> FitValues(const std::vector<size_t>& rows,
                                const std::vector<unsigned char>& values,
                                const std::vector<int>& sent, const std::vector<size_t>& skip);
