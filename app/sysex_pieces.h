// Whole messages from the pieces that the headers hand over: a sysex longer than one header
// fills it and goes on in the next.
#pragma once

#include <cstddef>
#include <vector>

// One message to keep, F0 to F7, or `cut` when it was cut short: its end never came, or its
// start was lost.
struct KeptDump {
    std::vector<unsigned char> bytes;
    bool cut;
};

// Adds one reported piece to `partial`, the message still arriving. `full`: the piece filled
// its header, so the message may go on in the next. Every message that the piece ends goes
// to `kept`, in order: a message still open when a new F0 comes is kept as cut, as is one
// whose last piece ended short of its header without an F7.
void JoinPiece(std::vector<unsigned char>& partial, const unsigned char* bytes, size_t count,
               bool full, std::vector<KeptDump>& kept);
