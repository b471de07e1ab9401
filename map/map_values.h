// What a map says of a message: its type, each field's value, a value set back in its
// encoding, and whether the message holds to the map.
#pragma once

#include <string>
#include <vector>

#include "common/dump_file.h"
#include "map/device_map.h"

// The first type of `map` whose length and header bytes the message has, or null.
const MessageType* MatchType(const DeviceMap& map, const Message& message);

// A field's value in one message: a number, or text for a text field.
struct FieldValue {
    bool isText = false;
    long long number = 0;
    std::string text;
};

// How many times a field stands in a message: the records' count for a record field, else 1.
size_t Repeats(const MessageType& type, const MapField& field);

// The field's value, of record `record` for a record field. The message must be of `type`.
FieldValue Decode(const MessageType& type, const MapField& field, const Message& message,
                  size_t record = 0);

// The value as decode prints it: a number with its unit and value name, text in quotes.
std::string ValueText(const MapField& field, const FieldValue& value);

// The field named `name` (a record field as NAME[K], K from 1), or null; `record` gets K - 1.
const MapField* FindField(const MessageType& type, const std::string& name, size_t& record);

// Sets the field to `value` (text: `text`) in its encoding: a 14-bit split, nibble halves, a
// bit field merged into its byte, a packed top bit. Empty on success, otherwise why not,
// naming the field; the message is then unchanged.
std::string Encode(const MessageType& type, const MapField& field, Message& message,
                   const std::string& value, size_t record = 0);

// Stores the type's checksum; false when it has none.
bool ApplyChecksum(const MessageType& type, Message& message);

// A field that holds bits of a message position: which record's, and which bits.
struct FieldHold {
    const MapField* field;
    size_t record;
    unsigned mask;
};

// The fields that hold bits of message position `index`, in the type's order. One byte may
// hold several: bit fields side by side, the top bits of a packed group.
std::vector<FieldHold> FieldsAt(const MessageType& type, size_t index);

// What the reports say of a changed position: the name of the field whose bits changed, with
// its decoded values where they are not the byte's own ("Tempo: 120 | 130"), several joined
// by "; ", "checksum", or "not in the map"; empty when no type of the map matches the
// message.
std::string ChangeLabel(const DeviceMap& map, const Message& before, const Message& after,
                        size_t index, bool values = true);

// Whether two messages are of one kind, the kind a report compares: of one length and, where
// a type of the map matches, of one header, the bytes it leaves open (an address, a device
// ID) included.
bool SameKind(const DeviceMap& map, const Message& a, const Message& b);
// The header bytes that tell a message's kind: its type's header, or none.
size_t KindHeaderSize(const DeviceMap& map, const Message& message);

// What the changes from `before` to `after`, two messages of one kind, mean by the map, a line
// each: every field whose value changed ("Cutoff: 64 -> 80", values as decode prints them),
// the changed positions that no field holds, and the checksum where it does not hold in
// `after`. Positions count from `dataOffset`.
std::vector<std::string> NameChanges(const DeviceMap& map, const Message& before,
                                     const Message& after, int dataOffset);

// The pairs of one --set of kolbex-send --map, split at its commas; but text may hold commas:
// what follows one in a text field's value of `type` stays in it unless it is a pair of its
// own, a field's or a position's.
std::vector<std::string> MapSetPairs(const MessageType* type, const std::string& text);

// One pair of kolbex-send --map's --set, NAME=VALUE: the field of `type` (the message's type
// in `map`, null when none matches) set on `message` as the edits before it left it, each
// byte that changes added to `bytes` as (index, value). A pair whose name is a position in hex
// and no field sets `position` instead, for --set's own reading. Empty on success, otherwise
// the refusal, naming the field and the field most likely meant, or the nearest type; the
// message is then unchanged.
std::string SetByName(const DeviceMap& map, const MessageType* type, Message& message,
                      const std::string& pair, std::vector<std::pair<size_t, unsigned char>>& bytes,
                      bool& position);

// One message read from a file, for decode and check.
struct MapDump {
    std::string source;  // the file, or DIR/NNNN.syx
    size_t message;      // from 1 in `source`
    const Message* bytes;
};

// Every message of `files`, in order, with where it came from.
std::vector<MapDump> DumpsOf(const std::vector<DumpFile>& files);

// Whether the dumps hold to the map: every fault on one line ("SOURCE #K: FIELD: ..."), then
// what changes and no field covers. Returns the count of faults.
size_t CheckDumps(const DeviceMap& map, const std::vector<MapDump>& dumps,
                  std::vector<std::string>& faults, std::vector<std::string>& unnamed);

// The decode table, one column per dump, within 80 columns.
std::string DecodeText(const DeviceMap& map, const std::vector<MapDump>& dumps);
// The same as one JSON document.
std::string DecodeJson(const DeviceMap& map, const std::vector<MapDump>& dumps);
