// Makers' own message layouts whose checksum their documents describe: where the manufacturer
// ID and the message's shape tell the layout, its range is the likeliest of all.
#pragma once

#include <cstddef>
#include <vector>

#include "common/checksum_rules.h"

struct MakerLayout {
    const char* name;
    unsigned char id;  // the manufacturer ID, right after the F0
    // The first byte the checksum covers, or 0 where the message is not of this shape. The
    // checksum is the byte before the F7 and covers everything from there up to it.
    size_t (*start)(const std::vector<unsigned char>& d);
    const char* rule;  // the checksum rule's option name
};

// The layout `d` is laid out by and its range's first byte, or null.
const MakerLayout* FindMakerLayout(const std::vector<unsigned char>& d, size_t& start);
