/*
 * Turns the text of --set and --packed into byte edits and applies them to one sysex message,
 * keeping its F0, F7 and checksum consistent. Positions count from a data offset and are converted
 * to message indices before a byte is touched. The packed range has to pass CheckPackedRange
 * before MakeEdit relies on it. MakeEdit works on a scratch copy and lists the bytes it sets.
 * EditDump then validates that list against the original message, stores it in list order and
 * computes the checksum last.
 */
#include "send/dump_edit.h"

#include <cstdio>
#include <cstdlib>

#include "common/position.h"
#include "common/values.h"

namespace {

// The sum is taken in 64 bits so it cannot overflow. A header position is negative: -2 with a data
// offset of 8 is index 6. A sum below zero would wrap to a huge index, so Inside has to be asked
// before the result is used to address a byte.
size_t IndexOf(int32_t position, int dataOffset) {
    return static_cast<size_t>(static_cast<int64_t>(position) + dataOffset);
}

bool Inside(int32_t position, int dataOffset, size_t size) {
    int64_t index = static_cast<int64_t>(position) + dataOffset;
    return index >= 0 && index < static_cast<int64_t>(size);
}

}  // namespace

std::vector<std::string> SetPairs(const std::string& text) {
    std::vector<std::string> pairs;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        // After a trailing comma start equals the text's length, which substr accepts and answers
        // with an empty string. An empty text likewise gives one empty pair, which ParseByteEdits
        // refuses because it has no equals sign.
        pairs.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos)
            return pairs;
        start = comma + 1;
    }
}

// Pairs are appended as they are read, so after an error `edits` still holds those before the bad
// one.
std::string ParseByteEdits(const std::string& text, std::vector<ByteEdit>& edits) {
    for (const std::string& pair : SetPairs(text)) {
        size_t equals = pair.find('=');
        ByteEdit edit{pair, 0, 0};
        long long value = 0;
        if (equals == std::string::npos || !ParsePosition(pair.substr(0, equals), edit.position)) {
            return "--set '" + pair + "': not POS=VALUE (POS in hex as the report prints it, " +
                   "VALUE as 52h or 82)";
        }
        if (std::string text = pair.substr(equals + 1); !ReadValue(text, value))
            return "--set " + pair + ": '" + text + "' is not a value: " + ValueSpellings(text);
        // Up to FFh for packed data; EditDump refuses what is left above 7Fh.
        if (value > 0xFF) {
            return "--set " + pair + ": " + pair.substr(equals + 1) +
                   " is not a data byte (00h to 7Fh)";
        }
        edit.value = static_cast<unsigned char>(value);
        edits.push_back(edit);
    }
    return "";
}

// Works in phases: place the checksum, check each edit, test the rule on the old bytes, and only
// then write. A new check belongs before the first write, or a refusal would leave the message
// half edited.
std::string EditDump(Message& message, int dataOffset, const std::vector<ByteEdit>& edits,
                     const ChecksumEdit& checksum, bool force) {
    size_t size = message.size();
    auto pos = [dataOffset](size_t i) { return Position(i, dataOffset); };
    // The checksum's place: right before the F7, where its range ends, unless @POS puts it
    // elsewhere, outside the range.
    size_t bytes = checksum.rule != nullptr ? static_cast<size_t>(checksum.rule->bytes) : 0;
    // With 10 bytes and a one-byte checksum this is index 8, F7 being at 9. In a very short
    // message the subtraction wraps, but the size test below returns before the result is used.
    // Without a rule it is the message's size, so no edit can be taken for the checksum.
    size_t at = checksum.rule != nullptr ? size - 1 - bytes : size;
    size_t end = at;  // one past the range
    if (checksum.rule != nullptr) {
        const std::string what = "--checksum " + checksum.text + ": ";
        // The least message is F0, one byte of range, the checksum and F7.
        if (size < 3 + bytes)
            return what + "the message has no room for the checksum and a range";
        if (checksum.placed) {
            if (!Inside(checksum.at, dataOffset, size) || IndexOf(checksum.at, dataOffset) < 1 ||
                IndexOf(checksum.at, dataOffset) > size - 1 - bytes) {
                return what + "the checksum must go in the message's data (" + pos(1) + " to " +
                       pos(size - 1 - bytes) + ")";
            }
            at = IndexOf(checksum.at, dataOffset);
            if (!Inside(checksum.last, dataOffset, size) ||
                IndexOf(checksum.last, dataOffset) > size - 2) {
                return what + "the range must end in the message's data (at " + pos(size - 2) +
                       " at the latest)";
            }
            end = IndexOf(checksum.last, dataOffset) + 1;
        }
        if (!Inside(checksum.first, dataOffset, size) || IndexOf(checksum.first, dataOffset) < 1 ||
            IndexOf(checksum.first, dataOffset) >= end) {
            return what + "the range must start in the message's data (" + pos(1) + " to " +
                   pos(end - 1) + ")";
        }
        // Without @POS the checksum's place is fixed by the F7, so the given end of the range only
        // has to agree with it.
        if (!checksum.placed && (!Inside(checksum.last, dataOffset, size) ||
                                 IndexOf(checksum.last, dataOffset) != at - 1)) {
            return what + "the range must end at " + pos(at - 1) +
                   ", right before the checksum, which goes right before the F7 (or where @POS "
                   "puts it)";
        }
        // Two half-open spans overlap when each starts before the other ends. With a range of
        // indices 5 to 8, end is 9: a checksum at 9 passes, one at 8 is refused.
        if (checksum.placed && IndexOf(checksum.first, dataOffset) < at + bytes && at < end)
            return what + "the range takes in the checksum's own place " + pos(at);
    }
    for (const ByteEdit& edit : edits) {
        const std::string what =
            "--set " + edit.text + ": position " + pos(IndexOf(edit.position, dataOffset));
        if (!Inside(edit.position, dataOffset, size)) {
            return what + " is outside the message (" + pos(0) + " to " + pos(size - 1) + ")";
        }
        size_t index = IndexOf(edit.position, dataOffset);
        if (index == 0)
            return what + " is the message's F0";
        if (index == size - 1)
            return what + " is the message's F7";
        if (index >= at && index < at + bytes)
            return what + " is the checksum, which --checksum computes";
        if (edit.value > 0x7F) {
            return "--set " + edit.text + ": " + edit.text.substr(edit.text.find('=') + 1) +
                   " is not a data byte (00h to 7Fh)";
        }
    }
    size_t start = checksum.rule != nullptr ? IndexOf(checksum.first, dataOffset) : 0;
    // This has to come before the edits are stored, since it compares the old checksum with the
    // old bytes.
    if (checksum.rule != nullptr && !force &&
        !Holds(*checksum.rule, message, at, Sums(message, start, end))) {
        return "--checksum " + checksum.text +
               ": the rule does not hold on the file as it is (the range or rule is wrong, or "
               "the file was already edited; --force computes it afresh)";
    }
    // Stored in list order, so the last edit of a position wins. MakeEdit relies on this when
    // several edits share a top-bit byte.
    for (const ByteEdit& edit : edits)
        message[IndexOf(edit.position, dataOffset)] = edit.value;
    if (checksum.rule != nullptr) {
        // Room for two bytes, so a rule may not have more than that. The checksum lies outside its
        // range, so storing it does not change the sums it came from.
        unsigned char stored[2] = {0, 0};
        ChecksumBytes(*checksum.rule, Sums(message, start, end), stored);
        for (size_t i = 0; i < bytes; ++i)
            message[at + i] = stored[i];
    }
    return "";
}

