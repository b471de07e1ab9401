// What a map reads of a message: its type, where each field's bytes lie, and each field's
// value.
#pragma once

#include <string>
#include <vector>

#include "map/map_model.h"

// The first type of `map` whose length and header bytes the message has, or null.
const MessageType* MatchType(const DeviceMap& map, const Message& message);

// Why no type of the map matches the message: its length and the nearest type.
std::string WhyNoType(const DeviceMap& map, const Message& m);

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

// The field's name as decode shows it: NAME[K] for a record's.
std::string ShownName(const MessageType& t, const MapField& f, size_t record);

// A field that holds bits of a message position: which record's, and which bits.
struct FieldHold {
    const MapField* field;
    size_t record;
    unsigned mask;
};

// The fields that hold bits of message position `index`, in the type's order. One byte may
// hold several: bit fields side by side, the top bits of a packed group.
std::vector<FieldHold> FieldsAt(const MessageType& type, size_t index);

// Whether message position `index` is one of the type's checksum bytes.
bool InChecksum(const MessageType& t, size_t index);

// Where the i-th byte of a field lies, and for unpacked data where its top bit lies.
struct ByteAt {
    size_t index;     // the byte (the data byte, for unpacked data)
    size_t topIndex;  // unpacked only: the byte of its top bit
    unsigned topBit;  // unpacked only
    bool unpacked = false;
};

// The i-th byte of field `f`, of record `record` for a record field.
ByteAt LocateByte(const MessageType& t, const MapField& f, size_t record, size_t i);
// That byte's value, with its top bit for unpacked data.
unsigned ByteValue(const Message& m, const ByteAt& b);

// The largest value an encoding holds.
long long MostValue(const MapField& f);
// Whether every character is printable ASCII.
bool PrintableText(const std::string& s);
