// kolbex-send's edits of a dump: bytes set at the report's positions, and a checksum made to
// hold again by one of the rules kolbex-diff finds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/checksum_rules.h"
#include "common/syx.h"

// One --set pair: a position as the report prints it (counted from the data offset, a
// header position as its 32-bit two's complement) and a data byte.
struct ByteEdit {
    std::string text;  // as given, for the messages
    int32_t position;
    unsigned char value;
};

// One --checksum: the rule and its range, both ends included, in the report's positions,
// and where the checksum goes when it is not right before the F7.
struct ChecksumEdit {
    std::string text;
    const ChecksumRule* rule = nullptr;
    int32_t first = 0;
    int32_t last = 0;
    bool placed = false;
    int32_t at = 0;
};

// Parses "POS=VALUE[,POS=VALUE...]" onto `edits`. Empty on success, otherwise the message.
std::string ParseByteEdits(const std::string& text, std::vector<ByteEdit>& edits);

// Parses "RULE:FIRST-LAST[@POS]". Empty on success, otherwise the message.
std::string ParseChecksumEdit(const std::string& text, ChecksumEdit& edit);

// Applies `edits` to `message` and then, with `checksum.rule` set, stores that rule's
// checksum of the range right after it, or at its @POS. The rule must hold on the message as it
// comes unless `force`. Nothing is changed when the message for the user is returned.
std::string EditDump(Message& message, int dataOffset, const std::vector<ByteEdit>& edits,
                     const ChecksumEdit& checksum, bool force);

// One --packed: the range of data packed eight into seven, as kolbex-diff names it: FIRST is
// the first group's top-bit byte, LAST the range's last byte; ":reversed" when bit 6 of a
// top-bit byte holds the group's first data byte's top bit.
struct PackedEdit {
    std::string text;
    bool given = false;
    int32_t first = 0;
    int32_t last = 0;
    bool lowBitFirst = true;
};

// Parses "FIRST-LAST[:reversed]". Empty on success, otherwise the message.
std::string ParsePackedEdit(const std::string& text, PackedEdit& edit);

// With `packed` given, turns each edit of a data byte in its range into the byte's low seven
// bits and its top bit in the group's top-bit byte (as `message` holds it, with any earlier
// edit of it), so that --set writes unpacked values of 00h to FFh there. Empty on success,
// otherwise the message.
std::string PackEdits(const PackedEdit& packed, int dataOffset, const Message& message,
                      std::vector<ByteEdit>& edits);