std::string ParsePackedEdit(const std::string& text, PackedEdit& edit) {
    std::string range = text;
    edit.lowBitFirst = true;
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
        if (text.substr(colon + 1) != "reversed")
            return "--packed '" + text + "': not FIRST-LAST or FIRST-LAST:reversed";
        edit.lowBitFirst = false;
        range = text.substr(0, colon);
    }
    size_t dash = range.find('-');
    if (dash == std::string::npos || !ParsePosition(range.substr(0, dash), edit.first) ||
        !ParsePosition(range.substr(dash + 1), edit.last)) {
        return "--packed '" + text + "': not FIRST-LAST or FIRST-LAST:reversed";
    }
    // Text and `given` are set only once both positions have parsed, so a failed parse does not
    // switch packing on.
    edit.text = text;
    edit.given = true;
    return "";
}

std::string CheckPackedRange(const PackedEdit& packed, int dataOffset, const Message& message) {
    const size_t size = message.size();
    // FIRST below LAST leaves at least one data byte after the first top-bit byte, and the outer
    // bounds keep F0 and F7 out of the range.
    if (packed.given &&
        (!Inside(packed.first, dataOffset, size) || !Inside(packed.last, dataOffset, size) ||
         IndexOf(packed.first, dataOffset) < 1 || IndexOf(packed.last, dataOffset) + 1 >= size ||
         IndexOf(packed.first, dataOffset) >= IndexOf(packed.last, dataOffset))) {
        return "--packed " + packed.text + ": the range must lie in the message's data (" +
               Position(1, dataOffset) + " to " + Position(size - 2, dataOffset) + ")";
    }
    return "";
}

void MakeEdit(const PackedEdit& packed, int dataOffset, const ByteEdit& edit, Message& message,
              std::vector<ByteEdit>& made) {
    if (!Inside(edit.position, dataOffset, message.size())) {
        made.push_back(edit);
        return;
    }
    const size_t index = IndexOf(edit.position, dataOffset);
    const size_t first = packed.given ? IndexOf(packed.first, dataOffset) : 0;
    // Groups are eight bytes counted from FIRST, the top-bit byte leading. That byte itself, like
    // a byte outside the range, takes the value as it stands; one above 7Fh is left for EditDump
    // to refuse.
    if (!packed.given || index <= first || index > IndexOf(packed.last, dataOffset) ||
        (index - first) % 8 == 0) {
        message[index] = edit.value;
        made.push_back(edit);
        return;
    }
    // The remainder is 1 to 7 here, so b is 0 to 6. With FIRST at index 10 and an edit at 21, the
    // remainder is 3, b is 2 and the top-bit byte is at 18. The top bit goes to bit 2 there, or to
    // bit 4 when reversed.
    unsigned b = static_cast<unsigned>((index - first) % 8 - 1);
    unsigned bit = packed.lowBitFirst ? b : 6 - b;
    size_t g = index - b - 1;
    message[index] = edit.value & 0x7F;
    unsigned char& top = message[g];
    // The old bit is cleared first, so a value below 80h also removes a top bit set before. C5h
    // stores 45h in the data byte and a 1 here; the group's other bits stay.
    top = static_cast<unsigned char>((top & ~(1u << bit)) | ((edit.value >> 7 & 1u) << bit));
    made.push_back({edit.text, edit.position, message[index]});
    // The top-bit byte is listed whole, with the bits of earlier edits already in it, so the last
    // entry for a group carries them all. Both entries keep the user's text, so a refusal names
    // the pair as typed.
    made.push_back({edit.text, static_cast<int32_t>(static_cast<int64_t>(g) - dataOffset), top});
}
