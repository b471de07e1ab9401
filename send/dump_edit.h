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

// The pairs of one --set, split at its commas (an empty one where two commas meet or one
// ends it).
std::vector<std::string> SetPairs(const std::string& text);

// Parses "POS=VALUE[,POS=VALUE...]" onto `edits`. Empty on success, otherwise the message.
std::string ParseByteEdits(const std::string& text, std::vector<ByteEdit>& edits);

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

// Empty when `packed` is not given or its range lies in the message's data, otherwise the
// message.
std::string CheckPackedRange(const PackedEdit& packed, int dataOffset, const Message& message);

// Makes `edit` on `message` as the edits before it left it, and adds the bytes it sets to
// `made`, for EditDump to check and store on the message as it came. With `packed` given (its
// range checked), an edit of a data byte in its range writes an unpacked value of 00h to FFh:
// the low seven bits there, the top bit into the group's top-bit byte. An edit outside the
// message goes to `made` alone, for EditDump to refuse.
void MakeEdit(const PackedEdit& packed, int dataOffset, const ByteEdit& edit, Message& message,
              std::vector<ByteEdit>& made);
