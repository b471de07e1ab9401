// How a value is stored across the dumps of a series: moving with the order, 14 bits over two
// bytes, two nibbles, a bit field, text, packed eight into seven. Each rule is claimed only
// where noise would fit it by chance less than once in 10,000 groups of dumps.
#pragma once

#include <string>
#include <vector>

#include "analysis/length_findings.h"
#include "analysis/packing.h"

// Records of one size, one after another, inside one long message: a bank in one message.
struct RecordSpan {
    size_t first = 0;  // in the message, from its F0
    size_t size = 0;
    size_t count = 0;  // 0: not a claim on records
};

// What a checksum claim says: its rule, the range it covers and its first byte, all in the
// message.
struct ClaimedChecksum {
    const ChecksumRule* rule = nullptr;
    size_t first = 0, last = 0;  // both included
    size_t at = 0;
    bool ofRecord = false;  // one record's, of a bank in one message
};

// What one rule says of a few positions: "order", "14bit", "nibbles", "bits", "text",
// "checksum" or "packed".
struct SeriesClaim {
    std::string rule;
    std::vector<size_t> indices;  // in the message, from its F0, in order
    std::string label;            // the positions, as the report names them
    std::string phrase;           // what they are, after the label
    // Per dump, the value the rule makes of them: numbers, or strings for text. Both empty
    // for a checksum.
    std::vector<long long> values;
    std::vector<std::string> strings;
    // For a claim on data unpacked from eight-into-seven bytes: its indices into the
    // unpacked data, in the order of `indices`, which then holds the message positions of
    // those data bytes.
    std::vector<size_t> unpacked = {};
    // For a claim on the records of a bank in one message: where they lie. `indices` then
    // covers the position in every record.
    RecordSpan record = {};
    // For text: the names longer than the claim before this one's, going on each to its 00h;
    // after a shorter name the next fields begin here.
    bool runsOn = false;
    // For text: the name skips bytes the same in every dump (a 00h after each character, a
    // packed group's top-bit byte), which no text field of a map holds.
    bool crosses = false;
    // The run the label names, both ends included, in the message (in record 0 for records):
    // a name or a nibble pair holds bytes that need not change.
    size_t first = 0, last = 0;
    // What the rule found, for the programs that act on it: the range of a "packed" claim
    // over a whole range (not found for one pair), a checksum, a bit field, a 14-bit order.
    PackedRange packing = {};
    ClaimedChecksum checksum = {};
    // A likely claim, not a firm one: noise makes it once in `oneIn` groups of dumps.
    long long oneIn = 0;
    int lowBit = 0, highBit = 0;
    bool lowByteFirst = false;
    // For nibbles, the order the dumps show: 1 low nibble first, -1 high first, 0 either.
    int nibbleOrder = 0;
};

// "bit 3" or "bits 2-4", as a "bits" claim names its field.
std::string BitsText(int lowBit, int highBit);

// The changing positions of one group of dumps of one length.
struct EncodingRows {
    const std::vector<size_t>& rows;           // in the message, in order
    const std::vector<unsigned char>& values;  // row r, dump k at values[r * dumps + k]
    size_t dumps;
    const Dump& first;  // the group's first dump, for the positions that do not change
    int dataOffset;
    // Bytes made from the messages' (unpacked data, records): the rules of values only, no
    // packing, 14-bit pairs or nibbles.
    bool made = false;
    // Positions [leaveFrom, leaveTo) are left to a reading of their own (packed data).
    size_t leaveFrom = 0, leaveTo = 0;
};

// Adds the claims of every rule but the checksum's to `claims`; rows that a claim already
// there explains are left to it.
void ClaimEncodings(const EncodingRows& rows, const LengthFindings& f,
                    std::vector<SeriesClaim>& claims);
