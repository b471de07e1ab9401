// The map as others read it: a Markdown document to publish, and a Kaitai Struct description
// (.ksy) from which its compiler makes parsers.
#pragma once

#include <string>
#include <vector>

#include "map/device_map.h"

// Per message type: its header, a table of position, size, name, encoding, range and values,
// then its checksum, packing and records.
std::string MarkdownExport(const DeviceMap& map);

// The .ksy: a top-level type that picks the message type by length, each with an instance per
// field. `rawOnly` gets the fields Kaitai cannot express, as "TYPE.FIELD: why"; they are
// exported as raw bytes with a doc line saying why.
std::string KaitaiExport(const DeviceMap& map, std::vector<std::string>* rawOnly = nullptr);

// A name as a Kaitai identifier: lower case, other characters as _.
std::string KaitaiId(const std::string& name);
