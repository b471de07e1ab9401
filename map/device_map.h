// The map of a device: its message types, each known by its length and header, and the fields
// of each, with names, positions and encodings. Read from and written as TOML; kolbex-map,
// kolbex-diff --map and kolbex-send --map all read it through this header.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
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
    std::string comment;  // written above the field: a draft's evidence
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

struct DeviceMap {
    std::string device;
    int dataOffset = 0;
    std::vector<MessageType> types;
};

struct MapError {
    int line = 0;  // 0: not of one line
    std::string message;
};

// Reads a map from its text. Unknown keys, wrong types and a map that contradicts itself are
// refused with the line at fault.
bool ReadMap(const std::string& text, DeviceMap& map, MapError& error);

// Reads the map file at `path`; `error` is "PATH:LINE: why" or "PATH: cannot be read".
bool ReadMapFile(const std::string& path, DeviceMap& map, std::string& error,
                 std::string* text = nullptr);

// Fills t.held and t.heldInRecord from its fields, each sorted by position, fields in order.
void IndexOwners(MessageType& t);

// Checks what ReadMap checks of a map made in memory: positions inside the message, no two
// fields on one bit, a checksum not over its own bytes.
bool ValidateMap(const DeviceMap& map, MapError& error);

// The bits `field` holds in a message of `type`: per message position, the mask of its bits,
// a record field's in every record. False, with why in `error`, when the field does not fit
// the type. What ValidateMap checks no two fields share, for a map built a field at a time.
bool FieldBits(const DeviceMap& map, const MessageType& type, const MapField& field,
               std::vector<std::pair<size_t, unsigned>>& bits, MapError& error);

// The map as TOML that ReadMap reads back; comments go above what they describe.
std::string WriteMap(const DeviceMap& map);
// One field's table and one type's tables, as WriteMap writes them.
std::string WriteField(const DeviceMap& map, const MapField& field);
std::string WriteTypeText(const DeviceMap& map, const MessageType& type);
std::string PackingLine(const DeviceMap& map, const Packing& packing);

// Positions as the reports print them: four hex digits from the data offset, eight inside
// the header.
std::string MapPosition(const DeviceMap& map, size_t index);
// The header of `t` as a map writes it: "F0 7D ?? 01 20", ?? for a byte that varies.
std::string HeaderText(const MessageType& t);

// Where the checksum of `t` is stored: its first byte, in the message.
size_t ChecksumPlace(const MessageType& t);

// "twos:0000-003f" or "sum14-high:000a-0163@0164" into `checksum`; empty on success, otherwise what
// is wrong.
std::string ParseChecksumText(const std::string& text, int dataOffset, MapChecksum& checksum);

// The encoding's name in the map, and its bytes.
const char* EncodingName(Encoding e);
size_t FieldSize(const MapField& f);
