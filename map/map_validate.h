// What makes a map contradict itself, whether it was read or made in memory.
#pragma once

#include <utility>
#include <vector>

#include "map/map_model.h"

// Checks what ReadMap checks of a map made in memory: positions inside the message, no two
// fields on one bit, a checksum not over its own bytes.
bool ValidateMap(const DeviceMap& map, MapError& error);

// The bits `field` holds in a message of `type`: per message position, the mask of its bits,
// a record field's in every record. False, with why in `error`, when the field does not fit
// the type. What ValidateMap checks no two fields share, for a map built a field at a time.
bool FieldBits(const DeviceMap& map, const MessageType& type, const MapField& field,
               std::vector<std::pair<size_t, unsigned>>& bits, MapError& error);
