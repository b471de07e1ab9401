// The map of a device: its message types, each known by its length and header, and the fields
// of each, with names, positions and encodings, and the bits each field holds.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "analysis/value_encodings.h"
#include "common/checksum_rules.h"
#include "common/syx.h"

// The map files this program reads and writes.
constexpr int MAP_FORMAT = 1;

enum class Encoding { Byte, Bits, FourteenHigh, FourteenLow, NibblesLow, NibblesHigh, Text };

// Where a field's position counts from.
enum class Place {
    Message,   // the message, from the data offset, as the reports print positions
    Unpacked,  // the data unpacked from eight-into-seven bytes, from 0
    Record,    // each record of a bank in one message, from the record's first byte
};

struct ValueName {
    long long value;
    std::string name;
};

struct MapField {
    std::string name;
    Place place = Place::Message;
    size_t at = 0;  // Message: index from F0; Unpacked: index into the unpacked data;
                    // Record: index into a record
    Encoding encoding = Encoding::Byte;
    int lowBit = 0, highBit = 6;  // Bits: bits lowBit..highBit of the byte
    size_t length = 1;            // Text: characters
    bool hasRange = false;
    long long least = 0, most = 0;
    std::string unit;
    std::vector<ValueName> names;
    // Bits: what the byte's bits outside every field of it hold.
    bool hasRest = false;
    unsigned rest = 0;
    // The message that sets the field live, as kolbex-probe's --change and --checksum take
    // it ("B0 4A VV"); empty where not known.
    std::string change, changeChecksum;
    std::string comment;  // written above the field: a draft's or a probe's evidence
    int line = 0;         // in the map file, for messages; 0 when made, not read
};

enum class PackLayout {
    TopBitsFirst,          // each group of eight starts with the top bits of the next seven,
                           // bit 0 for the first of them
    TopBitsFirstReversed,  // the same, bit 6 for the first
};

struct Packing {
    bool present = false;
    size_t first = 0, end = 0;  // the packed bytes, [first, end) in the message
    PackLayout layout = PackLayout::TopBitsFirst;
    int line = 0;
};

struct MapChecksum {
    const ChecksumRule* rule = nullptr;
    std::string text;            // as kolbex-send --checksum takes it: "twos:0000-003f"
    size_t first = 0, last = 0;  // the range, both ends included, in the message
    size_t at = 0;               // where it is stored, with "@POS"; 0: right before the F7
    int line = 0;
};

// The bits of one byte that a field holds.
struct HeldBits {
    size_t at;     // the message position; for a record field, the position in a record
    size_t field;  // index into the type's fields
    unsigned mask;
};

struct MessageType {
    std::string name;
    size_t length = 0;
    std::vector<int> header;  // from the F0; -1 for a byte that varies
    Packing packing;
    RecordSpan records;
    int recordsLine = 0;
    MapChecksum checksum;
    std::vector<MapField> fields;
    std::string comment;
    int line = 0;
    // The bits each field holds, byte by byte: made by ReadMap (IndexOwners), for the reports
    // that ask of every changed byte. A record field's are held once, by position in a record.
    std::vector<HeldBits> held, heldInRecord;
    bool indexed = false;
};

// One byte of a request or of the identity reply's shape.
struct ShapeByte {
    enum Kind { Byte, Any, Channel, Program } kind = Byte;
    unsigned value = 0;  // Byte: the byte; Channel: the bits above the channel's low four
};

// What a librarian needs beyond the messages' layout: how to find the device, how to ask it
// for dumps, and which message types are which dumps.
struct DeviceTable {
    bool present = false;
    bool detect = true;
    std::vector<ShapeByte> identityRequest, identityReply;  // empty where not given
    long long detectWait = -1;                              // milliseconds; -1 where not given
    std::vector<ShapeByte> editBufferRequest, programRequest;
    std::vector<std::string> editBuffer, program;  // the type names of one dump, in order
    std::string bank;
    bool hasChannel = false, hasProgram = false;
    size_t channelAt = 0, programAt = 0;  // message positions inside the headers
    size_t bankCount = 0, bankSize = 0;   // 0 where not given
    int line = 0;
};

struct DeviceMap {
    std::string device;
    int dataOffset = 0;
    std::vector<MessageType> types;
    DeviceTable table{};
};

// The type of that name, or null.
const MessageType* FindType(const DeviceMap& map, const std::string& name);

// A request or shape as the map writes it: "F0 7E {channel} 06 01 F7".
std::string ShapeText(const std::vector<ShapeByte>& shape);

struct MapError {
    int line = 0;  // 0: not of one line
    std::string message;
};

// Positions as the reports print them: four hex digits from the data offset, eight inside
// the header.
std::string MapPosition(const DeviceMap& map, size_t index);
// The header of `t` as a map writes it: "F0 7D ?? 01 20", ?? for a byte that varies.
std::string HeaderText(const MessageType& t);

// Where the checksum of `t` is stored: its first byte, in the message.
size_t ChecksumPlace(const MessageType& t);

// The encoding's name in the map, the encoding of a name, and its bytes.
const char* EncodingName(Encoding e);
bool EncodingByName(const std::string& name, Encoding& e);
size_t FieldSize(const MapField& f);

// The bits a field holds in each of its bytes, the unpacked byte's for unpacked data.
unsigned FieldMask(const MapField& f);

// Each byte a field holds bits of, with those bits: message positions, for a record field
// positions in a record.
template <typename Visit>
void ForEachHeld(const MessageType& t, const MapField& f, Visit visit) {
    const unsigned mask = FieldMask(f);
    for (size_t i = 0; i < FieldSize(f); ++i) {
        size_t at = f.at + i;
        if (f.place != Place::Unpacked) {
            visit(at, mask);
            continue;
        }
        // An unpacked byte's top bit lies in its group's first byte.
        size_t g = t.packing.first + at / 7 * 8, j = at % 7;
        if (mask & 0x7F)
            visit(g + 1 + j, mask & 0x7F);
        if (mask & 0x80)
            visit(g, 1u << (t.packing.layout == PackLayout::TopBitsFirst ? j : 6 - j));
    }
}

// Fills t.held and t.heldInRecord from its fields, each sorted by position, fields in order.
void IndexOwners(MessageType& t);
