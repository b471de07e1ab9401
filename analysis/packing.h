// Data packed eight into seven: in each group of eight bytes the first holds the top bits of
// the seven after it. Found as a whole range across the dumps of one length, and unpacked so
// that the rules can read the values.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

using Dump = std::vector<unsigned char>;

struct PackedRange {
    bool found = false;
    size_t first = 0;  // the first group's top-bit byte, in the message
    size_t last = 0;   // the range's last byte
    // Bit b of a top-bit byte is the top bit of the group's data byte b (else 6 - b).
    bool lowBitFirst = true;
};

// Of `dumps`, all `length` bytes long, changing at `rows` (in order), whose bytes before
// `changesFrom` are the same in all
// (a header) and whose data end before `end` (a checksum or the F7). Found where a top-bit
// byte's bit moves with its data byte far more often than any other grouping's would, and
// noise would fit that less than once in 10,000 groups; from the first group whose own moves
// fit that grouping better than the next best. With `layout` (found in dumps of another
// length of the same messages), only its grouping is tried, from its first byte.
PackedRange FindPackedRange(const std::vector<const Dump*>& dumps, size_t length,
                            const std::vector<size_t>& rows, size_t changesFrom, size_t end,
                            const PackedRange* layout = nullptr);

// The data bytes of `message` in `range`, each with its top bit; `positions`, when given, gets
// the message position of each one's 7 low bits.
Dump Unpack(const Dump& message, const PackedRange& range, std::vector<size_t>* positions);

// Whether message position i is a data byte of `range`, and its index in the unpacked data.
bool UnpackedIndex(const PackedRange& range, size_t i, size_t& index);

// The range's top-bit bytes, in order.
std::vector<size_t> TopBitBytes(const PackedRange& range);

// What the range is, after its label: its layout, how many bytes it unpacks to, and the
// kolbex-send option that writes values into it.
std::string PackedRangeText(const PackedRange& range, int dataOffset);
