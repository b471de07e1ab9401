// What holds in every dump of one length: the checksum and the runs of nibble-split data.
// Found once per length; the pairwise explanations and the series both read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/checksum_rules.h"

using Dump = std::vector<unsigned char>;

// Another rule that holds in every dump as the checksum does, over the same bytes but for a
// few the same in every dump: the dumps cannot tell the two apart.
struct ChecksumAlias {
    const ChecksumRule* rule;
    std::vector<size_t> starts;
};

struct LengthFindings {
    int dumps = 0;
    const ChecksumRule* checksum = nullptr;
    size_t checksumStart = 0;  // the range is [checksumStart, checksumAt)
    size_t checksumAt = 0;     // where its bytes are stored
    // Every start that gives the same sums, as the bytes between them are 00h in every dump;
    // in order, checksumStart among them.
    std::vector<size_t> checksumStarts;
    std::vector<ChecksumAlias> checksumAlso;
    // A likely checksum, not a firm one: noise fits it once in `oneIn` groups, against
    // everything tried.
    bool likely = false;
    long long oneIn = 0;
    std::vector<unsigned char> nibble;  // per index: inside a nibble-split run
    std::vector<uint32_t> nibblePair;   // per index in a run: the first byte of its pair
};

// Of `same`, every dump of `length` bytes. A rule holds only where every dump bears it out and
// at least two differ where it stands.
LengthFindings FindLengthFindings(const std::vector<const Dump*>& same, size_t length,
                                  int dataOffset);

// Whether message position i holds a byte of the checksum `f` found.
bool InChecksum(const LengthFindings& f, size_t i);

// What the checksum of `f` is, after "is the checksum: ": its rule, its range, in how many
// dumps, and the kolbex-send option that applies the same rule.
std::string ChecksumText(const LengthFindings& f, size_t length, int dataOffset);
