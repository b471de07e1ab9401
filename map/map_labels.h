// What the reports say of a change by the map: a changed position's field, whether two
// messages are of one kind, and the changed fields' values.
#pragma once

#include <string>
#include <vector>

#include "map/map_model.h"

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
