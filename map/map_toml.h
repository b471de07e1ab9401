// A map read from its TOML text and written back as TOML.
#pragma once

#include <string>

#include "map/map_model.h"

// Reads a map from its text. Unknown keys, wrong types and a map that contradicts itself are
// refused with the line at fault.
bool ReadMap(const std::string& text, DeviceMap& map, MapError& error);

// Reads the map file at `path`; `error` is "PATH:LINE: why" or "PATH: cannot be read".
bool ReadMapFile(const std::string& path, DeviceMap& map, std::string& error,
                 std::string* text = nullptr);

// The map as TOML that ReadMap reads back; comments go above what they describe.
std::string WriteMap(const DeviceMap& map);
// One field's table and one type's tables, as WriteMap writes them.
std::string WriteField(const DeviceMap& map, const MapField& field);
std::string WriteTypeText(const DeviceMap& map, const MessageType& type);
std::string PackingLine(const DeviceMap& map, const Packing& packing);

// "twos:0000-003f" or "sum14-high:000a-0163@0164" into `checksum`; empty on success, otherwise what
// is wrong.
std::string ParseChecksumText(const std::string& text, int dataOffset, MapChecksum& checksum);
