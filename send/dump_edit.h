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
