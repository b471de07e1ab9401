// A field's value set back into a message in its encoding, and the checksum stored again.
#pragma once

#include <string>

#include "map/map_model.h"

// Sets the field to `value` (text: `text`) in its encoding: a 14-bit split, nibble halves, a
// bit field merged into its byte, a packed top bit. Empty on success, otherwise why not,
// naming the field; the message is then unchanged.
std::string Encode(const MessageType& type, const MapField& field, Message& message,
                   const std::string& value, size_t record = 0);

// Stores the type's checksum; false when it has none.
bool ApplyChecksum(const MessageType& type, Message& message);
